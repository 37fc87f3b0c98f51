// handle.cpp -- the error table and the life of a handle.

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "base/base.h"
#include "forms/forms.h"
#include "model/model_internal.h"
#include "search/search.h"
#include "tavo_test_internal.h"

// Stored in this order; lookups are by code.  The last row ends the table.
const TAVO_ERRS tavo_errlist[] = {
    {TAVO_ERR_OK, "No error"},
    {TAVO_ERR_NO_MEMORY, "No memory"},
    {TAVO_ERR_IOERR, "I/O error"},
    {TAVO_ERR_NULL_HDR, "NULL header"},
    {TAVO_ERR_FILE_TOO_LARGE, "File too large"},
    {TAVO_ERR_FILE_NEEDS_FIXING, "File needs fixing"},
    {TAVO_ERR_LAT_MIN_GE_MAX, "LAT_MIN >= LAT_MAX"},
    {TAVO_ERR_LON_MIN_GE_MAX, "LON_MIN >= LON_MAX"},
    {TAVO_ERR_INV_LAT_MIN, "Invalid LAT_MIN"},
    {TAVO_ERR_INV_LAT_MAX, "Invalid LAT_MAX"},
    {TAVO_ERR_INV_LAT_INC, "Invalid LAT_INC"},
    {TAVO_ERR_INV_LON_MIN, "Invalid LON_MIN"},
    {TAVO_ERR_INV_LON_MAX, "Invalid LON_MAX"},
    {TAVO_ERR_INV_LON_INC, "Invalid LON_INC"},
    {TAVO_ERR_INV_NUM_OREC, "Invalid NUM_OREC"},
    {TAVO_ERR_INV_NUM_SREC, "Invalid NUM_SREC"},
    {TAVO_ERR_INV_NUM_FILE, "Invalid NUM_FILE"},
    {TAVO_ERR_INV_GS_TYPE, "Invalid GS_TYPE"},
    {TAVO_ERR_INV_GS_COUNT, "Invalid GS_COUNT"},
    {TAVO_ERR_INV_DELTA, "Invalid lat/lon delta"},
    {TAVO_ERR_INV_PARENT_NAME, "Invalid parent name"},
    {TAVO_ERR_PARENT_NOT_FOUND, "Parent not found"},
    {TAVO_ERR_NO_TOP_LEVEL_PARENT, "No top-level parent"},
    {TAVO_ERR_PARENT_LOOP, "Parent loop"},
    {TAVO_ERR_PARENT_OVERLAP, "Parent overlap"},
    {TAVO_ERR_SUBFILE_OVERLAP, "Subfile overlap"},
    {TAVO_ERR_INV_EXTENT, "Invalid extent"},
    {TAVO_ERR_HDRS_NOT_READ, "Headers not read yet"},
    {TAVO_ERR_UNKNOWN_FILE_TYPE, "Unknown file type"},
    {TAVO_ERR_FILE_NOT_BINARY, "File not binary"},
    {TAVO_ERR_FILE_NOT_ASCII, "File not ascii"},
    {TAVO_ERR_NULL_PATHNAME, "NULL pathname"},
    {TAVO_ERR_ORIG_DATA_NOT_KEPT, "Original data not kept"},
    {TAVO_ERR_DATA_NOT_READ, "Data not read yet"},
    {TAVO_ERR_CANNOT_OPEN_FILE, "Cannot open file"},
    {TAVO_ERR_UNEXPECTED_EOF, "Unexpected EOF"},
    {TAVO_ERR_INVALID_LINE, "Invalid line"},
    {TAVO_ERR_NOT_FINITE, "Number not finite"},
    {TAVO_ERR_NO_GEOTIFF, "No GeoTIFF support"},
    {-1, nullptr},
};

