/*
 * kernel.h -- the transform's common case, several points at a time.
 *
 * The common case is a point inside a lone grid whose values are in memory
 * (the search's sure-inside box answers for it, status 1), in a cell whose
 * four nodes the grid holds.  For such a point the shift is the
 * interpolation of tavo_shift_in_memory, and the kernels here compute it
 * with exactly its operations in its order, each lane of a vector rounding
 * as the scalar step does (the build forbids fused multiply-adds), so every
 * path gives the scalar code's bits:
 *
 *   scalar  the inline functions of search/cell.h, point by point;
 *   SSE2    a point per 128-bit vector, its longitude and latitude side by
 *           side (the cell index is one division for both);
 *   AVX2    two points per 256-bit vector, chosen at run time where the
 *           processor has it;
 *   SIMD128 WebAssembly's 128-bit vectors, in a module compiled with
 *           -msimd128: the cell index of two points a vector (their
 *           longitudes in one, their latitudes in the other) over a chunk,
 *           then each point's interpolation as SSE2 does it.
 *
 * The same arithmetic also serves two neighbours of the common case: a
 * point inside a grid of a file of many grids, or inside a child, whose
 * values are in memory (tavo_kernel_shifts, tavo_kernel_forward_recs: each
 * point in its own grid's lattice; tavo_kernel_forward_tiles, which also
 * takes the search's sure answer for tiles), and a point of a lone grid
 * whose values are read on demand, once the blocks of its cell are in the
 * cache (tavo_kernel_forward_on_demand).  A point that leaves these paths (off
 * the box, on an edge, in the fade band, a block not yet read, a NaN) is
 * handed back untouched, for the scalar code to take as it always has.
 * The lone grid's forward also reads its points from two arrays and
 * writes them to two others (tavo_kernel_forward_soa, for callers that
 * hold longitudes and latitudes apart, as the Python package does).
 * Nothing here allocates, locks or writes anything but the caller's
 * arrays, so any number of threads may run the kernels on one handle.
 *
 * Defined in kernel.cpp (dispatch and the scalar path), kernel_sse2.cpp,
 * kernel_avx2.cpp and kernel_wasm.cpp.
 */
#ifndef TAVO_KERNEL_H
#define TAVO_KERNEL_H

#include "search/cell.h"

/* The SSE2 and AVX2 paths exist on x86 processors only. */
#if defined(__x86_64__) || defined(__i386__)
#define TAVO_KERNEL_X86 1
#endif
/* The SIMD128 path in WebAssembly built with 128-bit vectors. */
#if defined(__wasm_simd128__)
#define TAVO_KERNEL_WASM 1
#endif

/* What the kernels need of the lone grid and its sure-inside box, copied
 * once per array of points. */
typedef struct tavo_kernel_grid {
  const TAVO_SHIFT *shifts;
  int64_t ncols;
  double lon_max, lat_min, lon_inc, lat_inc; /* the record's lattice */
  double last_col, last_row;                 /* ncols - 1, nrows - 1 */
  /* the box: lon in [west, east], lat in [south, north] */
  double west, east, south, north;
  double dat_conv;
  const TAVO_HDR *hdr; /* for the scalar path */
  const TAVO_REC *rec;
  /* Values read on demand, for the image kernels: the record's
   * grid-shift records as the file holds them in the block cache
   * (tavo_cache_image), NULL until the caller finds them there; from a
   * node to the next one north; whether the file's byte order is not the
   * host's; and the bytes from the first record to the south-east node
   * of a cell that the caller found read, which a lane off the common
   * path reads in place of its own. */
  const unsigned char *image;
  int64_t row_bytes;
  int swap;
  int64_t image_spare;
} TAVO_KERNEL_GRID;

/* The instruction sets a kernel can run on. */
typedef int TAVO_KERNEL_PATH;
enum {
  TAVO_KERNEL_SCALAR = 0,
  TAVO_KERNEL_SSE2 = 1,
  TAVO_KERNEL_AVX2 = 2,
  TAVO_KERNEL_SIMD128 = 3
};

/* Points handled by one kernel call at most: the caller's buffers for the
 * points handed back hold this many. */
