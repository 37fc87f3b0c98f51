// kernel_wasm.cpp -- the common case in WebAssembly's 128-bit vectors
// (SIMD128): the cell index of two points a vector, their longitudes in
// one and their latitudes in the other, then each point's interpolation
// with its longitude and latitude side by side, as a TAVO_COORD and a
// TAVO_SHIFT hold them (as kernel_sse2.cpp does it).  Each lane takes the
// scalar steps of tavo_shift_in_memory and tavo_interpolate_cell in their
// order (kernel.h); every operation used here rounds as its scalar
// counterpart does:
//
//   f64x2 add, sub, mul, div   IEEE operations lane by lane, never fused
//                              (WebAssembly's fixed-width vectors have no
//                              multiply-add, and contraction is off);
//   f64x2.trunc                toward zero, as the int conversion, for the
//                              indices in [0, ncols - 1) that reach it (and
//                              a zero added, as the conversion back gives
//                              +0 for -0);
//   f64x2.promote_low_f32x4    exact, as float to double.
//
// Chosen when the module is compiled with -msimd128 (__wasm_simd128__):
// WebAssembly has no run-time test of the instruction set, and an engine
// without 128-bit vectors refuses the whole module.

#include "search/kernel.h"

#ifdef TAVO_KERNEL_WASM

#include <wasm_simd128.h>

// The entry points stay out of line: inlined into the transform's loops,
// which the package builds for size, they would be built for size too.
#define TAVO_KERNEL_ENTRY __attribute__((noinline))

namespace {

// A value the compiler cannot see through.  The engine builds a vector
// constant afresh at each use, inside loops too; the grid's constants
// made opaque stay in registers instead.
inline v128_t opaque(v128_t v) {
  __asm__("" : "+r"(v));
  return v;
}

// Lane masks that the compiler takes as plain vectors: the and of its own
// lane booleans it would widen again, lane by lane, before each use.
inline v128_t le(v128_t a, v128_t b) { return opaque(wasm_f64x2_le(a, b)); }
inline v128_t lt(v128_t a, v128_t b) { return opaque(wasm_f64x2_lt(a, b)); }

// The grid's constants: for two points side by side, (lon0, lon1) and
// (lat0, lat1), each as a pair of one value; for a point alone, its
// longitude and latitude, as the pairs that meet (lon, lat).
struct Lanes {
  v128_t east, west, south, north;  // the box
  v128_t lon_max, lat_min, lon_inc, lat_inc, last_col, last_row;
  v128_t hi, lo, origin, inc, last;  // (east, north), (west, south), ...
  v128_t zero, magic, ncols_f;
  // (-dat_conv, dat_conv): the longitude shift's sign turned in the
  // product, which rounds as the negation of the unsigned one
  v128_t conv, seconds, magnitude, epsilon, factor;
  const float *shifts;  // two floats a node
  size_t ncols;
  bool scaled;
};

Lanes lanes_of(const TAVO_KERNEL_GRID *g, double deg_factor) {
  Lanes k;
  k.east = wasm_f64x2_splat(g->east);
  k.west = wasm_f64x2_splat(g->west);
  k.south = wasm_f64x2_splat(g->south);
  k.north = wasm_f64x2_splat(g->north);
  k.lon_max = wasm_f64x2_splat(g->lon_max);
  k.lat_min = wasm_f64x2_splat(g->lat_min);
  k.lon_inc = wasm_f64x2_splat(g->lon_inc);
  k.lat_inc = wasm_f64x2_splat(g->lat_inc);
  k.last_col = wasm_f64x2_splat(g->last_col);
  k.last_row = wasm_f64x2_splat(g->last_row);
  k.hi = wasm_f64x2_make(g->east, g->north);
  k.lo = wasm_f64x2_make(g->west, g->south);
  k.origin = wasm_f64x2_make(g->lon_max, g->lat_min);
  k.inc = wasm_f64x2_make(g->lon_inc, g->lat_inc);
  k.last = wasm_f64x2_make(g->last_col, g->last_row);
  k.zero = opaque(wasm_f64x2_splat(0.0));
  k.magic = opaque(wasm_f64x2_splat(4503599627370496.0));  // 2^52
  k.ncols_f = wasm_f64x2_splat(static_cast<double>(g->ncols));
  k.conv = wasm_f64x2_make(-g->dat_conv, g->dat_conv);
  k.seconds = opaque(wasm_f64x2_splat(3600.0));
  k.magnitude = opaque(wasm_i64x2_splat(0x7fffffffffffffffLL));
  k.epsilon = opaque(wasm_f64x2_splat(TAVO_EPSILON));
  k.factor = wasm_f64x2_splat(deg_factor);
  k.shifts = reinterpret_cast<const float *>(g->shifts);
  k.ncols = static_cast<size_t>(g->ncols);
  k.scaled = deg_factor != 1.0;
  return k;
}

// An index in [0, 2^31) truncated toward zero, as the int conversion and
// back gives it: -0 becomes +0, so that the fraction of an index of -0 is
// -0 - +0 = -0, as the scalar code's.
inline v128_t whole(const Lanes &k, v128_t index) {
  return wasm_f64x2_add(wasm_f64x2_trunc(index), k.zero);
}

// The bilinear steps of one point, (lon, lat) lanes: x and y its cell
// fractions in both lanes, south its cell's first node.
__attribute__((always_inline)) inline v128_t interpolate(const Lanes &k, const float *south,
                                                         size_t ncols, v128_t x, v128_t y) {
  const v128_t s = wasm_v128_load(south);              // lr, ll
  const v128_t n = wasm_v128_load(south + 2 * ncols);  // ur, ul
  const v128_t lr = wasm_f64x2_promote_low_f32x4(s);
  const v128_t ll = wasm_f64x2_promote_low_f32x4(wasm_i64x2_shuffle(s, s, 1, 1));
  const v128_t ur = wasm_f64x2_promote_low_f32x4(n);
  const v128_t ul = wasm_f64x2_promote_low_f32x4(wasm_i64x2_shuffle(n, n, 1, 1));
  const v128_t b = wasm_f64x2_sub(ll, lr);
  const v128_t c = wasm_f64x2_sub(ur, lr);
  const v128_t d = wasm_f64x2_sub(wasm_f64x2_sub(ul, ll), wasm_f64x2_sub(ur, lr));
  const v128_t sum =
      wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_mul(b, x), lr), wasm_f64x2_mul(c, y)),
                     wasm_f64x2_mul(wasm_f64x2_mul(d, x), y));
  return wasm_f64x2_div(wasm_f64x2_mul(k.conv, sum), k.seconds);
}