TAVO_EXPORT const char *tavo_errmsg(int err_num, char *msg_buf) {
  for (const TAVO_ERRS *e = tavo_errlist; e->err_num >= 0; e++) {
    if (e->err_num == err_num) {
      if (msg_buf == nullptr) return e->err_msg;
      strcpy(msg_buf, e->err_msg);
      return msg_buf;
    }
  }
  if (msg_buf == nullptr) return "?";
  sprintf(msg_buf, "%d", err_num);
  return msg_buf;
}

int64_t tavo_stream_size(FILE *fp) {
  struct stat st;
  if (fstat(fileno(fp), &st) == 0)
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  // A stream without a descriptor (one over bytes in memory) has the size
  // that its end lies at; the position is put back where it was.
  const off_t here = ftello(fp);
  if (here < 0 || fseeko(fp, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(fp);
  if (fseeko(fp, here, SEEK_SET) != 0) return -1;
  return static_cast<int64_t>(end);
}

TAVO_HDR *tavo_create(const char *tavofile, int type, int *prc) {
  // A path that does not fit the handle is refused rather than cut: a
  // shortened path could name a different file.
  if (strlen(tavofile) > TAVO_MAX_PATH) {
    *prc = TAVO_ERR_CANNOT_OPEN_FILE;
    return nullptr;
  }
  FILE *fp = fopen(tavofile, "rb");
  if (fp == nullptr) {
    *prc = TAVO_ERR_CANNOT_OPEN_FILE;
    return nullptr;
  }
  // fopen succeeds on a directory, whose reads then fail: treat it as a
  // file that cannot be opened.
  struct stat st;
  if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(fp);
    *prc = TAVO_ERR_CANNOT_OPEN_FILE;
    return nullptr;
  }
  return tavo_create_stream(tavofile, fp, type, prc);
}

TAVO_HDR *tavo_create_stream(const char *name, FILE *fp, int type, int *prc) {
  // Record positions are longs (TAVO_REC.offset): where a long has 32 bits
  // (WebAssembly, 32-bit Linux) a file past 2 GiB would give positions that
  // do not fit, so it is refused before anything is read.
  if (tavo_stream_size(fp) > static_cast<int64_t>(LONG_MAX)) {
    fclose(fp);
    *prc = TAVO_ERR_FILE_TOO_LARGE;
    return nullptr;
  }

  TAVO_HDR *hdr = static_cast<TAVO_HDR *>(tavo_memalloc(sizeof(TAVO_HDR)));
  if (hdr == nullptr) {
    fclose(fp);
    *prc = TAVO_ERR_NO_MEMORY;
    return nullptr;
  }
  memset(hdr, 0, sizeof(*hdr));
  strcpy(hdr->path, name);
  hdr->file_type = type;
  hdr->fp = fp;

  // Opposite extremes, so that the first sub-file header sets every bound.
  hdr->lat_min = 90.0;
  hdr->lat_max = -90.0;
  hdr->lon_min = 360.0;
  hdr->lon_max = -360.0;

  const TAVO_FORM *form = tavo_form_of_type(type);
  if (form != nullptr && form->reads_on_demand) {
    // On-demand reads are positioned reads, which share no file position;
    // the mutex serialises them and whatever per-handle state they share.
    // A handle that cannot have one is not made: a failed allocation fails
    // the load.
    hdr->mutex = tavo_mutex_create();
    if (hdr->mutex == nullptr) {
      fclose(hdr->fp);
      tavo_memdealloc(hdr);
      *prc = TAVO_ERR_NO_MEMORY;
      return nullptr;
    }
  }

  *prc = TAVO_ERR_OK;
  return hdr;
}

namespace {

// The line pool: chunks of 64-byte lines, each aligned on 64 bytes, taken
// in the order the loader asks for them.  A chunk holds as many lines as
// the chunks before it (at least MIN_LINES), but never more than the
// records left after the one asking, so that the lines of a file of small
// grids come within a line or two of what it uses.
constexpr int MIN_LINES = 64;
constexpr int MAX_CHUNKS = 1 << TAVO_LINE_CHUNK_BITS;

}  // namespace

struct tavo_line_pool {
  void *raw[MAX_CHUNKS];              // each chunk as allocated
  TAVO_CELL_LINE *lines[MAX_CHUNKS];  // its first line
  int count[MAX_CHUNKS];              // its lines
  int nchunks;
  int used;  // lines taken from the last chunk
  int64_t total;
};

namespace {

void pool_delete(tavo_line_pool *pool) {
  if (pool == nullptr) return;
  for (int c = 0; c < pool->nchunks; c++) tavo_memdealloc(pool->raw[c]);
  tavo_memdealloc(pool);
}

// A fresh line for rec (a record of hdr's), its lattice NaN; NULL when no
// memory or no room for another chunk.
TAVO_CELL_LINE *pool_take(const TAVO_HDR *hdr, const TAVO_REC *rec) {
  tavo_line_pool *pool = hdr->line_pool;
  if (pool->nchunks == 0 || pool->used == pool->count[pool->nchunks - 1]) {
    if (pool->nchunks == MAX_CHUNKS) return nullptr;
    int64_t want = pool->total > MIN_LINES ? pool->total : MIN_LINES;
    const int64_t left = hdr->recs != nullptr && rec >= hdr->recs && rec < hdr->recs + hdr->num_recs
                             ? hdr->num_recs - (rec - hdr->recs)
                             : MIN_LINES;
    if (want > left) want = left;
    if (want > INT_MAX / static_cast<int64_t>(sizeof(TAVO_CELL_LINE)) - 1) return nullptr;
    const size_t bytes = static_cast<size_t>(want + 1) * sizeof(TAVO_CELL_LINE);
    void *raw = tavo_memalloc(bytes);
    if (raw == nullptr) return nullptr;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + 63) & ~static_cast<uintptr_t>(63);
    pool->raw[pool->nchunks] = raw;
    pool->lines[pool->nchunks] = reinterpret_cast<TAVO_CELL_LINE *>(at);
    pool->count[pool->nchunks] = static_cast<int>(want);
    pool->nchunks++;
    pool->used = 0;
    pool->total += want;
  }
  TAVO_CELL_LINE *line = pool->lines[pool->nchunks - 1] + pool->used++;
  line->lon_max = line->lat_min = line->lon_inc = line->lat_inc = NAN;
  return line;
}

}  // namespace

