// kernel_sse2.cpp -- the common case a point per 128-bit vector: its
// longitude in lane 0, its latitude in lane 1, as a TAVO_COORD and a
// TAVO_SHIFT hold them, so that a point, a cell index and a node each load
// in one go.  Each lane takes the scalar steps of tavo_shift_in_memory and
// tavo_interpolate_cell in their order (kernel.h):
//
//   index    ((lon_max - lon) / lon_inc, (lat - lat_min) / lat_inc),
//            one division for both;
//   cell     truncated toward zero, as the int conversion does;
//   shift    b = ll - lr, c = ur - lr, d = (ul - ll) - (ur - lr),
//            ((b x + lr) + c y) + (d x) y, then (dat_conv * shift) / 3600;
//   result   (lon - shift_lon, lat + shift_lat): files count longitude
//            shifts positive west, and adding the negated shift is the
//            same subtraction.
//
// Every x86-64 processor has SSE2; the target attribute lets a 32-bit
// build carry this file too.

#include "search/kernel.h"

#ifdef TAVO_KERNEL_X86

#include <emmintrin.h>

#define TAVO_SSE2 __attribute__((target("sse2")))

namespace {

// The grid's constants, each as the pair that meets a point.
struct Lanes {
  __m128d hi, lo;  // the box: (east, north), (west, south)
  __m128d origin;  // (lon_max, lat_min)
  __m128d inc;     // (lon_inc, lat_inc)
  __m128d last;    // (ncols - 1, nrows - 1)
  __m128d conv, seconds, negate_lon, zero, magnitude, epsilon, factor;
  const float *shifts;  // two floats a node
  int64_t ncols;
  // Read on demand (kernel.h's image): the grid-shift records, a row's
  // bytes, and whether each float's bytes are reversed.
  const unsigned char *image;
  int64_t row_bytes;
  bool swap;
  bool scaled;
};

TAVO_SSE2 Lanes lanes_of(const TAVO_KERNEL_GRID *g, double deg_factor) {
  Lanes k;
  k.hi = _mm_setr_pd(g->east, g->north);
  k.lo = _mm_setr_pd(g->west, g->south);
  k.origin = _mm_setr_pd(g->lon_max, g->lat_min);
  k.inc = _mm_setr_pd(g->lon_inc, g->lat_inc);
  k.last = _mm_setr_pd(g->last_col, g->last_row);
  k.conv = _mm_set1_pd(g->dat_conv);
  k.seconds = _mm_set1_pd(3600.0);
  k.negate_lon = _mm_setr_pd(-0.0, 0.0);
  k.zero = _mm_setzero_pd();
  k.magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
  k.epsilon = _mm_set1_pd(TAVO_EPSILON);
  k.factor = _mm_set1_pd(deg_factor);
  k.shifts = reinterpret_cast<const float *>(g->shifts);
  k.ncols = g->ncols;
  k.image = g->image;
  k.row_bytes = g->row_bytes;
  k.swap = g->swap != 0;
  k.scaled = deg_factor != 1.0;
  return k;
}

// The signed shift (degrees) across a cell, from its south row s (lr, ll)
// and north row n (ur, ul) as stored, and the fractions (x, y).
TAVO_SSE2 __attribute__((always_inline)) inline __m128d across(const Lanes &k, __m128 s, __m128 n,
                                                               __m128d frac) {
  const __m128d lr = _mm_cvtps_pd(s), ll = _mm_cvtps_pd(_mm_movehl_ps(s, s));
  const __m128d ur = _mm_cvtps_pd(n), ul = _mm_cvtps_pd(_mm_movehl_ps(n, n));
  const __m128d x = _mm_unpacklo_pd(frac, frac), y = _mm_unpackhi_pd(frac, frac);
  const __m128d b = _mm_sub_pd(ll, lr);
  const __m128d c = _mm_sub_pd(ur, lr);
  const __m128d d = _mm_sub_pd(_mm_sub_pd(ul, ll), _mm_sub_pd(ur, lr));
  const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(b, x), lr), _mm_mul_pd(c, y)),
                                 _mm_mul_pd(_mm_mul_pd(d, x), y));
  const __m128d degrees = _mm_div_pd(_mm_mul_pd(k.conv, sum), k.seconds);
  return _mm_xor_pd(degrees, k.negate_lon);
}

