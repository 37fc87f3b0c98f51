// gsb_read.cpp -- binary grid files: the header reader and the data reader.
//
// Layout of a binary file: a 176-byte overview record, then for each
// sub-file its 176-byte header followed directly by GS_COUNT grid-shift
// records of 16 bytes, then a 16-byte end record.  Every header item is an
// 8-byte keyword and an 8-byte value; some files drop the 4 pad bytes after
// each 4-byte integer, shortening the overview to 164 bytes and a sub-file
// header to 172.  All numbers of one file share one byte order.
//
// Counts in a file are not trusted for allocation: before the record array
// or a sub-file's value arrays are allocated, the count is checked against
// the size of the file, so a damaged header cannot make the loader claim
// gigabytes before the short read would have stopped it.

#include <limits.h>
#include <string.h>
#include <sys/types.h>

#include "base/base.h"
#include "forms/forms_internal.h"
#include "model/model.h"
#include "search/search.h"

static_assert(sizeof(TAVO_FILE_OV) == TAVO_REC_BYTES, "overview image must match the file");
static_assert(sizeof(TAVO_FILE_SF) == TAVO_REC_BYTES, "sub-file image must match the file");
static_assert(sizeof(TAVO_FILE_GS) == TAVO_GS_BYTES, "grid-shift image must match the file");
static_assert(sizeof(TAVO_FILE_END) == 16, "end image must match the file");

namespace {

// Size of a sub-file header without its integer pad.
constexpr int64_t SF_BYTES_UNPADDED = 172;

// Grid-shift records converted per fread: 16 KB on the stack.
constexpr int CHUNK_RECS = 1024;

bool read_bytes(FILE *fp, void *dst, size_t n) { return fread(dst, n, 1, fp) == 1; }

bool read_int(const TAVO_HDR *hdr, int *v) {
  if (!read_bytes(hdr->fp, v, sizeof *v)) return false;
  if (hdr->swap_data) tavo_swap_int(v, 1);
  return true;
}

bool read_dbl(const TAVO_HDR *hdr, double *v) {
  if (!read_bytes(hdr->fp, v, sizeof *v)) return false;
  if (hdr->swap_data) tavo_swap_dbl(v, 1);
  return true;
}

// A keyword and its 8-byte text.
bool read_text_unit(FILE *fp, char *keyword, char *text) {
  bool ok = read_bytes(fp, keyword, 8);
  return read_bytes(fp, text, 8) && ok;
}

bool read_dbl_unit(const TAVO_HDR *hdr, char *keyword, double *v) {
  bool ok = read_bytes(hdr->fp, keyword, 8);
  return read_dbl(hdr, v) && ok;
}

// A file can be positioned past its end, and the next read then finds the
// end.  A stream over bytes in memory (tavo_load_buffer) refuses such a
// seek: it goes to the end instead, so that both forms of input meet the
// end at the same read and fail (or repair) alike.
bool seek_to(FILE *fp, int64_t pos) {
  if (fseeko(fp, static_cast<off_t>(pos), SEEK_SET) == 0) return true;
  return pos >= 0 && fileno(fp) < 0 && fseeko(fp, 0, SEEK_END) == 0;
}
bool seek_by(FILE *fp, int64_t n) {
  if (fseeko(fp, static_cast<off_t>(n), SEEK_CUR) == 0) return true;
  const int64_t here = ftello(fp);
  return n > 0 && here >= 0 && seek_to(fp, here + n);
}

// Size of the open file, or -1 when it has none (a pipe or a device has no
// size to hold counts against).
int64_t file_size(FILE *fp) { return tavo_stream_size(fp); }

// A record left whole by clipping has no skip before its first row nor
// around its rows (a north cut alone keeps the kept nodes contiguous from
// offset).  Such a record is read as its GS_COUNT records in file order.
// A trimmed record always has num == nrows * ncols (clipping trims no
// other), and only then is it read row by row.
bool read_by_rows(const TAVO_REC *rec) {
  bool skips = rec->sskip != 0 || rec->eskip != 0 || rec->wskip != 0;
  return skips && static_cast<int64_t>(rec->nrows) * rec->ncols == rec->num;
}

// Byte just past the last grid-shift record that reading rec touches.
int64_t data_end(const TAVO_REC *rec) {
  if (!read_by_rows(rec)) return rec->offset + static_cast<int64_t>(rec->num) * TAVO_GS_BYTES;
  int64_t row_span = rec->eskip + static_cast<int64_t>(TAVO_GS_BYTES) * rec->ncols + rec->wskip;
  return rec->offset + rec->sskip + rec->nrows * row_span - rec->wskip;
}

// Reads n consecutive grid-shift records into entries first .. first+n-1.
// Records that arrive whole are stored even when a later one is short, as a
// read of one record at a time would have stored them.
int read_nodes(const TAVO_HDR *hdr, TAVO_REC *rec, int64_t first, int64_t n) {
  float buf[CHUNK_RECS * 4];
  while (n > 0) {
    size_t want = n < CHUNK_RECS ? static_cast<size_t>(n) : CHUNK_RECS;
    size_t got = fread(buf, TAVO_GS_BYTES, want, hdr->fp);
    if (hdr->swap_data) tavo_swap_flt(buf, static_cast<int>(got * 4));
    for (size_t j = 0; j < got; j++)
      tavo_node_from_file(rec, first + static_cast<int64_t>(j), buf + 4 * j);
    if (got < want) return TAVO_ERR_IOERR;
    first += static_cast<int64_t>(got);
    n -= static_cast<int64_t>(got);
  }
  return TAVO_ERR_OK;
}

// Does a file of size bytes hold every value that reading rec touches?  A
// file of unknown size (-1) is taken at its word; a short read then tells.
bool values_in_file(const TAVO_REC *rec, int64_t size) { return size < 0 || data_end(rec) <= size; }

// Before the values are left in the file for on-demand reads: every active
// record's values must be there, or the load fails as a load that reads
// them would (a value past the end of the file would read as 0.0 and move
// points by the whole shift).  Only the file's size is consulted.
int check_values_in_file(const TAVO_HDR *hdr) {
  if (hdr->recs == nullptr) return TAVO_ERR_OK;
  const int64_t size = file_size(hdr->fp);
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *rec = &hdr->recs[i];
    if (rec->active && !values_in_file(rec, size)) return TAVO_ERR_IOERR;
  }
  return TAVO_ERR_OK;
}

