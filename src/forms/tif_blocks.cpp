// tif_blocks.cpp -- the values of a GeoTIFF grid read on demand: its
// strips or tiles, each decoded once into a slot of the handle's cache.
//
// The interpolation asks the cache for bytes at the positions of grid-shift
// records (tif_read.cpp gives each record's nodes a run of 16-byte records,
// in image order).  Here a position becomes its record, node and image
// pixel, the pixel its block (tile or strip), and the block is decoded,
// all of its samples at once, into the four floats per pixel of a
// grid-shift record in the host's byte order.  The bytes asked for are
// copied from there.
//
// Slots are set aside at load: one per block when all the blocks of the
// active records fit in max_bytes, else as many blocks of the largest size
// as fit (at least one), block b in slot b modulo their number.  A slot's
// bytes are allocated when its first block is decoded, so that a large
// grid costs memory only for the blocks its points need.  When each
// block has a slot of its own, a filled slot never changes again: readers
// copy from it without a lock (its state, stored last with release order,
// is what they check), and the handle's mutex is taken only to decode a
// block (libtiff's handle is not to be shared between threads).  When
// slots are shared, one gather holds the mutex for all its blocks.  A block
// that cannot be decoded delivers no bytes, and is tried again once the
// file has changed (its size or change time).

#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <new>
#include <vector>

#include "tavo_test_internal.h"
#include "forms/tif_internal.h"