// Where p lies in the lattice origin (lon_max, lat_min), inc, last
// (ncols - 1, nrows - 1): whether on the common path (in holds the lanes
// already known to be, and the cell must be whole), with its cell (icol,
// irow) and fractions.
TAVO_SSE2 __attribute__((always_inline)) inline bool locate(const Lanes &k, __m128d p, __m128d in,
                                                            __m128d origin, __m128d inc,
                                                            __m128d last, int64_t *icol,
                                                            int64_t *irow, __m128d *frac) {
  const __m128d from = _mm_move_sd(p, origin);  // (lon_max, lat)
  const __m128d to = _mm_move_sd(origin, p);    // (lon, lat_min)
  const __m128d idx = _mm_div_pd(_mm_sub_pd(from, to), inc);
  in = _mm_and_pd(in, _mm_and_pd(_mm_cmpge_pd(idx, k.zero), _mm_cmplt_pd(idx, last)));
  if (_mm_movemask_pd(in) != 3) return false;
  const __m128i cell = _mm_cvttpd_epi32(idx);
  *frac = _mm_sub_pd(idx, _mm_cvtepi32_pd(cell));
  *icol = _mm_cvtsi128_si32(cell);
  *irow = _mm_cvtsi128_si32(_mm_shuffle_epi32(cell, 1));
  return true;
}

// The signed shift (degrees) at p in the lattice origin, inc, last of the
// values shifts, such that p + *shift is its forward image; in holds the
// lanes already known to be on the common path.  False, *shift untouched
// and nothing read, off the common path.
TAVO_SSE2 __attribute__((always_inline)) inline bool cell_shift(const Lanes &k, __m128d p,
                                                                __m128d in, __m128d origin,
                                                                __m128d inc, __m128d last,
                                                                const float *shifts, int64_t ncols,
                                                                __m128d *shift) {
  int64_t icol, irow;
  __m128d frac;
  if (!locate(k, p, in, origin, inc, last, &icol, &irow, &frac)) return false;
  const float *south = shifts + 2 * (irow * ncols + icol);
  const __m128 s = _mm_loadu_ps(south);              // lr, ll
  const __m128 n = _mm_loadu_ps(south + 2 * ncols);  // ur, ul
  *shift = across(k, s, n, frac);
  return true;
}

// A row of a cell in the grid-shift records: its two nodes' pairs, as a
// row of the record's array holds them.  Each node's 8 bytes hold its
// latitude then its longitude shift: the two floats exchange, and when
// the file's byte order is not the host's each float's bytes reverse too
// (the 16-bit words of each node reversed, then the bytes of each word:
// tavo_cell_file_node's byte reversal of the 8).
TAVO_SSE2 __attribute__((always_inline)) inline __m128 image_row(const Lanes &k,
                                                                 const unsigned char *row) {
  const __m128i east = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row));
  const __m128i west = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + TAVO_GS_BYTES));
  __m128i two = _mm_unpacklo_epi64(east, west);
  if (k.swap) {
    two = _mm_shufflehi_epi16(_mm_shufflelo_epi16(two, _MM_SHUFFLE(0, 1, 2, 3)),
                              _MM_SHUFFLE(0, 1, 2, 3));
    two = _mm_or_si128(_mm_slli_epi16(two, 8), _mm_srli_epi16(two, 8));
  } else {
    two = _mm_shuffle_epi32(two, _MM_SHUFFLE(2, 3, 0, 1));
  }
  return _mm_castsi128_ps(two);
}

// shift_at for a point of the lone grid whose values are read from the
// grid-shift records.
TAVO_SSE2 __attribute__((always_inline)) inline bool image_shift(const Lanes &k, __m128d p,
                                                                 __m128d *shift) {
  const __m128d in = _mm_and_pd(_mm_cmple_pd(p, k.hi), _mm_cmpge_pd(p, k.lo));
  int64_t icol, irow;
  __m128d frac;
  if (!locate(k, p, in, k.origin, k.inc, k.last, &icol, &irow, &frac)) return false;
  const unsigned char *south = k.image + irow * k.row_bytes + TAVO_GS_BYTES * icol;
  *shift = across(k, image_row(k, south), image_row(k, south + k.row_bytes), frac);
  return true;
}