#define TAVO_KERNEL_CHUNK 256

/* The kernel grid of a handle whose first top-level grid is a lone grid
 * with its values in memory, a whole lattice of at least 2 x 2 nodes and
 * a sure-inside box; false (the kernels are not used) otherwise. */
TAVO_BOOL tavo_kernel_grid(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE *box, TAVO_KERNEL_GRID *g);

/* The same for a grid whose values are read on demand: g->shifts is NULL
 * then, and only the locating kernel reads g. */
TAVO_BOOL tavo_kernel_lattice(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE *box,
                              TAVO_KERNEL_GRID *g);

/* Whether the processor running the call has the path's instructions
 * (and the build compiled it). */
TAVO_BOOL tavo_kernel_available(TAVO_KERNEL_PATH path);
/* The fastest path available. */
TAVO_KERNEL_PATH tavo_kernel_best(void);

/* Forward: moves each of coord[0] ... coord[n - 1] (n at most
 * TAVO_KERNEL_CHUNK; the caller's unit, degrees = value x deg_factor, and
 * deg_factor 1.0 skips the scaling, as the scalar code does) that lies on
 * the common path by its shift, and writes the indices of the others, in
 * order, to left (n entries at most), untouched.  Returns how many were
 * left. */
int tavo_kernel_forward(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                        TAVO_COORD *coord, int *left);

/* tavo_kernel_forward on a structure of arrays (n at most
 * TAVO_KERNEL_CHUNK): point i is (lon[i], lat[i]), and the image of each
 * point on the common path goes to (lon_out[i], lat_out[i]), with exactly
 * the bits and the same points handed back (their indices in left, their
 * outputs not written) as the interleaved kernel.  Each output array is the input of either coordinate
 * element for element, or meets neither: a point's inputs are read before
 * its outputs are written, and a point handed back keeps its inputs.  The
 * SSE2 and AVX2 paths read and write the arrays themselves (the pairs made
 * and unmade in registers); the others copy each point into a pair. */
int tavo_kernel_forward_soa(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor,
                            int n, const double *lon, const double *lat, double *lon_out,
                            double *lat_out, int *left);

/* Inverse: the iteration of the inverse for each of coord[0] ...
 * coord[n - 1] (n at most TAVO_KERNEL_CHUNK, the caller's unit), pass
 * after pass while its estimate stays on the common path: a pass takes the
 * shift at the estimate, compares the estimate carried forward with the
 * given point and, unless both differences are within 2^-50 degrees
 * (TAVO_ZERO), corrects the estimate by them.  A point whose iteration
 * ends so gets ended[i] = 1, with est[i] its estimate (degrees) and
 * iterations[i] the corrections made.  Any other point gets ended[i] = 0,
 * with est[i] and iterations[i] the state from which the scalar passes go
 * on: its estimate left the common path, or it has had max_iterations
 * corrections.  coord is not written. */
void tavo_kernel_inverse(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor,
                         int max_iterations, int n, const TAVO_COORD *coord, TAVO_COORD *est,
                         int *iterations, unsigned char *ended);

/* Whether the kernels take a point that the search placed in rec with the
 * given status: inside (status 1) a record whose values are in memory, in
 * a whole lattice of at least 2 x 2 nodes.  Its cell must still be whole. */
static inline TAVO_BOOL tavo_kernel_takes(const TAVO_REC *rec, int status) {
  return rec != NULL && status == TAVO_STATUS_INSIDE && rec->shifts != NULL && rec->ncols >= 2 &&
         rec->nrows >= 2 && (int64_t)rec->nrows * rec->ncols <= rec->num;
}

/* The shifts (degrees, longitude positive east) of n points (degrees) that
 * the search placed in rec[k] with status[k], each in its own grid (a file
 * of many grids, or a child): done[k] = 1 with lon_shift[k] and
 * lat_shift[k] those of tavo_shift_in_memory, bit for bit, for a point the
 * kernels take whose cell is whole; done[k] = 0 and nothing written for
 * the others. */
void tavo_kernel_shifts(TAVO_KERNEL_PATH path, const TAVO_HDR *hdr, int n,
                        const TAVO_REC *const *rec, const int *status, const double *lon,
                        const double *lat, double *lon_shift, double *lat_shift,
                        unsigned char *done);