int read_rec_data(TAVO_HDR *hdr, TAVO_REC *rec, int64_t size) {
  // Values that the file cannot hold would end in a short read anyway;
  // refusing them first keeps a huge GS_COUNT from being allocated.
  if (!values_in_file(rec, size)) return TAVO_ERR_IOERR;

  int rc = tavo_alloc_values(hdr, rec);
  if (rc != TAVO_ERR_OK) return rc;

  if (!read_by_rows(rec)) {
    if (!seek_to(hdr->fp, rec->offset)) return TAVO_ERR_IOERR;
    return read_nodes(hdr, rec, 0, rec->num);
  }

  // Rows run east to west: the east cut comes before a row's kept part,
  // the west cut after it.
  if (!seek_to(hdr->fp, rec->offset + static_cast<int64_t>(rec->sskip))) return TAVO_ERR_IOERR;
  for (int irow = 0; irow < rec->nrows; irow++) {
    if (rec->eskip > 0 && !seek_by(hdr->fp, rec->eskip)) return TAVO_ERR_IOERR;
    rc = read_nodes(hdr, rec, static_cast<int64_t>(irow) * rec->ncols, rec->ncols);
    if (rc != TAVO_ERR_OK) return rc;
    if (rec->wskip > 0 && !seek_by(hdr->fp, rec->wskip)) return TAVO_ERR_IOERR;
  }
  return TAVO_ERR_OK;
}

// Header fields first to last - 1 of fields, all texts and doubles, into
// the image; false when any could not be read (each is still tried, in
// file order).
bool read_units(TAVO_HDR *hdr, void *image, const TAVO_FIELD *fields, int first, int last) {
  bool ok = true;
  for (int i = first; i < last; i++) {
    const TAVO_FIELD *f = &fields[i];
    char *name = tavo_field_name(image, f);
    void *value = tavo_field_value(image, f);
    ok = (f->kind == TAVO_FIELD_TEXT ? read_text_unit(hdr->fp, name, static_cast<char *>(value))
                                     : read_dbl_unit(hdr, name, static_cast<double *>(value))) &&
         ok;
  }
  return ok;
}