TAVO_CELL_LINE *tavo_line_of(const TAVO_HDR *hdr, const TAVO_REC *rec) {
  const tavo_line_pool *pool = hdr->line_pool;
  if (pool == nullptr || rec->shifts == nullptr) return nullptr;
  const TAVO_CELL_LINE *line = reinterpret_cast<const TAVO_CELL_LINE *>(rec->shifts);
  for (int c = 0; c < pool->nchunks; c++) {
    if (line >= pool->lines[c] && line < pool->lines[c] + pool->count[c])
      return const_cast<TAVO_CELL_LINE *>(line);
  }
  return nullptr;
}

int32_t tavo_line_number(const TAVO_HDR *hdr, const TAVO_CELL_LINE *line) {
  const tavo_line_pool *pool = hdr->line_pool;
  if (pool == nullptr || line == nullptr) return -1;
  for (int c = 0; c < pool->nchunks; c++) {
    if (line < pool->lines[c] || line >= pool->lines[c] + pool->count[c]) continue;
    const ptrdiff_t place = line - pool->lines[c];
    if (place >= (ptrdiff_t{1} << TAVO_LINE_PLACE_BITS)) return -1;
    return static_cast<int32_t>((c << TAVO_LINE_PLACE_BITS) | place);
  }
  return -1;
}

const TAVO_CELL_LINE *const *tavo_line_chunks(const TAVO_HDR *hdr) {
  return hdr->line_pool != nullptr ? hdr->line_pool->lines : nullptr;
}