/* The shifts (degrees, longitude positive east) of n points across cells
 * whose corners the caller gathered, as the points read on demand have
 * theirs: point k lies in cell cells[which[k]] (the four corners as
 * stored) at frac[k] (x_cellfrac, y_cellfrac).  shift[k] receives
 * (lon_shift, lat_shift), those of tavo_interpolate_cell, bit for bit. */
void tavo_kernel_cells(TAVO_KERNEL_PATH path, double dat_conv, int n, const TAVO_CELL_NODES *cells,
                       const int *which, const TAVO_COORD *frac, TAVO_COORD *shift);

/* Where each of coord[0] ... coord[n - 1] (n at most TAVO_KERNEL_CHUNK,
 * the caller's unit) lies in the lattice of g: on[k] = 1 for a point on
 * the common path (in the box, in a cell of the lattice), with point[k]
 * the point in degrees, cell[k] its cell (icol, irow) and frac[k] its
 * fractions across it, as tavo_shift_in_memory finds them; on[k] = 0 for
 * the others, whose cell and fractions hold anything.  The first step of
 * the forward on demand; g->shifts is not read. */
void tavo_kernel_locate(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                        const TAVO_COORD *coord, TAVO_COORD *point, int (*cell)[2],
                        TAVO_COORD *frac, unsigned char *on);

/* tavo_kernel_forward and tavo_kernel_inverse for a lone grid whose values
 * are read on demand, with g->image the record's grid-shift records in
 * the block cache (tavo_cache_image, of every node that a cell of a point
 * or estimate on the common path may touch, and of the spare cell): each
 * node
 * read from there as tavo_cell_file_node reads it, and the rest as in
 * memory, lane for lane, so the bits are those of tavo_calculate_shifts.
 * The SIMD128 path runs the scalar code here. */
int tavo_kernel_forward_image(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor,
                              int n, TAVO_COORD *coord, int *left);
void tavo_kernel_inverse_image(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor,
                               int max_iterations, int n, const TAVO_COORD *coord, TAVO_COORD *est,
                               int *iterations, unsigned char *ended);

/* tavo_kernel_forward for a lone grid whose values are read on demand
 * through a cache of slots of their own (tavo_cache_own_slots; g from
 * tavo_kernel_lattice): the points on the common path whose four nodes are
 * in blocks already read are moved by the shift of tavo_calculate_shifts,
 * bit for bit.  They are located first (tavo_kernel_locate), their
 * distinct cells then read from the cache in one sweep (tavo_cache_cells),
 * and the points interpolated across them (tavo_kernel_cells); or, when
 * every node of the rows and columns the points span is read already, by
 * tavo_kernel_forward_image in one pass.  The
 * others are listed in left, untouched, for the scalar code, which reads
 * the blocks they need (under the handle's mutex) and reports a value it
 * cannot read.  Defined in interp.cpp. */
int tavo_kernel_forward_on_demand(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g,
                                  double deg_factor, int n, TAVO_COORD *coord, int *left);

/* The forward of n points (n at most TAVO_KERNEL_CHUNK, the caller's unit
 * as for tavo_kernel_forward) that the search placed in rec[k] with
 * status[k], each in its own grid (a file of many grids, or a child):
 * moves each point the kernels take whose cell is whole by the shift of
 * tavo_shift_in_memory, bit for bit, and writes the indices of the others,
 * in order, to left, untouched.  Returns how many were left. */
int tavo_kernel_forward_recs(TAVO_KERNEL_PATH path, const TAVO_HDR *hdr, double deg_factor, int n,
                             TAVO_COORD *coord, const TAVO_REC *const *rec, const int *status,
                             int *left);

/* The forward of n points (n at most TAVO_KERNEL_CHUNK, the caller's unit
 * as for tavo_kernel_forward) of a file whose top-level grids have no
 * children, with ix the index of that chain (ix->leaves): moves each point
 * that its bucket's sure answer holds surely inside (tavo_index_sure), in
 * a grid whose values are in memory and in a whole cell of it, by the
 * shift of tavo_shift_in_memory, bit for bit.  These are exactly the
 * points that tavo_find_group answers with that grid and status 1 and
 * that tavo_kernel_forward_recs then moves, so the search and the kernel
 * run as one step, with the grid's fields read once.  The indices of the
 * others go, in order, to left, the points untouched, for the search and
 * the shift of every point.  Returns how many were left. */
