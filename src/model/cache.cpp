// cache.cpp -- the block cache of a handle whose values stay in the file.
//
// A binary file loaded without its values keeps its file open, and the
// interpolation asks for the bytes of the nodes around each point.  Those
// bytes come from aligned blocks of TAVO_CACHE_BLOCK bytes of the file,
// each read once into one of a fixed number of slots set aside at load:
// enough for every block that holds an active record's nodes, but never
// more than TAVO_CACHE_MAX_BYTES.  Block b of that span goes to slot
// (b - first block) modulo the number of slots.
//
// When the whole span fits, every block has a slot of its own that nothing
// else ever uses, and a filled slot never changes again: readers copy from
// it without a lock (the fill count, stored last with release order, is
// what they check), and the handle's mutex is taken only to fill a block.
// Such a cache's slots lie in the order of their blocks, so a run of
// filled slots is the file's bytes as they lie in it: once the blocks of
// some nodes of a record are all read (every block, counted by the number
// filled, or those of a few rows and columns, each checked),
// tavo_cache_image hands out the record's grid-shift records there, for
// the kernels to read as the in-memory ones read the record's array.
// When the span is larger, slots are shared, a block can replace another,
// and one point's reads hold the mutex once, for all its blocks.
//
// A block is kept only when it was read as whole as the file held it at
// load (the file's last block may be short).  A read that stops short of
// that (the file shrank, or an error) serves the point that asked and is
// not kept: the block is read again when next needed.  Bytes past those
// that arrived are never taken for data: they read as absent while the
// file does not hold them.

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

#include "base/base.h"
#include "forms/forms.h"
#include "model/model_internal.h"

namespace {

constexpr int64_t BLOCK = TAVO_CACHE_BLOCK;

// A slot: which block it holds and how many of its bytes were read (EMPTY
// before any).  The fill count is stored after the bytes, with release
// order, so that a reader that sees it also sees them.
constexpr int32_t EMPTY = -1;
struct Slot {
  std::atomic<int32_t> filled;
  int64_t block;
};

}  // namespace

struct tavo_cache {
  struct tavo_tif_blocks *tif;  // a GeoTIFF handle's blocks; the rest unused
  FILE *fp;
  bool shared;          // more blocks than slots: slots are replaced
  int64_t first_block;  // the span's first block
  int64_t size;         // the file's size at load, or -1 when unknown
  int64_t nslots;       // shared: a power of two
  // Not shared: how many slots hold their block whole, raised with release
  // order as each is filled (each once), so that a reader who sees nslots
  // sees every block's bytes.
  std::atomic<int64_t> nfilled;
  Slot *slots;
  unsigned char *bytes;  // nslots blocks
};