// The first step for two points of the lone grid, p0 and p1 ((lon, lat)
// each): which of them are on the common path (bit 0 the first, bit 1 the
// second), and for each its cell fractions, written to x[0..1] and
// y[0..1], and its cell's first node, irow * ncols + icol, written to the
// low 32 bits of node[0..1].  The index runs two points a vector, their
// longitudes in one, their latitudes in the other.  For a point off the
// path all three mean nothing.
//
// The node is an integer below 2^31, which the doubles hold exactly; 2^52
// added to it puts it in the low 32 bits of the sum's pattern.
__attribute__((always_inline)) inline int pair_cells(const Lanes &k, v128_t p0, v128_t p1,
                                                     double *x, double *y, uint64_t *node) {
  const v128_t lon = wasm_i64x2_shuffle(p0, p1, 0, 2), lat = wasm_i64x2_shuffle(p0, p1, 1, 3);
  const v128_t xi = wasm_f64x2_div(wasm_f64x2_sub(k.lon_max, lon), k.lon_inc);
  const v128_t yi = wasm_f64x2_div(wasm_f64x2_sub(lat, k.lat_min), k.lat_inc);
  const v128_t in = wasm_v128_and(wasm_v128_and(wasm_v128_and(le(lon, k.east), le(k.west, lon)),
                                                wasm_v128_and(le(k.south, lat), le(lat, k.north))),
                                  wasm_v128_and(wasm_v128_and(le(k.zero, xi), lt(xi, k.last_col)),
                                                wasm_v128_and(le(k.zero, yi), lt(yi, k.last_row))));
  const v128_t col = whole(k, xi), row = whole(k, yi);
  wasm_v128_store(x, wasm_f64x2_sub(xi, col));
  wasm_v128_store(y, wasm_f64x2_sub(yi, row));
  wasm_v128_store(node,
                  wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_mul(row, k.ncols_f), col), k.magic));
  return static_cast<int>(wasm_i64x2_bitmask(in));
}

// The second step for a point: its signed shift (degrees) from the
// fractions of the first, in the cell whose first node is at, such that
// p + shift is its forward image.
__attribute__((always_inline)) inline v128_t shift_of(const Lanes &k, const double *x,
                                                      const double *y, size_t at) {
  return interpolate(k, k.shifts + 2 * at, k.ncols, wasm_v128_load64_splat(x),
                     wasm_v128_load64_splat(y));
}