TAVO_EXPORT void tavo_delete(TAVO_HDR *hdr) {
  if (hdr == nullptr) return;
  if (hdr->fp != nullptr) fclose(hdr->fp);
  tavo_cache_delete(hdr->cache);
  tavo_mutex_delete(hdr->mutex);
  if (hdr->recs != nullptr) {
    for (int i = 0; i < hdr->num_recs; i++) {
      if (tavo_line_of(hdr, &hdr->recs[i]) == nullptr) tavo_memdealloc(hdr->recs[i].shifts);
      tavo_memdealloc(hdr->recs[i].accurs);
    }
  }
  pool_delete(hdr->line_pool);
  tavo_index_free(hdr);
  tavo_memdealloc(hdr->no_accuracy);
  tavo_memdealloc(hdr->overview);
  tavo_memdealloc(hdr->subfiles);
  tavo_memdealloc(hdr->recs);
  tavo_memdealloc(hdr);
}

int tavo_alloc_recs(TAVO_HDR *hdr, int n, const TAVO_FILE_OV *ov) {
  constexpr size_t LARGEST =
      sizeof(TAVO_REC) > sizeof(TAVO_FILE_SF) ? sizeof(TAVO_REC) : sizeof(TAVO_FILE_SF);
  if (n < 0 || static_cast<size_t>(n) > SIZE_MAX / LARGEST) return TAVO_ERR_NO_MEMORY;
  const size_t count = static_cast<size_t>(n);
  hdr->recs = static_cast<TAVO_REC *>(tavo_memalloc(count * sizeof(TAVO_REC)));
  if (hdr->recs == nullptr) return TAVO_ERR_NO_MEMORY;
  memset(hdr->recs, 0, count * sizeof(TAVO_REC));
  if (hdr->line_pool == nullptr) {
    hdr->line_pool = static_cast<tavo_line_pool *>(tavo_memalloc(sizeof(tavo_line_pool)));
    if (hdr->line_pool == nullptr) return TAVO_ERR_NO_MEMORY;
    memset(hdr->line_pool, 0, sizeof(tavo_line_pool));
  }
  if (!hdr->keep_orig) return TAVO_ERR_OK;
  hdr->overview = static_cast<TAVO_FILE_OV *>(tavo_memalloc(sizeof(TAVO_FILE_OV)));
  if (hdr->overview == nullptr) return TAVO_ERR_NO_MEMORY;
  memcpy(hdr->overview, ov, sizeof *ov);
  hdr->subfiles = static_cast<TAVO_FILE_SF *>(tavo_memalloc(count * sizeof(TAVO_FILE_SF)));
  if (hdr->subfiles == nullptr) return TAVO_ERR_NO_MEMORY;
  memset(hdr->subfiles, 0, count * sizeof(TAVO_FILE_SF));
  return TAVO_ERR_OK;
}

int tavo_alloc_values(const TAVO_HDR *hdr, TAVO_REC *rec) {
  if (rec->num < 0 || static_cast<size_t>(rec->num) > SIZE_MAX / sizeof(TAVO_SHIFT))
    return TAVO_ERR_NO_MEMORY;
  const size_t bytes = static_cast<size_t>(rec->num) * sizeof(TAVO_SHIFT);
  // A grid of one cell takes a line of the pool (falling back on an array
  // of its own when the pool has none to give).
  TAVO_CELL_LINE *line = rec->num == 4 && rec->nrows == 2 && rec->ncols == 2 && hdr->line_pool
                             ? pool_take(hdr, rec)
                             : nullptr;
  rec->shifts = line != nullptr ? line->values : static_cast<TAVO_SHIFT *>(tavo_memalloc(bytes));
  if (rec->shifts == nullptr) return TAVO_ERR_NO_MEMORY;
  if (!hdr->keep_orig) return TAVO_ERR_OK;
  rec->accurs = static_cast<TAVO_SHIFT *>(tavo_memalloc(bytes));
  return rec->accurs == nullptr ? TAVO_ERR_NO_MEMORY : TAVO_ERR_OK;
}