int tavo_kernel_forward_tiles(TAVO_KERNEL_PATH path, const TAVO_HDR *hdr,
                              const TAVO_CHAIN_INDEX *ix, double deg_factor, int n,
                              TAVO_COORD *coord, int *left);

/* The vector paths of tavo_kernel_forward_tiles load each pair of a
 * record's bounds, (lon_min, lon_max) and (lat_min, lat_max), as one
 * vector. */
#ifdef __cplusplus
static_assert(offsetof(TAVO_REC, lon_max) == offsetof(TAVO_REC, lon_min) + sizeof(double) &&
                  offsetof(TAVO_REC, lat_max) == offsetof(TAVO_REC, lat_min) + sizeof(double),
              "a record's bounds lie in pairs");
#endif

/* Points of tavo_kernel_forward_tiles whose sure answers are looked up
 * together before they are interpolated: in a file of many grids the
 * bucket entries and records of a window ahead are asked for one sweep
 * before they are read, so that their misses overlap, and they are still
 * in the first-level cache when the kernel reads them. */
#define TAVO_KERNEL_TILE_WINDOW 32

/* Below this many records a handle's records and its index stay in the
 * processor's caches, and asking for them ahead only costs instructions. */
#define TAVO_KERNEL_FETCH_RECORDS 512

/* The sure answers of n points' top-level buckets (n at most
 * TAVO_KERNEL_TILE_WINDOW), before their sure tests: sure[i] =
 * ix->sure[bucket[i]], a record index or -1.  When ahead, the bucket
 * entries are asked for in one sweep and the lines of the records they
 * name that the kernels read (lattice, bounds, values pointer) in the
 * next: hints, which never fault. */
static inline void tavo_kernel_tile_sure(const TAVO_CHAIN_INDEX *ix, TAVO_BOOL ahead, int n,
                                         const int32_t *bucket, int32_t *sure) {
  if (ahead) {
    for (int i = 0; i < n; i++) __builtin_prefetch(ix->sure + bucket[i]);
  }
  for (int i = 0; i < n; i++) {
    sure[i] = ix->sure[bucket[i]];
    if (ahead && sure[i] >= 0) {
      const char *r = (const char *)(ix->recs + sure[i]);
      __builtin_prefetch(r + offsetof(TAVO_REC, nrows));
      __builtin_prefetch(r + offsetof(TAVO_REC, lon_inc));
      __builtin_prefetch(r + offsetof(TAVO_REC, shifts));
    }
  }
}

/* tavo_kernel_forward_recs, with each point for which line[k] is not NULL
 * (the search answered it, status 1, from a whole bucket whose grid has a
 * line: tavo_find_group) interpolated from that line alone, bit for bit as
 * from its record; a point outside the line's cell, and every point
 * without a line, as tavo_kernel_forward_recs takes it.  Defined in
 * lines.cpp. */
int tavo_kernel_forward_lines(TAVO_KERNEL_PATH path, const TAVO_HDR *hdr, double deg_factor, int n,
                              TAVO_COORD *coord, const TAVO_REC *const *rec, const int *status,
                              const TAVO_CELL_LINE *const *line, int *left);

/* tavo_kernel_shifts, with each point for which line[k] is not NULL taken
 * from that line as tavo_kernel_forward_lines takes it (n at most
 * TAVO_KERNEL_CHUNK).  Defined in lines.cpp. */
void tavo_kernel_shifts_lines(TAVO_KERNEL_PATH path, const TAVO_HDR *hdr, int n,
                              const TAVO_REC *const *rec, const int *status,
                              const TAVO_CELL_LINE *const *line, const double *lon,
                              const double *lat, double *lon_shift, double *lat_shift,
                              unsigned char *done);