// The same at a point of the lone grid, which must also lie in its box.
TAVO_SSE2 __attribute__((always_inline)) inline bool shift_at(const Lanes &k, __m128d p,
                                                              __m128d *shift) {
  const __m128d in = _mm_and_pd(_mm_cmple_pd(p, k.hi), _mm_cmpge_pd(p, k.lo));
  return cell_shift(k, p, in, k.origin, k.inc, k.last, k.shifts, k.ncols, shift);
}

// The same at a point in the lattice of its own record r (of a file of
// many grids), which holds the point by the search.
TAVO_SSE2 __attribute__((always_inline)) inline bool rec_shift(const Lanes &k, __m128d p,
                                                               const TAVO_REC *r, __m128d *shift) {
  const __m128d all = _mm_cmpeq_pd(k.zero, k.zero);
  return cell_shift(k, p, all, _mm_setr_pd(r->lon_max, r->lat_min),
                    _mm_setr_pd(r->lon_inc, r->lat_inc), _mm_setr_pd(r->ncols - 1, r->nrows - 1),
                    reinterpret_cast<const float *>(r->shifts), r->ncols, shift);
}

// A point's cell for the interpolation a sweep later: its fractions
// across it, its south-east node and the offset (floats) of the node north
// of it; on false when the point is off the common path.
struct Cell {
  bool on;
  __m128d frac;
  const float *south;
  int64_t north;
};

// The cell of a point of a file of tiles, r the sure answer of its bucket:
// the point must also lie in r's sure part, the comparisons of
// tavo_surely_inside with the chain's pads (the point against (lon_min,
// lat_min) + pads and (lon_max, lat_max) - pads).
TAVO_SSE2 __attribute__((always_inline)) inline void tile_cell(const Lanes &k, __m128d pads,
                                                               __m128d p, const TAVO_REC *r,
                                                               Cell *c) {
  const __m128d lon = _mm_loadu_pd(&r->lon_min);  // lon_min, lon_max
  const __m128d lat = _mm_loadu_pd(&r->lat_min);  // lat_min, lat_max
  const __m128d lo = _mm_unpacklo_pd(lon, lat), hi = _mm_unpackhi_pd(lon, lat);
  const __m128d in =
      _mm_and_pd(_mm_cmpge_pd(p, _mm_add_pd(lo, pads)), _mm_cmple_pd(p, _mm_sub_pd(hi, pads)));
  int64_t icol, irow;
  c->on = locate(k, p, in, _mm_move_sd(lo, hi), _mm_setr_pd(r->lon_inc, r->lat_inc),
                 _mm_setr_pd(r->ncols - 1, r->nrows - 1), &icol, &irow, &c->frac);
  if (!c->on) return;
  c->south = reinterpret_cast<const float *>(r->shifts) + 2 * (irow * r->ncols + icol);
  c->north = 2 * static_cast<int64_t>(r->ncols);
}

// The bucket of a point (degrees) in ix, as tavo_index_bucket finds it:
// (v - origin) * scale, below 0 (or NaN) the first bucket, beyond the last
// the last (max returns its second operand for a NaN), then truncated.
TAVO_SSE2 __attribute__((always_inline)) inline int32_t bucket_of(const TAVO_CHAIN_INDEX *ix,
                                                                  __m128d p, __m128d origin,
                                                                  __m128d scale, __m128d top) {
  __m128d cell = _mm_mul_pd(_mm_sub_pd(p, origin), scale);
  cell = _mm_min_pd(_mm_max_pd(cell, _mm_setzero_pd()), top);
  const __m128i at = _mm_cvttpd_epi32(cell);  // column, row
  return _mm_cvtsi128_si32(_mm_shuffle_epi32(at, 1)) * ix->nx + _mm_cvtsi128_si32(at);
}

// The shift at a point of the lone grid, from its array or (Image) its
// grid-shift records.
template <bool Image>
TAVO_SSE2 __attribute__((always_inline)) inline bool lone_shift(const Lanes &k, __m128d p,
                                                                __m128d *shift) {
  if constexpr (Image) return image_shift(k, p, shift);
  return shift_at(k, p, shift);
}