// The overview record into ov; finds the byte order and whether the file
// has integer pads, and sets num_recs, gs_type and the unit factors.
int read_ov_bin(TAVO_HDR *hdr, TAVO_FILE_OV *ov) {
  FILE *fp = hdr->fp;
  memset(ov, 0, sizeof *ov);

  // NUM_OREC is 11 in every file, so its bytes reveal the byte order.  A
  // check is made only on a value that was read: a file that ends first has
  // ended early.
  bool ok = read_bytes(fp, ov->n_num_orec, 8);
  if (!ok || !read_bytes(fp, &ov->i_num_orec, 4)) return TAVO_ERR_IOERR;
  if (ov->i_num_orec != 11) {
    hdr->swap_data = 1;
    tavo_swap_int(&ov->i_num_orec, 1);
    if (ov->i_num_orec != 11) return TAVO_ERR_INV_NUM_OREC;
  }

  // Pads are zero; without them these 4 bytes start the keyword NUM_SREC.
  if (read_bytes(fp, &ov->p_num_orec, 4) && ov->p_num_orec != 0) {
    ov->p_num_orec = 0;
    if (!seek_by(fp, -4)) return TAVO_ERR_IOERR;
  } else {
    hdr->pads_present = 1;
  }

  ok = read_bytes(fp, ov->n_num_srec, 8);
  if (!ok || !read_int(hdr, &ov->i_num_srec)) return TAVO_ERR_IOERR;
  if (ov->i_num_srec != 11) return TAVO_ERR_INV_NUM_SREC;
  if (hdr->pads_present && !seek_by(fp, 4)) return TAVO_ERR_IOERR;

  ok = read_bytes(fp, ov->n_num_file, 8);
  if (!ok || !read_int(hdr, &ov->i_num_file)) return TAVO_ERR_IOERR;
  if (ov->i_num_file <= 0) return TAVO_ERR_INV_NUM_FILE;
  hdr->num_recs = ov->i_num_file;
  if (hdr->pads_present && !seek_by(fp, 4)) return TAVO_ERR_IOERR;

  // GS_TYPE to MINOR_T.
  ok = read_units(hdr, ov, tavo_ov_fields, 3, TAVO_NUM_FIELDS);
  if (!ok || ferror(fp) || feof(fp)) return TAVO_ERR_IOERR;

  return tavo_set_gs_type(hdr, ov->s_gs_type);
}

// The next sub-file header into sf, leaving the file at its first value.
int read_sf_bin(TAVO_HDR *hdr, TAVO_FILE_SF *sf) {
  FILE *fp = hdr->fp;
  memset(sf, 0, sizeof *sf);

  // SUB_NAME to LONG_INC, then the keyword GS_COUNT.
  bool ok = read_units(hdr, sf, tavo_sf_fields, 0, TAVO_NUM_FIELDS - 1);
  ok = read_bytes(fp, sf->n_gs_count, 8) && ok;

  // A header cut short has no GS_COUNT to judge.
  if (!read_int(hdr, &sf->i_gs_count)) return TAVO_ERR_IOERR;
  if (sf->i_gs_count <= 0) return TAVO_ERR_INV_GS_COUNT;
  if (hdr->pads_present && !seek_by(fp, 4)) return TAVO_ERR_IOERR;
  if (!ok || ferror(fp) || feof(fp)) return TAVO_ERR_IOERR;
  return TAVO_ERR_OK;
}

// The 16-byte end record into er.
int read_er_bin(TAVO_HDR *hdr, TAVO_FILE_END *er) {
  return read_bytes(hdr->fp, er, sizeof *er) ? TAVO_ERR_OK : TAVO_ERR_IOERR;
}

// The error that ends the sub-file headers of a file too short for them
// all: each header that is there is read, and its values passed over, up to
// the one that fails.  Every pass moves at least one header on, so this
// ends within the file.
int first_header_error(TAVO_HDR *hdr) {
  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_FILE_SF sf;
    int rc = read_sf_bin(hdr, &sf);
    if (rc != TAVO_ERR_OK) return rc;
    if (!seek_by(hdr->fp, static_cast<int64_t>(sf.i_gs_count) * TAVO_GS_BYTES))
      return TAVO_ERR_IOERR;
  }
  return TAVO_ERR_IOERR;
}