/* The inverse of the vector paths, pass after pass over the points of a
 * chunk still going, packed at the front of these buffers: their
 * estimates (in one buffer, the pass's corrections going to the other),
 * their given points (degrees) and where they came from, with one slot
 * more, so that an odd count still makes whole pairs.  A pass is two
 * sweeps: the arithmetic (each path's own), which stores every point's
 * correction in next and what it found in found, with no branch on it, so
 * that the points' divisions overlap as the forward's do; then
 * tavo_kernel_settle, whose branches follow no pattern but stall no
 * division. */
typedef struct tavo_kernel_passes {
  TAVO_COORD buffers[2][TAVO_KERNEL_CHUNK + 1];
  TAVO_COORD given[TAVO_KERNEL_CHUNK + 1];
  TAVO_COORD *cur, *next;
  unsigned char found[TAVO_KERNEL_CHUNK + 1];
  int from[TAVO_KERNEL_CHUNK];
  int ngoing;
} TAVO_KERNEL_PASSES;

/* What a pass found for a point. */
enum { TAVO_KERNEL_HANDED_BACK = 0, TAVO_KERNEL_SOLVED = 1, TAVO_KERNEL_GOING = 2 };

/* The passes' start: every point going from its given point, or none when
 * no correction is allowed. */
static inline void tavo_kernel_start(TAVO_KERNEL_PASSES *ps, double deg_factor, int max_iterations,
                                     int n, const TAVO_COORD *coord, TAVO_COORD *est,
                                     int *iterations, unsigned char *ended) {
  ps->cur = ps->buffers[0];
  ps->next = ps->buffers[1];
  for (int i = 0; i < n; i++) {
    for (int c = 0; c < 2; c++) {
      ps->given[i][c] = deg_factor != 1.0 ? coord[i][c] * deg_factor : coord[i][c];
      est[i][c] = ps->cur[i][c] = ps->given[i][c];
    }
    iterations[i] = 0;
    ended[i] = 0;
    ps->from[i] = i;
  }
  ps->ngoing = max_iterations > 0 ? n : 0;
}

/* Before a pass's arithmetic: the slot after the last point repeats it. */
static inline void tavo_kernel_pad(TAVO_KERNEL_PASSES *ps) {
  for (int c = 0; c < 2; c++) {
    ps->cur[ps->ngoing][c] = ps->cur[ps->ngoing - 1][c];
    ps->given[ps->ngoing][c] = ps->given[ps->ngoing - 1][c];
  }
}

/* After it: a point solved or handed back leaves with its estimate, one
 * that has had max_iterations corrections leaves corrected, the others
 * stay packed with their corrections, which become the estimates. */
static inline void tavo_kernel_settle(TAVO_KERNEL_PASSES *ps, int max_iterations, TAVO_COORD *est,
                                      int *iterations, unsigned char *ended) {
  TAVO_COORD *cur = ps->cur, *next = ps->next;
  int kept = 0;
  for (int t = 0; t < ps->ngoing; t++) {
    const int i = ps->from[t];
    if (ps->found[t] != TAVO_KERNEL_GOING) {
      est[i][0] = cur[t][0];
      est[i][1] = cur[t][1];
      ended[i] = ps->found[t] == TAVO_KERNEL_SOLVED;
    } else if (++iterations[i] == max_iterations) {
      est[i][0] = next[t][0];
      est[i][1] = next[t][1];
    } else {
      if (kept != t) { /* nothing moves until a point has left */
        next[kept][0] = next[t][0];
        next[kept][1] = next[t][1];
        ps->given[kept][0] = ps->given[t][0];
        ps->given[kept][1] = ps->given[t][1];
        ps->from[kept] = i;
      }
      kept++;
    }
  }
  ps->cur = next;
  ps->next = cur;
  ps->ngoing = kept;
}

/* The paths themselves, with the same contract (kernel_sse2.cpp,
 * kernel_avx2.cpp, built on x86 only; kernel_wasm.cpp, built in
 * WebAssembly with 128-bit vectors only). */
int tavo_kernel_forward_sse2(const TAVO_KERNEL_GRID *g, double deg_factor, int n, TAVO_COORD *coord,
                             int *left);
int tavo_kernel_forward_avx2(const TAVO_KERNEL_GRID *g, double deg_factor, int n, TAVO_COORD *coord,
                             int *left);