TAVO_SSE2 inline __m128d load_degrees(const Lanes &k, const TAVO_COORD &c) {
  const __m128d p = _mm_loadu_pd(c);
  return k.scaled ? _mm_mul_pd(p, k.factor) : p;
}

TAVO_SSE2 inline void store_from_degrees(const Lanes &k, __m128d p, TAVO_COORD &c) {
  _mm_storeu_pd(c, k.scaled ? _mm_div_pd(p, k.factor) : p);
}

}  // namespace

namespace {

template <bool Image>
TAVO_SSE2 int forward_loop(const TAVO_KERNEL_GRID *g, double deg_factor, int n, TAVO_COORD *coord,
                           int *left) {
  const Lanes k = lanes_of(g, deg_factor);
  int nleft = 0;
  for (int i = 0; i < n; i++) {
    const __m128d p = load_degrees(k, coord[i]);
    __m128d shift;
    if (lone_shift<Image>(k, p, &shift)) store_from_degrees(k, _mm_add_pd(p, shift), coord[i]);
    else left[nleft++] = i;
  }
  return nleft;
}

template <bool Image>
TAVO_SSE2 void inverse_loop(const TAVO_KERNEL_GRID *g, double deg_factor, int max_iterations, int n,
                            const TAVO_COORD *coord, TAVO_COORD *est, int *iterations,
                            unsigned char *ended) {
  const Lanes k = lanes_of(g, deg_factor);
  TAVO_KERNEL_PASSES ps;
  tavo_kernel_start(&ps, deg_factor, max_iterations, n, coord, est, iterations, ended);
  while (ps.ngoing > 0) {
    for (int t = 0; t < ps.ngoing; t++) {
      const __m128d p = _mm_loadu_pd(ps.cur[t]);
      __m128d shift = k.zero;
      const int on = lone_shift<Image>(k, p, &shift) ? 1 : 0;
      const __m128d delta = _mm_sub_pd(_mm_add_pd(p, shift), _mm_loadu_pd(ps.given[t]));
      const int small =
          _mm_movemask_pd(_mm_cmple_pd(_mm_and_pd(delta, k.magnitude), k.epsilon)) == 3;
      _mm_storeu_pd(ps.next[t], _mm_sub_pd(p, delta));
      ps.found[t] = static_cast<unsigned char>(on * (TAVO_KERNEL_GOING - small));
    }
    tavo_kernel_settle(&ps, max_iterations, est, iterations, ended);
  }
}

}  // namespace

TAVO_SSE2 int tavo_kernel_forward_sse2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                       TAVO_COORD *coord, int *left) {
  return forward_loop<false>(g, deg_factor, n, coord, left);
}

TAVO_SSE2 int tavo_kernel_forward_image_sse2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                             TAVO_COORD *coord, int *left) {
  return forward_loop<true>(g, deg_factor, n, coord, left);
}

// Two points of separate arrays a step: their longitudes and latitudes
// made into each point's pair, moved as the interleaved kernel moves it,
// and unmade again into the outputs.
TAVO_SSE2 int tavo_kernel_forward_soa_sse2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                           const double *lon, const double *lat, double *lon_out,
                                           double *lat_out, int *left) {
  const Lanes k = lanes_of(g, deg_factor);
  int nleft = 0;
  int i = 0;
  for (; i + 1 < n; i += 2) {
    const __m128d x = _mm_loadu_pd(lon + i), y = _mm_loadu_pd(lat + i);
    const __m128d p = _mm_unpacklo_pd(x, y), q = _mm_unpackhi_pd(x, y);
    const __m128d pd = k.scaled ? _mm_mul_pd(p, k.factor) : p;
    const __m128d qd = k.scaled ? _mm_mul_pd(q, k.factor) : q;
    __m128d ps = k.zero, qs = k.zero;
    const bool p_on = shift_at(k, pd, &ps), q_on = shift_at(k, qd, &qs);
    __m128d a = _mm_add_pd(pd, ps), b = _mm_add_pd(qd, qs);
    if (k.scaled) {
      a = _mm_div_pd(a, k.factor);
      b = _mm_div_pd(b, k.factor);
    }
    if (p_on && q_on) {
      _mm_storeu_pd(lon_out + i, _mm_unpacklo_pd(a, b));
      _mm_storeu_pd(lat_out + i, _mm_unpackhi_pd(a, b));
      continue;
    }
    if (p_on) {
      _mm_storel_pd(lon_out + i, a);
      _mm_storeh_pd(lat_out + i, a);
    } else {
      left[nleft++] = i;
    }
    if (q_on) {
      _mm_storel_pd(lon_out + i + 1, b);
      _mm_storeh_pd(lat_out + i + 1, b);
    } else {
      left[nleft++] = i + 1;
    }
  }
  if (i < n) {  // the last point alone
    const __m128d p = _mm_setr_pd(lon[i], lat[i]);
    const __m128d pd = k.scaled ? _mm_mul_pd(p, k.factor) : p;
    __m128d shift;
    if (shift_at(k, pd, &shift)) {
      __m128d a = _mm_add_pd(pd, shift);
      if (k.scaled) a = _mm_div_pd(a, k.factor);
      _mm_storel_pd(lon_out + i, a);
      _mm_storeh_pd(lat_out + i, a);
    } else {
      left[nleft++] = i;
    }
  }
  return nleft;
}