// The node that the first step wrote.
inline size_t node_at(const uint64_t *node) { return static_cast<uint32_t>(*node); }

// The signed shift at p, a point alone, in the lattice origin (lon_max,
// lat_min), inc, last (ncols - 1, nrows - 1) of the values shifts; in
// holds the lanes already known to be on the common path, and the cell
// must be whole.  False, *shift untouched and nothing read, off the
// common path.
__attribute__((always_inline)) inline bool cell_shift(const Lanes &k, v128_t p, v128_t in,
                                                      v128_t origin, v128_t inc, v128_t last,
                                                      const float *shifts, size_t ncols,
                                                      v128_t *shift) {
  const v128_t from = wasm_i64x2_shuffle(origin, p, 0, 3);  // (lon_max, lat)
  const v128_t to = wasm_i64x2_shuffle(p, origin, 0, 3);    // (lon, lat_min)
  const v128_t idx = wasm_f64x2_div(wasm_f64x2_sub(from, to), inc);
  in = wasm_v128_and(in, wasm_v128_and(wasm_f64x2_ge(idx, k.zero), wasm_f64x2_lt(idx, last)));
  if (wasm_i64x2_bitmask(in) != 3) return false;
  const v128_t cell = whole(k, idx);
  const v128_t frac = wasm_f64x2_sub(idx, cell);
  const v128_t at = wasm_f64x2_add(cell, k.magic);
  const size_t icol = static_cast<uint32_t>(wasm_i32x4_extract_lane(at, 0));
  const size_t irow = static_cast<uint32_t>(wasm_i32x4_extract_lane(at, 2));
  *shift = interpolate(k, shifts + 2 * (irow * ncols + icol), ncols,
                       wasm_i64x2_shuffle(frac, frac, 0, 0), wasm_i64x2_shuffle(frac, frac, 1, 1));
  return true;
}

inline v128_t load_degrees(const Lanes &k, const TAVO_COORD &c) {
  const v128_t p = wasm_v128_load(c);
  return k.scaled ? wasm_f64x2_mul(p, k.factor) : p;
}

inline void store_from_degrees(const Lanes &k, v128_t p, TAVO_COORD &c) {
  wasm_v128_store(c, k.scaled ? wasm_f64x2_div(p, k.factor) : p);
}

// The second sweep of the forward when every point of the chunk is on the
// common path.  Points in degrees take a loop of their own: with the
// choice of factor inside one loop, the compiler multiplied and divided
// every point by a factor of 1.0, and the division waits on the divider,
// which bounds the forward.
template <bool SCALED>
void shift_all(const Lanes &k, int n, TAVO_COORD *coord, const double *x, const double *y,
               const uint64_t *node) {
  for (int i = 0; i < n; i++) {
    v128_t p = wasm_v128_load(coord[i]);
    if (SCALED) p = wasm_f64x2_mul(p, k.factor);
    v128_t q = wasm_f64x2_add(p, shift_of(k, &x[i], &y[i], node_at(&node[i])));
    if (SCALED) q = wasm_f64x2_div(q, k.factor);
    wasm_v128_store(coord[i], q);
  }
}

}  // namespace

// The forward in two sweeps: the cells of all the points, two a vector,
// then the interpolation of those on the common path.  A point's nodes are
// read once its cell is known, and the cells of a chunk do not wait on
// each other's reads, so the processor overlaps them.
TAVO_KERNEL_ENTRY int tavo_kernel_forward_wasm(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                               TAVO_COORD *coord, int *left) {
  const Lanes k = lanes_of(g, deg_factor);
  double x[TAVO_KERNEL_CHUNK + 1], y[TAVO_KERNEL_CHUNK + 1];
  uint64_t node[TAVO_KERNEL_CHUNK + 1];
  // Which points are on the path, two bits a pair; all 3 when every
  // point is, as nearly always: then no list is needed.
  unsigned char on[TAVO_KERNEL_CHUNK / 2 + 1];
  int all = 3;
  int i = 0;
  for (; i + 1 < n; i += 2) {
    const int bits = pair_cells(k, load_degrees(k, coord[i]), load_degrees(k, coord[i + 1]), &x[i],
                                &y[i], &node[i]);
    on[i / 2] = static_cast<unsigned char>(bits);
    all &= bits;
  }
  if (i < n) {  // the last point alone, twice
    const v128_t p = load_degrees(k, coord[i]);
    const int bits = pair_cells(k, p, p, &x[i], &y[i], &node[i]);
    on[i / 2] = static_cast<unsigned char>(bits);
    all &= bits;
  }
  if (all == 3) {
    if (k.scaled) shift_all<true>(k, n, coord, x, y, node);
    else shift_all<false>(k, n, coord, x, y, node);
    return 0;
  }
  int nleft = 0;
  for (int i = 0; i < n; i++) {
    if ((on[i / 2] >> (i & 1)) & 1) {
      const v128_t p = load_degrees(k, coord[i]);
      store_from_degrees(k, wasm_f64x2_add(p, shift_of(k, &x[i], &y[i], node_at(&node[i]))),
                         coord[i]);
    } else {
      left[nleft++] = i;
    }
  }
  return nleft;
}