// Every header of the file into records (and images with keep_orig), the
// end record checked, the records linked.
int read_hdrs_bin(TAVO_HDR *hdr) {
  TAVO_FILE_OV ov;
  int rc = read_ov_bin(hdr, &ov);
  if (rc != TAVO_ERR_OK) return rc;

  hdr->num_parents = 0;

  // The record array is sized by NUM_FILE only as far as the file can hold
  // the headers: all of them, or all but the one whose read then finds the
  // end of the file, leaving the records before it complete.  (The last
  // header's pad is skipped, not read, so it may be missing.)  A larger
  // count cannot be met: the headers that are there are read, without
  // records, for the error that ends them.
  const int64_t n = hdr->num_recs;
  const int64_t size = file_size(hdr->fp);
  if (size >= 0) {
    const int64_t sf_bytes = hdr->pads_present ? TAVO_REC_BYTES : SF_BYTES_UNPADDED;
    const int64_t last_pad = hdr->pads_present ? 4 : 0;
    const int64_t here = ftello(hdr->fp);
    if (here < 0) return TAVO_ERR_IOERR;
    const int64_t room = size - here + last_pad;
    const int64_t whole = room > 0 ? room / sf_bytes : 0;
    if (n > whole + 1) return first_header_error(hdr);
  }

  rc = tavo_alloc_recs(hdr, n, &ov);
  if (rc != TAVO_ERR_OK) return rc;

  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_FILE_SF sf;
    rc = read_sf_bin(hdr, &sf);
    if (rc != TAVO_ERR_OK) return rc;
    if (hdr->subfiles != nullptr) memcpy(&hdr->subfiles[i], &sf, sizeof sf);
    tavo_sf_to_rec(hdr, &sf, i);
    // Over the sub-file's values to the next header.
    if (!seek_by(hdr->fp, static_cast<int64_t>(hdr->recs[i].num) * TAVO_GS_BYTES))
      return TAVO_ERR_IOERR;
  }

  // A missing or odd end record is repaired, never fatal.
  TAVO_FILE_END er;
  if (read_er_bin(hdr, &er) != TAVO_ERR_OK) {
    hdr->fixed |= TAVO_FIX_END_MISSING;
  } else {
    if (memcmp(er.n_end, "END     ", 8) != 0) hdr->fixed |= TAVO_FIX_END_NAME;
    static const char ZEROS[8] = {0};
    if (memcmp(er.filler, ZEROS, 8) != 0) hdr->fixed |= TAVO_FIX_END_PAD;
  }

  return tavo_fix_ptrs(hdr);
}

// The values of every active record into memory.
int read_data_bin(TAVO_HDR *hdr) {
  if (hdr->recs == nullptr) return TAVO_ERR_OK;
  const int64_t size = file_size(hdr->fp);
  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_REC *rec = &hdr->recs[i];
    if (!rec->active) continue;
    int rc = read_rec_data(hdr, rec, size);
    if (rc != TAVO_ERR_OK) return rc;
  }
  return TAVO_ERR_OK;
}

}  // namespace

TAVO_HDR *tavo_load_file_bin(const char *tavofile, FILE *fp, TAVO_BOOL keep_orig,
                             TAVO_BOOL read_data, TAVO_EXTENT *extent, int *prc) {
  TAVO_HDR *hdr = fp != nullptr ? tavo_create_stream(tavofile, fp, TAVO_FILE_TYPE_BIN, prc)
                                : tavo_create(tavofile, TAVO_FILE_TYPE_BIN, prc);
  if (hdr == nullptr) return nullptr;

  // The header reader consults keep_orig.
  hdr->keep_orig = keep_orig ? 1 : 0;

  int rc = read_hdrs_bin(hdr);
  if (rc == TAVO_ERR_OK && extent != nullptr) rc = tavo_process_extent(hdr, extent);

  if (rc == TAVO_ERR_OK) rc = read_data ? read_data_bin(hdr) : check_values_in_file(hdr);
  if (rc == TAVO_ERR_OK && !read_data) rc = tavo_cache_create(hdr, TAVO_CACHE_MAX_BYTES);
  // The file stays open only for on-demand reads of a good load.
  if (rc != TAVO_ERR_OK || read_data) {
    fclose(hdr->fp);
    hdr->fp = nullptr;
  }
  // The tree is final now: clipping is done.
  if (rc == TAVO_ERR_OK) tavo_index_build(hdr);

  *prc = rc;
  return hdr;
}