TAVO_SSE2 void tavo_kernel_inverse_sse2(const TAVO_KERNEL_GRID *g, double deg_factor,
                                        int max_iterations, int n, const TAVO_COORD *coord,
                                        TAVO_COORD *est, int *iterations, unsigned char *ended) {
  inverse_loop<false>(g, deg_factor, max_iterations, n, coord, est, iterations, ended);
}

TAVO_SSE2 void tavo_kernel_inverse_image_sse2(const TAVO_KERNEL_GRID *g, double deg_factor,
                                              int max_iterations, int n, const TAVO_COORD *coord,
                                              TAVO_COORD *est, int *iterations,
                                              unsigned char *ended) {
  inverse_loop<true>(g, deg_factor, max_iterations, n, coord, est, iterations, ended);
}

TAVO_SSE2 void tavo_kernel_shifts_sse2(const TAVO_HDR *hdr, int n, const TAVO_REC *const *rec,
                                       const int *status, const double *lon, const double *lat,
                                       double *lon_shift, double *lat_shift, unsigned char *done) {
  TAVO_KERNEL_GRID none = {};
  none.dat_conv = hdr->dat_conv;
  const Lanes k = lanes_of(&none, 1.0);
  for (int t = 0; t < n; t++) {
    done[t] = 0;
    const TAVO_REC *r = rec[t];
    if (!tavo_kernel_takes(r, status[t])) continue;
    __m128d shift;
    if (!rec_shift(k, _mm_setr_pd(lon[t], lat[t]), r, &shift)) continue;
    _mm_storel_pd(&lon_shift[t], shift);
    _mm_storeh_pd(&lat_shift[t], shift);
    done[t] = 1;
  }
}

TAVO_SSE2 void tavo_kernel_locate_sse2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                       const TAVO_COORD *coord, TAVO_COORD *point, int (*cell)[2],
                                       TAVO_COORD *frac, unsigned char *on) {
  const Lanes k = lanes_of(g, deg_factor);
  for (int i = 0; i < n; i++) {
    const __m128d p = load_degrees(k, coord[i]);
    __m128d in = _mm_and_pd(_mm_cmple_pd(p, k.hi), _mm_cmpge_pd(p, k.lo));
    const __m128d from = _mm_move_sd(p, k.origin);  // (lon_max, lat)
    const __m128d to = _mm_move_sd(k.origin, p);    // (lon, lat_min)
    const __m128d idx = _mm_div_pd(_mm_sub_pd(from, to), k.inc);
    in = _mm_and_pd(in, _mm_and_pd(_mm_cmpge_pd(idx, k.zero), _mm_cmplt_pd(idx, k.last)));
    const __m128i c = _mm_cvttpd_epi32(idx);
    _mm_storeu_pd(point[i], p);
    _mm_storeu_pd(frac[i], _mm_sub_pd(idx, _mm_cvtepi32_pd(c)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cell[i]), c);
    on[i] = _mm_movemask_pd(in) == 3;
  }
}