int tavo_kernel_forward_soa_sse2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                 const double *lon, const double *lat, double *lon_out,
                                 double *lat_out, int *left);
int tavo_kernel_forward_soa_avx2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                 const double *lon, const double *lat, double *lon_out,
                                 double *lat_out, int *left);
int tavo_kernel_forward_image_sse2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                   TAVO_COORD *coord, int *left);
int tavo_kernel_forward_image_avx2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                   TAVO_COORD *coord, int *left);
void tavo_kernel_inverse_image_sse2(const TAVO_KERNEL_GRID *g, double deg_factor,
                                    int max_iterations, int n, const TAVO_COORD *coord,
                                    TAVO_COORD *est, int *iterations, unsigned char *ended);
void tavo_kernel_inverse_image_avx2(const TAVO_KERNEL_GRID *g, double deg_factor,
                                    int max_iterations, int n, const TAVO_COORD *coord,
                                    TAVO_COORD *est, int *iterations, unsigned char *ended);
void tavo_kernel_shifts_sse2(const TAVO_HDR *hdr, int n, const TAVO_REC *const *rec,
                             const int *status, const double *lon, const double *lat,
                             double *lon_shift, double *lat_shift, unsigned char *done);
void tavo_kernel_shifts_avx2(const TAVO_HDR *hdr, int n, const TAVO_REC *const *rec,
                             const int *status, const double *lon, const double *lat,
                             double *lon_shift, double *lat_shift, unsigned char *done);
void tavo_kernel_locate_sse2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                             const TAVO_COORD *coord, TAVO_COORD *point, int (*cell)[2],
                             TAVO_COORD *frac, unsigned char *on);
void tavo_kernel_locate_avx2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                             const TAVO_COORD *coord, TAVO_COORD *point, int (*cell)[2],
                             TAVO_COORD *frac, unsigned char *on);
void tavo_kernel_cells_sse2(double dat_conv, int n, const TAVO_CELL_NODES *cells, const int *which,
                            const TAVO_COORD *frac, TAVO_COORD *shift);
void tavo_kernel_cells_avx2(double dat_conv, int n, const TAVO_CELL_NODES *cells, const int *which,
                            const TAVO_COORD *frac, TAVO_COORD *shift);
int tavo_kernel_forward_recs_sse2(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord,
                                  const TAVO_REC *const *rec, const int *status, int *left);
int tavo_kernel_forward_recs_avx2(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord,
                                  const TAVO_REC *const *rec, const int *status, int *left);
int tavo_kernel_forward_tiles_sse2(const TAVO_HDR *hdr, const TAVO_CHAIN_INDEX *ix,
                                   double deg_factor, int n, TAVO_COORD *coord, int *left);
int tavo_kernel_forward_tiles_avx2(const TAVO_HDR *hdr, const TAVO_CHAIN_INDEX *ix,
                                   double deg_factor, int n, TAVO_COORD *coord, int *left);
void tavo_kernel_inverse_sse2(const TAVO_KERNEL_GRID *g, double deg_factor, int max_iterations,
                              int n, const TAVO_COORD *coord, TAVO_COORD *est, int *iterations,
                              unsigned char *ended);
void tavo_kernel_inverse_avx2(const TAVO_KERNEL_GRID *g, double deg_factor, int max_iterations,
                              int n, const TAVO_COORD *coord, TAVO_COORD *est, int *iterations,
                              unsigned char *ended);
int tavo_kernel_forward_wasm(const TAVO_KERNEL_GRID *g, double deg_factor, int n, TAVO_COORD *coord,
                             int *left);
void tavo_kernel_shifts_wasm(const TAVO_HDR *hdr, int n, const TAVO_REC *const *rec,
                             const int *status, const double *lon, const double *lat,
                             double *lon_shift, double *lat_shift, unsigned char *done);
void tavo_kernel_inverse_wasm(const TAVO_KERNEL_GRID *g, double deg_factor, int max_iterations,
                              int n, const TAVO_COORD *coord, TAVO_COORD *est, int *iterations,
                              unsigned char *ended);

#endif /* TAVO_KERNEL_H */