namespace {

constexpr int32_t EMPTY = -1;
constexpr int32_t FILLED = 1;
constexpr int32_t FAILED = 2;  // could not be decoded from the file as it was

struct Slot {
  std::atomic<int32_t> state;
  int64_t block;                      // shared slots: the block it holds
  unsigned char *bytes;               // the decoded block, allocated at its first decode
  int64_t failed_size, failed_mtime;  // FAILED: the file when it failed
};

// The file's size and change time, to tell whether it changed since a
// block failed; -1 for bytes in memory, which never change.
void file_stamp(const TAVO_TIF_SOURCE *src, int64_t *size, int64_t *mtime) {
  struct stat st;
  if (src->fd < 0 || fstat(src->fd, &st) != 0) {
    *size = *mtime = -1;
    return;
  }
  *size = static_cast<int64_t>(st.st_size);
  *mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// What a record's nodes need to find their block.
struct Image {
  int64_t start;           // position of its first grid-shift record
  int64_t end;             // just past its last
  int64_t first_block;     // number of its first block among all
  int bw_shift, bh_shift;  // log2 of the block's width and height, or -1
  TAVO_TIF_IMAGE img;
};

// log2 of v when it is a power of two (tiles mostly are), else -1.
int log2_of(uint32_t v) {
  for (int k = 0; k < 32; k++)
    if (v == (1u << k)) return k;
  return -1;
}

// The block column or row of a pixel coordinate, and the coordinate within
// it: by a shift when the size is a power of two.
inline uint32_t block_index(uint32_t v, uint32_t size, int shift) {
  return shift >= 0 ? v >> shift : v / size;
}
inline uint32_t within_block(uint32_t v, uint32_t size, int shift) {
  return shift >= 0 ? v & (size - 1) : v % size;
}

}  // namespace

struct tavo_tif_blocks {
  TIFF *tif;
  TAVO_TIF_SOURCE *src;  // what tif reads from
  int nimages;
  Image *images;  // one per record, in record order (rising starts)
  bool shared;
  int64_t nslots;
  int64_t slot_bytes;  // shared: bytes of the largest block
  Slot *slots;
  unsigned char *scratch;  // an encoded block as libtiff gives it, under the mutex
  int64_t decodes;         // blocks decoded so far, under the mutex (for the tests)
};

namespace {

int64_t block_bytes(const TAVO_TIF_IMAGE &img) {
  return static_cast<int64_t>(img.block_width) * img.block_height * TAVO_GS_BYTES;
}

// The image whose run holds pos, or nullptr.
const Image *image_of(const tavo_tif_blocks *b, int64_t pos) {
  int lo = 0, hi = b->nimages - 1;
  if (hi < 0 || pos < b->images[0].start) return nullptr;
  while (lo < hi) {
    int mid = lo + (hi - lo + 1) / 2;
    if (b->images[mid].start <= pos) lo = mid;
    else hi = mid - 1;
  }
  const Image &im = b->images[lo];
  return pos < im.end ? &im : nullptr;
}

void lock(const TAVO_HDR *hdr, bool *locked) {
  if (*locked) return;
  tavo_mutex_enter(hdr->mutex);
  *locked = true;
}

// The decoded block of an image, decoded first when need be; nullptr when
// it cannot be decoded.
const unsigned char *block_of(const TAVO_HDR *hdr, tavo_tif_blocks *b, const Image &im, uint32_t bx,
                              uint32_t by, bool *locked) {
  const int64_t block = im.first_block + static_cast<int64_t>(by) * im.img.blocks_across() + bx;
  const int64_t k = b->shared ? block % b->nslots : block;
  Slot &s = b->slots[k];
  int32_t state = s.state.load(std::memory_order_acquire);
  if (state == FILLED && (!b->shared || s.block == block)) return s.bytes;
  lock(hdr, locked);
  state = s.state.load(std::memory_order_relaxed);  // another thread may have decoded it
  if (state == FILLED && (!b->shared || s.block == block)) return s.bytes;
  if (b->shared && s.block != block) {
    s.state.store(EMPTY, std::memory_order_relaxed);
    s.block = block;
    state = EMPTY;
  }
  // A block that could not be decoded is tried again only once the file
  // has changed: decoding a damaged block again would fail again, at the
  // cost of a decode for every point that needs it.
  int64_t size = 0, mtime = 0;
  file_stamp(b->src, &size, &mtime);
  if (state == FAILED && s.block == block && size == s.failed_size && mtime == s.failed_mtime)
    return nullptr;
  if (s.bytes == nullptr) {
    s.bytes = static_cast<unsigned char *>(
        tavo_memalloc(static_cast<size_t>(b->shared ? b->slot_bytes : block_bytes(im.img))));
    if (s.bytes == nullptr) return nullptr;
  }
  float *out = reinterpret_cast<float *>(s.bytes);
  b->decodes++;
  s.block = block;
  if (!tavo_tif_decode_block(b->tif, im.img, bx, by, out, b->scratch)) {
    s.failed_size = size;
    s.failed_mtime = mtime;
    s.state.store(FAILED, std::memory_order_relaxed);
    return nullptr;
  }
  s.state.store(FILLED, std::memory_order_release);
  return s.bytes;
}

// Copies n bytes at pos into dst; returns how many leading bytes were
// delivered.  A run may cross from one node's record into the next.
int copy_run(const TAVO_HDR *hdr, tavo_tif_blocks *b, int64_t pos, int n, unsigned char *dst,
             bool *locked) {
  int done = 0;
  while (done < n) {
    const int64_t p = pos + done;
    const Image *im = image_of(b, p);
    if (im == nullptr) break;
    const int64_t rel = p - im->start;
    const int64_t node = rel / TAVO_GS_BYTES;
    const int at = static_cast<int>(rel - node * TAVO_GS_BYTES);
    const int len = n - done < TAVO_GS_BYTES - at ? n - done : TAVO_GS_BYTES - at;
    // Record node (irow, icol) is image pixel (w - 1 - icol, h - 1 - irow).
    const uint32_t w = im->img.width, h = im->img.height;
    const uint32_t x = w - 1 - static_cast<uint32_t>(node % w);
    const uint32_t y = h - 1 - static_cast<uint32_t>(node / w);
    const uint32_t bw = im->img.block_width, bh = im->img.block_height;
    const unsigned char *from = block_of(hdr, b, *im, x / bw, y / bh, locked);
    if (from == nullptr) break;
    const size_t pixel = static_cast<size_t>(y % bh) * bw + x % bw;
    memcpy(dst + done, from + pixel * TAVO_GS_BYTES + at, static_cast<size_t>(len));
    done += len;
  }
  return done;
}

}  // namespace

int tavo_tif_blocks_create(TAVO_HDR *hdr, TIFF *tif, TAVO_TIF_SOURCE *src,
                           const std::vector<TAVO_TIF_IMAGE> &images, int64_t max_bytes) {
  tavo_tif_blocks *b = static_cast<tavo_tif_blocks *>(tavo_memalloc(sizeof(tavo_tif_blocks)));
  if (b == nullptr) {
    TIFFClose(tif);
    tavo_memdealloc(src);
    return TAVO_ERR_NO_MEMORY;
  }
  memset(static_cast<void *>(b), 0, sizeof *b);
  b->tif = tif;
  b->src = src;
  if (tavo_cache_create_tif(hdr, b) != TAVO_ERR_OK) {
    tavo_tif_blocks_delete(b);
    return TAVO_ERR_NO_MEMORY;
  }
  // From here on the handle's cache owns b: tavo_delete releases both,
  // however far this got.
  b->images = static_cast<Image *>(tavo_memalloc(sizeof(Image) * hdr->num_recs));
  if (b->images == nullptr) return TAVO_ERR_NO_MEMORY;
  b->nimages = hdr->num_recs;
  int64_t nblocks = 0, need = 0, largest = 0, scratch = 0;
  b->nslots = 0;
  for (int i = 0; i < b->nimages; i++) {
    Image &im = b->images[i];
    new (&im) Image();
    im.start = hdr->recs[i].offset;
    im.end = im.start + static_cast<int64_t>(images[i].width) * images[i].height * TAVO_GS_BYTES;
    im.img = images[i];
    im.img.items.clear();  // the metadata served the load
    im.first_block = nblocks;
    im.bw_shift = log2_of(im.img.block_width);
    im.bh_shift = log2_of(im.img.block_height);
    const int64_t count = static_cast<int64_t>(im.img.blocks_across()) * im.img.blocks_down();
    nblocks += count;
    if (hdr->recs[i].active) need += count * block_bytes(im.img);
    if (block_bytes(im.img) > largest) largest = block_bytes(im.img);
    if (static_cast<int64_t>(im.img.encoded_bytes()) > scratch) scratch = im.img.encoded_bytes();
  }
  b->shared = need > max_bytes;
  b->slot_bytes = largest;
  const int64_t nslots = b->shared ? (max_bytes / largest > 0 ? max_bytes / largest : 1) : nblocks;
  b->slots = static_cast<Slot *>(tavo_memalloc(sizeof(Slot) * static_cast<size_t>(nslots)));
  if (b->slots == nullptr) return TAVO_ERR_NO_MEMORY;
  for (int64_t k = 0; k < nslots; k++) {
    Slot *s = new (&b->slots[k]) Slot;
    s->block = -1;
    s->bytes = nullptr;
    s->state.store(EMPTY, std::memory_order_relaxed);
  }
  b->nslots = nslots;
  b->scratch = static_cast<unsigned char *>(tavo_memalloc(static_cast<size_t>(scratch)));
  return b->scratch == nullptr ? TAVO_ERR_NO_MEMORY : TAVO_ERR_OK;
}

void tavo_tif_blocks_delete(struct tavo_tif_blocks *b) {
  if (b == nullptr) return;
  if (b->tif != nullptr) TIFFClose(b->tif);
  tavo_memdealloc(b->src);
  if (b->images != nullptr) {
    for (int i = 0; i < b->nimages; i++) b->images[i].~Image();
  }
  tavo_memdealloc(b->scratch);
  tavo_memdealloc(b->images);
  for (int64_t k = 0; b->slots != nullptr && k < b->nslots; k++) tavo_memdealloc(b->slots[k].bytes);
  tavo_memdealloc(b->slots);  // Slot is trivially destructible
  tavo_memdealloc(b);
}

void tavo_tif_gather(const TAVO_HDR *hdr, struct tavo_tif_blocks *b, int count, const int64_t *pos,
                     int n, unsigned char *dst, int *got) {
  bool locked = false;
  if (b->shared) lock(hdr, &locked);
  for (int k = 0; k < count; k++) {
    unsigned char *to = dst + static_cast<ptrdiff_t>(k) * n;
    got[k] = pos[k] < 0 ? 0 : copy_run(hdr, b, pos[k], n, to, &locked);
  }
  if (locked) tavo_mutex_leave(hdr->mutex);
}

int64_t tavo_tif_decoded_blocks(const TAVO_HDR *hdr) {
  const tavo_tif_blocks *b = tavo_cache_tif(hdr->cache);
  if (b == nullptr) return 0;
  tavo_mutex_enter(hdr->mutex);
  int64_t n = b->decodes;
  tavo_mutex_leave(hdr->mutex);
  return n;
}

TAVO_BOOL tavo_tif_own_slots(const struct tavo_tif_blocks *b) {
  return b->shared ? TAVO_FALSE : TAVO_TRUE;
}

void tavo_tif_cells(const struct tavo_tif_blocks *b, const TAVO_REC *rec, int n, const int *icol,
                    const int *irow, unsigned char *dst, unsigned char *got) {
  for (int k = 0; k < n; k++) got[k] = 0;
  // The record's first node (icol 0, irow 0) locates it in its image once:
  // node (icol, irow) is then image column col0 + icol, row row0 + irow,
  // which is pixel (w - 1 - col, h - 1 - row).  Its western neighbour is
  // pixel x - 1, its northern one y - 1.
  const int64_t first = static_cast<int64_t>(rec->offset) + rec->sskip + rec->eskip;
  const Image *im = b->shared || first < 0 ? nullptr : image_of(b, first);
  if (im == nullptr) return;
  const int64_t w = im->img.width, h = im->img.height;
  const int64_t rel = first - im->start;
  if (rel % TAVO_GS_BYTES != 0 ||
      static_cast<int64_t>(rec->eskip) + TAVO_GS_BYTES * rec->ncols + rec->wskip !=
          w * TAVO_GS_BYTES)
    return;
  const int64_t col0 = rel / TAVO_GS_BYTES % w, row0 = rel / TAVO_GS_BYTES / w;
  const uint32_t bw = im->img.block_width, bh = im->img.block_height;
  const int64_t across = im->img.blocks_across();
  // The south-east node of each cell first, each asked for ahead, so that
  // the cells' reads from memory overlap; then the four nodes copied.
  const unsigned char *lr_of[TAVO_CACHE_CELLS];
  for (int k = 0; k < n; k++) {
    lr_of[k] = nullptr;
    const int64_t col = col0 + icol[k], row = row0 + irow[k];
    if (icol[k] < 0 || irow[k] < 0 || col + 1 >= w || row + 1 >= h) continue;
    const uint32_t x = static_cast<uint32_t>(w - 1 - col), y = static_cast<uint32_t>(h - 1 - row);
    const uint32_t xx = within_block(x, bw, im->bw_shift), yy = within_block(y, bh, im->bh_shift);
    if (xx == 0 || yy == 0) continue;  // the cell reaches into another block
    const int64_t block = im->first_block +
                          static_cast<int64_t>(block_index(y, bh, im->bh_shift)) * across +
                          block_index(x, bw, im->bw_shift);
    const Slot &s = b->slots[block];
    if (s.state.load(std::memory_order_acquire) != FILLED) continue;
    lr_of[k] = s.bytes + (static_cast<size_t>(yy) * bw + xx) * TAVO_GS_BYTES;
    // Each row's two nodes, from the west one's first byte to the east
    // one's eighth, may span two cache lines.
    for (const unsigned char *east :
         {lr_of[k], lr_of[k] - static_cast<size_t>(bw) * TAVO_GS_BYTES}) {
      __builtin_prefetch(east - TAVO_GS_BYTES);
      __builtin_prefetch(east + 7);
    }
  }
  for (int k = 0; k < n; k++) {
    const unsigned char *lr = lr_of[k];
    if (lr == nullptr) continue;
    const unsigned char *ur = lr - static_cast<size_t>(bw) * TAVO_GS_BYTES;
    unsigned char *to = dst + 32 * static_cast<ptrdiff_t>(k);
    memcpy(to, lr, 8);
    memcpy(to + 8, lr - TAVO_GS_BYTES, 8);
    memcpy(to + 16, ur, 8);
    memcpy(to + 24, ur - TAVO_GS_BYTES, 8);
    got[k] = 1;
  }
}