TAVO_SSE2 void tavo_kernel_cells_sse2(double dat_conv, int n, const TAVO_CELL_NODES *cells,
                                      const int *which, const TAVO_COORD *frac, TAVO_COORD *shift) {
  TAVO_KERNEL_GRID none = {};
  none.dat_conv = dat_conv;
  const Lanes k = lanes_of(&none, 1.0);
  for (int t = 0; t < n; t++) {
    const float *c = &cells[which[t]].corner[0].value[0];
    _mm_storeu_pd(shift[t], across(k, _mm_loadu_ps(c), _mm_loadu_ps(c + 4), _mm_loadu_pd(frac[t])));
  }
}

TAVO_SSE2 int tavo_kernel_forward_recs_sse2(const TAVO_HDR *hdr, double deg_factor, int n,
                                            TAVO_COORD *coord, const TAVO_REC *const *rec,
                                            const int *status, int *left) {
  TAVO_KERNEL_GRID none = {};
  none.dat_conv = hdr->dat_conv;
  const Lanes k = lanes_of(&none, deg_factor);
  int nleft = 0;
  for (int t = 0; t < n; t++) {
    const TAVO_REC *r = rec[t];
    __m128d shift;
    const __m128d p = load_degrees(k, coord[t]);
    if (tavo_kernel_takes(r, status[t]) && rec_shift(k, p, r, &shift))
      store_from_degrees(k, _mm_add_pd(p, shift), coord[t]);
    else left[nleft++] = t;
  }
  return nleft;
}

TAVO_SSE2 int tavo_kernel_forward_tiles_sse2(const TAVO_HDR *hdr, const TAVO_CHAIN_INDEX *ix,
                                             double deg_factor, int n, TAVO_COORD *coord,
                                             int *left) {
  TAVO_KERNEL_GRID none = {};
  none.dat_conv = hdr->dat_conv;
  const Lanes k = lanes_of(&none, deg_factor);
  const __m128d pads = _mm_setr_pd(ix->lon_pad, ix->lat_pad);
  const bool ahead = hdr->num_recs >= TAVO_KERNEL_FETCH_RECORDS;
  const __m128d origin = _mm_setr_pd(ix->west, ix->south);
  const __m128d scale = _mm_setr_pd(ix->lon_scale, ix->lat_scale);
  const __m128d top = _mm_setr_pd(ix->nx - 1, ix->ny - 1);
  int32_t bucket[TAVO_KERNEL_TILE_WINDOW], sure[TAVO_KERNEL_TILE_WINDOW];
  Cell cells[TAVO_KERNEL_TILE_WINDOW];
  int nleft = 0;
  for (int first = 0, m; first < n; first += m) {
    m = n - first < TAVO_KERNEL_TILE_WINDOW ? n - first : TAVO_KERNEL_TILE_WINDOW;
    for (int j = 0; j < m; j++)
      bucket[j] = bucket_of(ix, load_degrees(k, coord[first + j]), origin, scale, top);
    tavo_kernel_tile_sure(ix, ahead, m, bucket, sure);
    // Each point's cell, then a sweep later its interpolation, as the AVX2
    // path does, the values of a file of many grids asked for in between.
    for (int j = 0; j < m; j++) {
      const TAVO_REC *r = sure[j] >= 0 ? ix->recs + sure[j] : nullptr;
      cells[j].on = false;
      if (r != nullptr && r->shifts != nullptr)
        tile_cell(k, pads, load_degrees(k, coord[first + j]), r, &cells[j]);
      if (ahead && cells[j].on) {
        __builtin_prefetch(cells[j].south);
        __builtin_prefetch(cells[j].south + cells[j].north + 3);
      }
    }
    for (int j = 0; j < m; j++) {
      const int t = first + j;
      const Cell &c = cells[j];
      if (!c.on) {
        left[nleft++] = t;
        continue;
      }
      const __m128d p = load_degrees(k, coord[t]);
      const __m128d shift =
          across(k, _mm_loadu_ps(c.south), _mm_loadu_ps(c.south + c.north), c.frac);
      store_from_degrees(k, _mm_add_pd(p, shift), coord[t]);
    }
  }
  return nleft;
}

#endif  // TAVO_KERNEL_X86