namespace {

// A positioned read, whole or up to the file's end: the bytes read, 0 on
// an error before any.  It leaves the descriptor's offset alone.  A stream
// without a descriptor (one over the caller's bytes, tavo_load_buffer) is
// read at its own position instead: every read runs under the handle's
// mutex, so no two of them move it at once.
int64_t read_at(FILE *fp, unsigned char *dst, int64_t n, int64_t pos) {
  const int fd = fileno(fp);
  if (fd < 0) {
    if (fseeko(fp, static_cast<off_t>(pos), SEEK_SET) != 0) return 0;
    return static_cast<int64_t>(fread(dst, 1, static_cast<size_t>(n), fp));
  }
  int64_t done = 0;
  while (done < n) {
    ssize_t got =
        pread(fd, dst + done, static_cast<size_t>(n - done), static_cast<off_t>(pos + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

// The end of a record's nodes in the file (one past its last node's
// record), from its first node's position; the skips of a clipped record
// before its first node and after its last are no part of them.  A damaged
// header's huge counts end at the largest position.
int64_t data_end(const TAVO_REC *rec, int64_t first) {
  double row_bytes = static_cast<double>(rec->eskip) + 16.0 * rec->ncols + rec->wskip;
  double end = static_cast<double>(first) + static_cast<double>(rec->nrows - 1) * row_bytes +
               16.0 * rec->ncols;
  return end >= 9.0e18 ? INT64_MAX : static_cast<int64_t>(end);
}

void lock(const TAVO_HDR *hdr, bool *locked) {
  if (*locked) return;
  tavo_mutex_enter(hdr->mutex);
  *locked = true;
}

// The slot of a block, filled first when need be; nullptr for a block
// outside the span.  *filled receives the bytes of the block that the slot
// holds (0 when none could be read).
const unsigned char *slot_of(const TAVO_HDR *hdr, tavo_cache *c, int64_t block, int64_t *filled,
                             bool *locked) {
  const int64_t index = block - c->first_block;
  if (index < 0 || (!c->shared && index >= c->nslots)) return nullptr;
  const int64_t k = c->shared ? index & (c->nslots - 1) : index;
  Slot &s = c->slots[k];
  unsigned char *bytes = c->bytes + k * BLOCK;
  // A slot of its own (not shared) holds only its block, and its fill
  // count is all that a reader without the lock looks at.
  int32_t f = s.filled.load(std::memory_order_acquire);
  if (f == EMPTY || (c->shared && s.block != block)) {
    lock(hdr, locked);
    f = s.filled.load(std::memory_order_relaxed);  // another thread may have filled it
    if (f == EMPTY || (c->shared && s.block != block)) {
      if (c->shared) s.block = block;
      int64_t got = read_at(c->fp, bytes, BLOCK, block * BLOCK);
      // A short read leaves the slot empty, to be read again; its bytes
      // serve this point alone, under the lock that this thread now holds.
      int64_t whole = BLOCK;
      if (c->size >= 0 && c->size - block * BLOCK < whole) whole = c->size - block * BLOCK;
      const bool kept = got > 0 && got >= whole;
      s.filled.store(kept ? static_cast<int32_t>(got) : EMPTY, std::memory_order_release);
      if (kept && !c->shared) c->nfilled.fetch_add(1, std::memory_order_release);
      *filled = got;
      return bytes;
    }
  }
  *filled = f == EMPTY ? 0 : f;
  return bytes;
}

// Copies n bytes at pos (not negative) into dst: from the slots of their
// blocks, or, outside the span or past the bytes a short read left, from
// the file itself.  *locked tells whether this thread holds the handle's
// mutex; a fill or a direct read takes it, and it stays held for the rest
// of the point.  Returns how many leading bytes were delivered.
int copy_run(const TAVO_HDR *hdr, tavo_cache *c, int64_t pos, int n, unsigned char *dst,
             bool *locked) {
  int done = 0;
  while (done < n) {
    const int64_t p = pos + done;
    const int64_t block = p / BLOCK;
    const int64_t off = p - block * BLOCK;
    const int len = static_cast<int>(n - done < BLOCK - off ? n - done : BLOCK - off);
    int64_t filled = 0;
    const unsigned char *from = slot_of(hdr, c, block, &filled, locked);
    int have = 0;
    if (from != nullptr && filled > off)
      have = static_cast<int>(filled - off < len ? filled - off : len);
    // A node's two shifts (8 bytes) as one fixed-size copy: a copy of
    // unknown length costs more than the rest of the lookup.
    if (have == 8) std::memcpy(dst + done, from + off, 8);
    else if (have > 0) std::memcpy(dst + done, from + off, static_cast<size_t>(have));
    done += have;
    if (have == len) continue;
    lock(hdr, locked);
    int64_t got = read_at(c->fp, dst + done, len - have, p + have);
    done += static_cast<int>(got);
    if (got < len - have) break;
  }
  return done;
}

}  // namespace

int tavo_cache_create(TAVO_HDR *hdr, int64_t max_bytes) {
  hdr->cache = nullptr;
  if (hdr->fp == nullptr) return TAVO_ERR_OK;

  // The span of the blocks that hold the active records' nodes, from the
  // first node to the last, cut at the file's end.
  int64_t lo = INT64_MAX, hi = 0;
  for (int i = 0; hdr->recs != nullptr && i < hdr->num_recs; i++) {
    const TAVO_REC *rec = &hdr->recs[i];
    if (!rec->active || rec->nrows <= 0 || rec->ncols <= 0) continue;
    int64_t start = static_cast<int64_t>(rec->offset) + rec->sskip + rec->eskip;
    if (start < 0) continue;
    int64_t end = data_end(rec, start);
    if (start < lo) lo = start;
    if (end > hi) hi = end;
  }
  const int64_t size = tavo_stream_size(hdr->fp);
  if (size >= 0 && size < hi) hi = size;
  int64_t first = 0, nblocks = 1;
  if (lo < hi) {
    first = lo / BLOCK;
    nblocks = (hi - 1) / BLOCK - first + 1;
  }

  // Shared slots are a power of two in number, so that a mask finds them.
  int64_t max_slots = 1;
  while (max_slots * 2 * BLOCK <= max_bytes) max_slots *= 2;

  tavo_cache *c = static_cast<tavo_cache *>(tavo_memalloc(sizeof(tavo_cache)));
  if (c == nullptr) return TAVO_ERR_NO_MEMORY;
  c->tif = nullptr;
  c->fp = hdr->fp;
  c->shared = nblocks > max_slots;
  c->first_block = first;
  c->size = size;
  c->nslots = c->shared ? max_slots : nblocks;
  new (&c->nfilled) std::atomic<int64_t>(0);
  c->slots = static_cast<Slot *>(tavo_memalloc(static_cast<size_t>(c->nslots) * sizeof(Slot)));
  c->bytes = static_cast<unsigned char *>(tavo_memalloc(static_cast<size_t>(c->nslots * BLOCK)));
  if (c->slots == nullptr || c->bytes == nullptr) {
    tavo_memdealloc(c->slots);
    tavo_memdealloc(c->bytes);
    tavo_memdealloc(c);
    return TAVO_ERR_NO_MEMORY;
  }
  for (int64_t k = 0; k < c->nslots; k++) {
    Slot *s = new (&c->slots[k]) Slot;
    s->block = first + k;
    s->filled.store(EMPTY, std::memory_order_relaxed);
  }
  hdr->cache = c;
  return TAVO_ERR_OK;
}

int tavo_cache_create_tif(TAVO_HDR *hdr, struct tavo_tif_blocks *blocks) {
  tavo_cache *c = static_cast<tavo_cache *>(tavo_memalloc(sizeof(tavo_cache)));
  if (c == nullptr) return TAVO_ERR_NO_MEMORY;
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  new (&c->nfilled) std::atomic<int64_t>(0);
  c->tif = blocks;
  c->fp = nullptr;
  // Shared, so that nothing here reads the slots of the binary cache:
  // tavo_cache_gather and tavo_cache_cells hand every read to the blocks.
  c->shared = true;
  hdr->cache = c;
  return TAVO_ERR_OK;
}

struct tavo_tif_blocks *tavo_cache_tif(const struct tavo_cache *cache) {
  return cache != nullptr ? cache->tif : nullptr;
}

void tavo_cache_delete(struct tavo_cache *cache) {
  if (cache == nullptr) return;
  tavo_tif_blocks_delete(cache->tif);
  tavo_memdealloc(cache->slots);  // Slot is trivially destructible
  tavo_memdealloc(cache->bytes);
  tavo_memdealloc(cache);
}

void tavo_cache_gather(const TAVO_HDR *hdr, int count, const int64_t *pos, int n,
                       unsigned char *dst, int *got) {
  tavo_cache *c = hdr->cache;
  if (c != nullptr && c->tif != nullptr) {
    tavo_tif_gather(hdr, c->tif, count, pos, n, dst, got);
    return;
  }
  bool locked = false;
  if (c == nullptr || c->shared) lock(hdr, &locked);
  for (int k = 0; k < count; k++) {
    unsigned char *to = dst + static_cast<ptrdiff_t>(k) * n;
    const int64_t p = pos[k];
    if (p < 0) got[k] = 0;
    else if (c != nullptr) got[k] = copy_run(hdr, c, p, n, to, &locked);
    // No cache (a handle set up by hand): the file itself, if open.
    else if (hdr->fp != nullptr) got[k] = static_cast<int>(read_at(hdr->fp, to, n, p));
    else got[k] = 0;
  }
  if (locked) tavo_mutex_leave(hdr->mutex);
}

namespace {

// The bytes of a cell's row at p (its two nodes, 24 bytes from the first
// node's start) in a filled slot of the block's own, or nullptr when they
// are not all there.  For a cache whose slots are not shared.
inline const unsigned char *row_in_slot(const tavo_cache *c, int64_t p) {
  if (p < 0) return nullptr;
  const int64_t index = p / BLOCK - c->first_block;
  const int64_t off = p % BLOCK;
  if (index < 0 || index >= c->nslots ||
      off + TAVO_GS_BYTES + 8 > c->slots[index].filled.load(std::memory_order_acquire))
    return nullptr;
  return c->bytes + index * BLOCK + off;
}

}  // namespace

TAVO_BOOL tavo_cache_own_slots(const TAVO_HDR *hdr) {
  const tavo_cache *c = hdr->cache;
  if (c == nullptr) return TAVO_FALSE;
  if (c->tif != nullptr) return tavo_tif_own_slots(c->tif);
  return c->shared ? TAVO_FALSE : TAVO_TRUE;
}

void tavo_cache_cells(const TAVO_HDR *hdr, const TAVO_REC *rec, int n, const int *icol,
                      const int *irow, unsigned char *dst, unsigned char *got) {
  const tavo_cache *c = hdr->cache;
  if (c != nullptr && c->tif != nullptr) {
    tavo_tif_cells(c->tif, rec, n, icol, irow, dst, got);
    return;
  }
  if (c == nullptr || c->shared) {
    for (int k = 0; k < n; k++) got[k] = 0;
    return;
  }
  // Each of a cell's two rows (two nodes, 24 bytes from the first one's
  // start) from a filled slot of its block's own (row_in_slot); a cell
  // with a row not all there gets got[k] = 0.
  const int64_t start = static_cast<int64_t>(rec->offset) + rec->sskip + rec->eskip;
  const int64_t north = static_cast<int64_t>(rec->eskip) + TAVO_GS_BYTES * rec->ncols + rec->wskip;
  // The rows of each cell first, each asked for ahead, so that the cells'
  // reads from memory overlap; then the four nodes copied.
  const unsigned char *rows[TAVO_CACHE_CELLS][2];
  for (int k = 0; k < n; k++) {
    const int64_t lr_pos = start + irow[k] * north + TAVO_GS_BYTES * static_cast<int64_t>(icol[k]);
    rows[k][0] = row_in_slot(c, lr_pos);
    rows[k][1] = row_in_slot(c, lr_pos + north);
    if (rows[k][0] == nullptr || rows[k][1] == nullptr) continue;
    // Each row's 24 bytes may span two cache lines.
    for (const unsigned char *row : rows[k]) {
      __builtin_prefetch(row);
      __builtin_prefetch(row + TAVO_GS_BYTES + 7);
    }
  }
  for (int k = 0; k < n; k++) {
    const unsigned char *south_row = rows[k][0], *north_row = rows[k][1];
    got[k] = south_row != nullptr && north_row != nullptr;
    if (!got[k]) continue;
    unsigned char *to = dst + 32 * static_cast<ptrdiff_t>(k);
    std::memcpy(to, south_row, 8);
    std::memcpy(to + 8, south_row + TAVO_GS_BYTES, 8);
    std::memcpy(to + 16, north_row, 8);
    std::memcpy(to + 24, north_row + TAVO_GS_BYTES, 8);
  }
}

namespace {

// The most slots tavo_cache_image checks for one call while not every
// block is read: a few times the points of a kernel's chunk, so that the
// checks cost a chunk less than its points' reads would, and enough for
// the cells of a chunk of points in a window of a large grid.
constexpr int64_t MOST_CHECKS = 512;

// The most blocks tavo_cache_fill walks: the few rows of a chunk of points
// in spatial order, while a chunk spread wider is left to the points
// themselves, so that no block is read that no point needs.
constexpr int64_t MOST_FILLS = 16;

// Where the nodes of columns col_lo to col_hi of rows row_lo to row_hi of
// a record lie in the file: each row's run of them from
// start + r * row_bytes + first to start + r * row_bytes + end (a node's
// shifts are the first 8 bytes of its record, so a run ends at its last
// node's 8th byte).
struct Nodes {
  int64_t start, row_bytes, first, end;
  int row_lo, row_hi;
};

// The nodes asked for, when they lie in the span of a cache whose every
// block has a slot of its own; false otherwise, and for rows past the span
// (a damaged header's huge counts), before their positions can overflow.
bool nodes_of(const tavo_cache *c, const TAVO_REC *rec, int col_lo, int col_hi, int row_lo,
              int row_hi, Nodes *nodes) {
  if (c == nullptr || c->tif != nullptr || c->shared || col_lo < 0 || col_lo > col_hi ||
      col_hi >= rec->ncols || row_lo < 0 || row_lo > row_hi || row_hi >= rec->nrows)
    return false;
  const int64_t base = c->first_block * BLOCK;
  nodes->start = static_cast<int64_t>(rec->offset) + rec->sskip + rec->eskip;
  nodes->row_bytes = static_cast<int64_t>(rec->eskip) +
                     TAVO_GS_BYTES * static_cast<int64_t>(rec->ncols) + rec->wskip;
  nodes->first = TAVO_GS_BYTES * static_cast<int64_t>(col_lo);
  nodes->end = TAVO_GS_BYTES * static_cast<int64_t>(col_hi) + 8;
  nodes->row_lo = row_lo;
  nodes->row_hi = row_hi;
  return nodes->start >= base && static_cast<double>(nodes->start) +
                                         row_hi * static_cast<double>(nodes->row_bytes) +
                                         static_cast<double>(nodes->end) <=
                                     static_cast<double>(base + c->nslots * BLOCK);
}

// Calls fn(block, end) for each block that holds some of the nodes, in
// order and each once, with end the end of the nodes' bytes in the row that
// reached it last; stops, returning false, as soon as fn does.
template <typename Fn>
bool each_block(const Nodes &nodes, Fn fn) {
  int64_t done = -1;
  for (int64_t r = nodes.row_lo; r <= nodes.row_hi; r++) {
    const int64_t lo = nodes.start + r * nodes.row_bytes + nodes.first;
    const int64_t hi = nodes.start + r * nodes.row_bytes + nodes.end;
    for (int64_t b = lo / BLOCK; b <= (hi - 1) / BLOCK; b++) {
      if (b == done) continue;
      if (!fn(b, hi)) return false;
      done = b;
    }
  }
  return true;
}

// Whether slot k holds the bytes of its block before end (a filled block
// is whole but for the file's last).
bool holds(const tavo_cache *c, int64_t block, int64_t end) {
  const int32_t f = c->slots[block - c->first_block].filled.load(std::memory_order_acquire);
  const int64_t need = end - block * BLOCK;
  return f != EMPTY && f >= (need < BLOCK ? need : BLOCK);
}

}  // namespace

const unsigned char *tavo_cache_image(const TAVO_HDR *hdr, const TAVO_REC *rec, int col_lo,
                                      int col_hi, int row_lo, int row_hi) {
  const tavo_cache *c = hdr->cache;
  Nodes nodes;
  if (!nodes_of(c, rec, col_lo, col_hi, row_lo, row_hi, &nodes)) return nullptr;
  if (c->nfilled.load(std::memory_order_acquire) == c->nslots) {
    // Every block read: only the last may be short.
    const int64_t last_end = nodes.start + row_hi * nodes.row_bytes + nodes.end;
    if (!holds(c, (last_end - 1) / BLOCK, last_end)) return nullptr;
  } else {
    // Refused at once when the walk may take more checks than allowed (no
    // block is checked twice, so it takes at most the blocks of the span
    // from the first node to the last).
    const int64_t first = nodes.start + row_lo * nodes.row_bytes + nodes.first;
    const int64_t last = nodes.start + row_hi * nodes.row_bytes + nodes.end - 1;
    const int64_t per_row = (nodes.end - nodes.first) / BLOCK + 2;
    const int64_t span = last / BLOCK - first / BLOCK + 1;
    if ((span < (row_hi - row_lo + 1) * per_row ? span : (row_hi - row_lo + 1) * per_row) >
        MOST_CHECKS)
      return nullptr;
    if (!each_block(nodes, [c](int64_t block, int64_t end) { return holds(c, block, end); }))
      return nullptr;
  }
  return c->bytes + (nodes.start - c->first_block * BLOCK);
}

TAVO_BOOL tavo_cache_fill(const TAVO_HDR *hdr, const TAVO_REC *rec, int col_lo, int col_hi,
                          int row_lo, int row_hi) {
  tavo_cache *c = hdr->cache;
  Nodes nodes;
  if (!nodes_of(c, rec, col_lo, col_hi, row_lo, row_hi, &nodes)) return TAVO_FALSE;
  int64_t blocks = 0;
  each_block(nodes, [&blocks](int64_t, int64_t) { return ++blocks <= MOST_FILLS; });
  if (blocks > MOST_FILLS) return TAVO_FALSE;
  // slot_of reads a block not yet read, under the mutex (taken once for
  // the lot); a read that falls short keeps nothing, and the nodes are
  // then not all read.
  bool locked = false;
  const bool all = each_block(nodes, [hdr, c, &locked](int64_t block, int64_t end) {
    if (holds(c, block, end)) return true;
    int64_t filled = 0;
    slot_of(hdr, c, block, &filled, &locked);
    return holds(c, block, end);
  });
  if (locked) tavo_mutex_leave(hdr->mutex);
  return all ? TAVO_TRUE : TAVO_FALSE;
}