// Each pass in the same two sweeps, over every point still going: a point
// off the common path takes the first node in place of its own, and what
// it found says so.
TAVO_KERNEL_ENTRY void tavo_kernel_inverse_wasm(const TAVO_KERNEL_GRID *g, double deg_factor,
                                                int max_iterations, int n, const TAVO_COORD *coord,
                                                TAVO_COORD *est, int *iterations,
                                                unsigned char *ended) {
  const Lanes k = lanes_of(g, deg_factor);
  TAVO_KERNEL_PASSES ps;
  double x[TAVO_KERNEL_CHUNK + 1], y[TAVO_KERNEL_CHUNK + 1];
  uint64_t node[TAVO_KERNEL_CHUNK + 1];
  tavo_kernel_start(&ps, deg_factor, max_iterations, n, coord, est, iterations, ended);
  while (ps.ngoing > 0) {
    tavo_kernel_pad(&ps);
    for (int t = 0; t < ps.ngoing; t += 2) {
      const int on = pair_cells(k, wasm_v128_load(ps.cur[t]), wasm_v128_load(ps.cur[t + 1]), &x[t],
                                &y[t], &node[t]);
      ps.found[t] = static_cast<unsigned char>(on & 1);
      ps.found[t + 1] = static_cast<unsigned char>(on >> 1);
    }
    for (int t = 0; t < ps.ngoing; t++) {
      const v128_t p = wasm_v128_load(ps.cur[t]);
      const size_t at = ps.found[t] != 0 ? node_at(&node[t]) : 0;
      const v128_t delta = wasm_f64x2_sub(wasm_f64x2_add(p, shift_of(k, &x[t], &y[t], at)),
                                          wasm_v128_load(ps.given[t]));
      const int small =
          wasm_i64x2_bitmask(wasm_f64x2_le(wasm_v128_and(delta, k.magnitude), k.epsilon)) == 3;
      wasm_v128_store(ps.next[t], wasm_f64x2_sub(p, delta));
      ps.found[t] = static_cast<unsigned char>(ps.found[t] * (TAVO_KERNEL_GOING - small));
    }
    tavo_kernel_settle(&ps, max_iterations, est, iterations, ended);
  }
}

TAVO_KERNEL_ENTRY void tavo_kernel_shifts_wasm(const TAVO_HDR *hdr, int n,
                                               const TAVO_REC *const *rec, const int *status,
                                               const double *lon, const double *lat,
                                               double *lon_shift, double *lat_shift,
                                               unsigned char *done) {
  TAVO_KERNEL_GRID none = {};
  none.dat_conv = hdr->dat_conv;
  const Lanes k = lanes_of(&none, 1.0);
  const v128_t all = wasm_i64x2_splat(-1);
  for (int t = 0; t < n; t++) {
    done[t] = 0;
    const TAVO_REC *r = rec[t];
    if (!tavo_kernel_takes(r, status[t])) continue;
    v128_t shift;
    if (!cell_shift(
            k, wasm_f64x2_make(lon[t], lat[t]), all, wasm_f64x2_make(r->lon_max, r->lat_min),
            wasm_f64x2_make(r->lon_inc, r->lat_inc), wasm_f64x2_make(r->ncols - 1, r->nrows - 1),
            reinterpret_cast<const float *>(r->shifts), static_cast<size_t>(r->ncols), &shift))
      continue;
    lon_shift[t] = wasm_f64x2_extract_lane(shift, 0);
    lat_shift[t] = wasm_f64x2_extract_lane(shift, 1);
    done[t] = 1;
  }
}

#endif  // TAVO_KERNEL_WASM
