// kernel_avx2.cpp -- the common case two points per 256-bit vector:
// (lon, lat) of one point in lanes 0-1, of the next in lanes 2-3, so that
// two neighbouring TAVO_COORDs load as one vector.  The steps and their
// order are those of kernel_sse2.cpp, lane for lane; no fused multiply-add
// is used (the build forbids contraction, and no FMA intrinsic is called).
//
// Compiled for AVX2 by the target attribute alone, so that the rest of the
// library stays portable; kernel.cpp calls in here only when the processor
// has AVX2.

#include "search/kernel.h"

#ifdef TAVO_KERNEL_X86

#include <immintrin.h>

#define TAVO_AVX2 __attribute__((target("avx2")))

namespace {

// The grid's constants, each as the vector that meets two points.
struct Lanes {
  __m256d hi, lo;  // the box: (east, north) twice, (west, south) twice
  __m256d origin;  // (lon_max, lat_min) twice
  __m256d inc;     // (lon_inc, lat_inc) twice
  __m256d last;    // (ncols - 1, nrows - 1) twice
  __m256d conv, seconds, negate_lon, zero, magnitude, epsilon, factor;
  const float *shifts;  // two floats a node
  int64_t ncols;
  // Read on demand (kernel.h's image): the grid-shift records, a row's
  // bytes, where a lane off the path reads, and the byte shuffle that
  // turns a node's 8 bytes into its pair (tavo_cell_file_node's).
  const unsigned char *image;
  int64_t row_bytes, spare;
  __m128i order;
  bool scaled;
};

TAVO_AVX2 Lanes lanes_of(const TAVO_KERNEL_GRID *g, double deg_factor) {
  Lanes k;
  k.hi = _mm256_setr_pd(g->east, g->north, g->east, g->north);
  k.lo = _mm256_setr_pd(g->west, g->south, g->west, g->south);
  k.origin = _mm256_setr_pd(g->lon_max, g->lat_min, g->lon_max, g->lat_min);
  k.inc = _mm256_setr_pd(g->lon_inc, g->lat_inc, g->lon_inc, g->lat_inc);
  k.last = _mm256_setr_pd(g->last_col, g->last_row, g->last_col, g->last_row);
  k.conv = _mm256_set1_pd(g->dat_conv);
  k.seconds = _mm256_set1_pd(3600.0);
  k.negate_lon = _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0);
  k.zero = _mm256_setzero_pd();
  k.magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  k.epsilon = _mm256_set1_pd(TAVO_EPSILON);
  k.factor = _mm256_set1_pd(deg_factor);
  k.shifts = reinterpret_cast<const float *>(g->shifts);
  k.ncols = g->ncols;
  k.image = g->image;
  k.row_bytes = g->row_bytes;
  k.spare = g->image_spare;
  // Both nodes of a row: latitude then longitude as stored, each float
  // reversed too when the file's byte order is not the host's.
  k.order = g->swap ? _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8)
                    : _mm_setr_epi8(4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
  k.scaled = deg_factor != 1.0;
  return k;
}

// Which of the two points are on the common path: bit 0 the first, bit 1
// the second.
constexpr int FIRST = 1, SECOND = 2, BOTH = 3;

// The signed shifts (degrees) across the cells of two points, from their
// south rows s0, s1 (lr, ll) and north rows n0, n1 (ur, ul), each pair of
// nodes as stored, and their fractions (x, y of the first point, x, y of
// the second).
TAVO_AVX2 __attribute__((always_inline)) inline __m256d across(const Lanes &k, __m128d s0,
                                                               __m128d s1, __m128d n0, __m128d n1,
                                                               __m256d frac) {
  const __m256d lr = _mm256_cvtps_pd(_mm_castpd_ps(_mm_unpacklo_pd(s0, s1)));
  const __m256d ll = _mm256_cvtps_pd(_mm_castpd_ps(_mm_unpackhi_pd(s0, s1)));
  const __m256d ur = _mm256_cvtps_pd(_mm_castpd_ps(_mm_unpacklo_pd(n0, n1)));
  const __m256d ul = _mm256_cvtps_pd(_mm_castpd_ps(_mm_unpackhi_pd(n0, n1)));
  const __m256d x = _mm256_unpacklo_pd(frac, frac), y = _mm256_unpackhi_pd(frac, frac);
  const __m256d b = _mm256_sub_pd(ll, lr);
  const __m256d c = _mm256_sub_pd(ur, lr);
  const __m256d d = _mm256_sub_pd(_mm256_sub_pd(ul, ll), _mm256_sub_pd(ur, lr));
  const __m256d sum =
      _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b, x), lr), _mm256_mul_pd(c, y)),
                    _mm256_mul_pd(_mm256_mul_pd(d, x), y));
  const __m256d degrees = _mm256_div_pd(_mm256_mul_pd(k.conv, sum), k.seconds);
  return _mm256_xor_pd(degrees, k.negate_lon);
}

// Where the two points of p lie, each in the lattice given in its own
// lanes (origin (lon_max, lat_min), inc, last (ncols - 1, nrows - 1)):
// which of them are on the common path (in holds the lanes already known
// to be, and the cell must be whole), their cells (icol, irow of each) and
// fractions.  The lanes of a point off it hold anything.
TAVO_AVX2 __attribute__((always_inline)) inline int locate(const Lanes &k, __m256d p, __m256d in,
                                                           __m256d origin, __m256d inc,
                                                           __m256d last, __m128i *cell,
                                                           __m256d *frac) {
  const __m256d from = _mm256_blend_pd(p, origin, 0x5);  // (lon_max, lat) twice
  const __m256d to = _mm256_blend_pd(p, origin, 0xA);    // (lon, lat_min) twice
  const __m256d idx = _mm256_div_pd(_mm256_sub_pd(from, to), inc);
  in = _mm256_and_pd(in, _mm256_and_pd(_mm256_cmp_pd(idx, k.zero, _CMP_GE_OQ),
                                       _mm256_cmp_pd(idx, last, _CMP_LT_OQ)));
  const int lanes = _mm256_movemask_pd(in);
  *cell = _mm256_cvttpd_epi32(idx);
  *frac = _mm256_sub_pd(idx, _mm256_cvtepi32_pd(*cell));
  return ((lanes & 3) == 3 ? FIRST : 0) | ((lanes & 12) == 12 ? SECOND : 0);
}

// The cells of two points: which are on the common path (locate's), their
// fractions across their cells, and their cells' south-east nodes and the
// offsets (floats) of the nodes north of them.  A point off the path has
// the first node of its values (which stands in for its cell, never
// read).
struct Cells {
  int on;
  __m256d frac;
  const float *south0, *south1;
  int64_t north0, north1;
};

// The cells of the two points of p, each in the lattice given in its own
// lanes as locate takes it, with its values and columns; false, with only
// c->on set, when neither point is on the common path.
TAVO_AVX2 __attribute__((always_inline)) inline bool cells_of(const Lanes &k, __m256d p, __m256d in,
                                                              __m256d origin, __m256d inc,
                                                              __m256d last, const float *shifts0,
                                                              int64_t ncols0, const float *shifts1,
                                                              int64_t ncols1, Cells *c) {
  __m128i cell;
  c->on = locate(k, p, in, origin, inc, last, &cell, &c->frac);
  if (c->on == 0) return false;
  const int64_t first =
      c->on & FIRST ? _mm_extract_epi32(cell, 1) * ncols0 + _mm_cvtsi128_si32(cell) : 0;
  const int64_t second =
      c->on & SECOND ? _mm_extract_epi32(cell, 3) * ncols1 + _mm_extract_epi32(cell, 2) : 0;
  c->south0 = shifts0 + 2 * first;
  c->south1 = shifts1 + 2 * second;
  c->north0 = 2 * ncols0;
  c->north1 = 2 * ncols1;
  return true;
}

// The signed shifts (degrees) across the cells of two points, such that
// p + shift is their forward image.
TAVO_AVX2 __attribute__((always_inline)) inline __m256d cells_shift(const Lanes &k,
                                                                    const Cells &c) {
  const __m128d s0 = _mm_castps_pd(_mm_loadu_ps(c.south0));  // lr, ll
  const __m128d s1 = _mm_castps_pd(_mm_loadu_ps(c.south1));
  const __m128d n0 = _mm_castps_pd(_mm_loadu_ps(c.south0 + c.north0));  // ur, ul
  const __m128d n1 = _mm_castps_pd(_mm_loadu_ps(c.south1 + c.north1));
  return across(k, s0, s1, n0, n1, c.frac);
}

// The signed shifts (degrees) at the two points of p, each in the lattice
// given in its own lanes, with its values and columns, such that
// p + *shift is their forward image, and which of them are on the common
// path (locate's).
TAVO_AVX2 __attribute__((always_inline)) inline int cell_shift(
    const Lanes &k, __m256d p, __m256d in, __m256d origin, __m256d inc, __m256d last,
    const float *shifts0, int64_t ncols0, const float *shifts1, int64_t ncols1, __m256d *shift) {
  Cells c;
  if (!cells_of(k, p, in, origin, inc, last, shifts0, ncols0, shifts1, ncols1, &c)) return 0;
  *shift = cells_shift(k, c);
  return c.on;
}

// The same for two points of the lone grid, which must also lie in its box.
TAVO_AVX2 __attribute__((always_inline)) inline int shift_at(const Lanes &k, __m256d p,
                                                             __m256d *shift) {
  const __m256d in =
      _mm256_and_pd(_mm256_cmp_pd(p, k.hi, _CMP_LE_OQ), _mm256_cmp_pd(p, k.lo, _CMP_GE_OQ));
  return cell_shift(k, p, in, k.origin, k.inc, k.last, k.shifts, k.ncols, k.shifts, k.ncols, shift);
}

// A row of a cell in the grid-shift records: its two nodes' pairs, as a
// row of the record's array holds them.
TAVO_AVX2 __attribute__((always_inline)) inline __m128d image_row(const Lanes &k,
                                                                  const unsigned char *row) {
  const __m128i east = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row));
  const __m128i west = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + TAVO_GS_BYTES));
  return _mm_castsi128_pd(_mm_shuffle_epi8(_mm_unpacklo_epi64(east, west), k.order));
}

// shift_at for two points of the lone grid whose values are read from the
// grid-shift records (a point off the path reads the spare cell).
TAVO_AVX2 __attribute__((always_inline)) inline int image_shift(const Lanes &k, __m256d p,
                                                                __m256d *shift) {
  const __m256d in =
      _mm256_and_pd(_mm256_cmp_pd(p, k.hi, _CMP_LE_OQ), _mm256_cmp_pd(p, k.lo, _CMP_GE_OQ));
  __m128i cell;
  __m256d frac;
  const int on = locate(k, p, in, k.origin, k.inc, k.last, &cell, &frac);
  if (on == 0) return 0;
  const int64_t first = on & FIRST ? _mm_extract_epi32(cell, 1) * k.row_bytes +
                                         TAVO_GS_BYTES * int64_t{_mm_cvtsi128_si32(cell)}
                                   : k.spare;
  const int64_t second = on & SECOND ? _mm_extract_epi32(cell, 3) * k.row_bytes +
                                           TAVO_GS_BYTES * int64_t{_mm_extract_epi32(cell, 2)}
                                     : k.spare;
  const unsigned char *south0 = k.image + first, *south1 = k.image + second;
  *shift = across(k, image_row(k, south0), image_row(k, south1), image_row(k, south0 + k.row_bytes),
                  image_row(k, south1 + k.row_bytes), frac);
  return on;
}

// The shifts of two points of the lone grid, from its array or (Image) its
// grid-shift records.
template <bool Image>
TAVO_AVX2 __attribute__((always_inline)) inline int lone_shift(const Lanes &k, __m256d p,
                                                               __m256d *shift) {
  if constexpr (Image) return image_shift(k, p, shift);
  return shift_at(k, p, shift);
}

// The same for two points of a file of many grids, each in the lattice of
// its own record (r0, r1), which holds it by the search; a point whose ok
// is false is off the path, and its record is the other's.
TAVO_AVX2 __attribute__((always_inline)) inline int recs_shift(const Lanes &k, __m256d p, bool ok0,
                                                               bool ok1, const TAVO_REC *r0,
                                                               const TAVO_REC *r1, __m256d *shift) {
  const __m256d in = _mm256_castsi256_pd(_mm256_setr_epi64x(-ok0, -ok0, -ok1, -ok1));
  const __m256d origin = _mm256_setr_pd(r0->lon_max, r0->lat_min, r1->lon_max, r1->lat_min);
  const __m256d inc = _mm256_setr_pd(r0->lon_inc, r0->lat_inc, r1->lon_inc, r1->lat_inc);
  const __m256d last = _mm256_setr_pd(r0->ncols - 1, r0->nrows - 1, r1->ncols - 1, r1->nrows - 1);
  *shift = k.zero;
  return cell_shift(k, p, in, origin, inc, last, reinterpret_cast<const float *>(r0->shifts),
                    r0->ncols, reinterpret_cast<const float *>(r1->shifts), r1->ncols, shift);
}

// The cells of two points of a file of tiles, as cells_of finds them, r0
// and r1 the sure answers of their buckets (ok0, ok1 false: none, and that
// record is the other's): a point must also lie in its grid's sure part,
// the comparisons of tavo_surely_inside with the chain's pads (lane for
// lane: the point against (lon_min, lat_min) + pads and (lon_max, lat_max)
// - pads, each pair of bounds loaded as the record holds it).
TAVO_AVX2 __attribute__((always_inline)) inline bool tiles_cells(const Lanes &k, __m256d pads,
                                                                 __m256d p, bool ok0, bool ok1,
                                                                 const TAVO_REC *r0,
                                                                 const TAVO_REC *r1, Cells *c) {
  const __m256d lon = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&r0->lon_min)),
                                           _mm_loadu_pd(&r1->lon_min), 1);  // lon_min, lon_max
  const __m256d lat = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&r0->lat_min)),
                                           _mm_loadu_pd(&r1->lat_min), 1);  // lat_min, lat_max
  const __m256d lo = _mm256_unpacklo_pd(lon, lat), hi = _mm256_unpackhi_pd(lon, lat);
  const __m256d ok = _mm256_castsi256_pd(_mm256_setr_epi64x(-ok0, -ok0, -ok1, -ok1));
  const __m256d in =
      _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(p, _mm256_add_pd(lo, pads), _CMP_GE_OQ),
                                      _mm256_cmp_pd(p, _mm256_sub_pd(hi, pads), _CMP_LE_OQ)));
  const __m256d origin = _mm256_blend_pd(hi, lo, 0xA);  // (lon_max, lat_min) twice
  const __m256d inc = _mm256_setr_pd(r0->lon_inc, r0->lat_inc, r1->lon_inc, r1->lat_inc);
  const __m256d last = _mm256_setr_pd(r0->ncols - 1, r0->nrows - 1, r1->ncols - 1, r1->nrows - 1);
  return cells_of(k, p, in, origin, inc, last, reinterpret_cast<const float *>(r0->shifts),
                  r0->ncols, reinterpret_cast<const float *>(r1->shifts), r1->ncols, c);
}

// The buckets of two points (degrees) in ix, as tavo_index_bucket finds
// them: (v - origin) * scale, below 0 (or NaN) the first bucket, beyond
// the last the last (max returns its second operand for a NaN), then
// truncated, and row * nx + column, exact in doubles (the lattice has at
// most 2^24 buckets).
TAVO_AVX2 __attribute__((always_inline)) inline void buckets_of(__m256d p, __m256d origin,
                                                                __m256d scale, __m256d top,
                                                                __m256d stride, int32_t *b) {
  __m256d cell = _mm256_mul_pd(_mm256_sub_pd(p, origin), scale);
  cell = _mm256_min_pd(_mm256_max_pd(cell, _mm256_setzero_pd()), top);
  cell = _mm256_mul_pd(_mm256_round_pd(cell, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), stride);
  const __m128i at = _mm256_cvttpd_epi32(_mm256_hadd_pd(cell, cell));  // b0, b0, b1, b1
  b[0] = _mm_cvtsi128_si32(at);
  b[1] = _mm_extract_epi32(at, 2);
}

TAVO_AVX2 inline __m256d scale_in(const Lanes &k, __m256d p) {
  return k.scaled ? _mm256_mul_pd(p, k.factor) : p;
}
TAVO_AVX2 inline __m256d scale_out(const Lanes &k, __m256d p) {
  return k.scaled ? _mm256_div_pd(p, k.factor) : p;
}

}  // namespace

namespace {

template <bool Image>
TAVO_AVX2 int forward_loop(const TAVO_KERNEL_GRID *g, double deg_factor, int n, TAVO_COORD *coord,
                           int *left) {
  const Lanes k = lanes_of(g, deg_factor);
  int nleft = 0;
  int i = 0;
  for (; i + 1 < n; i += 2) {
    const __m256d p = scale_in(k, _mm256_loadu_pd(coord[i]));
    __m256d shift;
    const int on = lone_shift<Image>(k, p, &shift);
    const __m256d out = scale_out(k, _mm256_add_pd(p, shift));
    if (on == BOTH) {
      _mm256_storeu_pd(coord[i], out);
      continue;
    }
    if (on & FIRST) _mm_storeu_pd(coord[i], _mm256_castpd256_pd128(out));
    else left[nleft++] = i;
    if (on & SECOND) _mm_storeu_pd(coord[i + 1], _mm256_extractf128_pd(out, 1));
    else left[nleft++] = i + 1;
  }
  if (i < n) {  // the last point alone, in both halves
    const __m256d p = scale_in(k, _mm256_broadcast_pd(reinterpret_cast<const __m128d *>(coord[i])));
    __m256d shift;
    if (lone_shift<Image>(k, p, &shift) & FIRST)
      _mm_storeu_pd(coord[i], _mm256_castpd256_pd128(scale_out(k, _mm256_add_pd(p, shift))));
    else left[nleft++] = i;
  }
  return nleft;
}

template <bool Image>
TAVO_AVX2 void inverse_loop(const TAVO_KERNEL_GRID *g, double deg_factor, int max_iterations, int n,
                            const TAVO_COORD *coord, TAVO_COORD *est, int *iterations,
                            unsigned char *ended) {
  const Lanes k = lanes_of(g, deg_factor);
  TAVO_KERNEL_PASSES ps;
  tavo_kernel_start(&ps, deg_factor, max_iterations, n, coord, est, iterations, ended);
  while (ps.ngoing > 0) {
    tavo_kernel_pad(&ps);
    for (int t = 0; t < ps.ngoing; t += 2) {  // two points a vector
      const __m256d p = _mm256_loadu_pd(ps.cur[t]);
      __m256d shift = k.zero;
      const int on = lone_shift<Image>(k, p, &shift);
      const __m256d delta = _mm256_sub_pd(_mm256_add_pd(p, shift), _mm256_loadu_pd(ps.given[t]));
      const int small = _mm256_movemask_pd(
          _mm256_cmp_pd(_mm256_and_pd(delta, k.magnitude), k.epsilon, _CMP_LE_OQ));
      _mm256_storeu_pd(ps.next[t], _mm256_sub_pd(p, delta));
      ps.found[t] =
          static_cast<unsigned char>((on & FIRST) * (TAVO_KERNEL_GOING - ((small & 3) == 3)));
      ps.found[t + 1] = static_cast<unsigned char>(((on & SECOND) >> 1) *
                                                   (TAVO_KERNEL_GOING - ((small & 12) == 12)));
    }
    tavo_kernel_settle(&ps, max_iterations, est, iterations, ended);
  }
}

}  // namespace

TAVO_AVX2 int tavo_kernel_forward_avx2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                       TAVO_COORD *coord, int *left) {
  return forward_loop<false>(g, deg_factor, n, coord, left);
}

TAVO_AVX2 int tavo_kernel_forward_image_avx2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                             TAVO_COORD *coord, int *left) {
  return forward_loop<true>(g, deg_factor, n, coord, left);
}

// Four points of separate arrays a step: the in-lane unpacks of their
// longitudes and latitudes are the pairs of points 0 and 2 and of points 1
// and 3, in the lanes the interleaved kernel loads (a point's lanes never
// depend on the other point of its vector), moved as it moves them, and
// unpacked again into the outputs.
TAVO_AVX2 int tavo_kernel_forward_soa_avx2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                           const double *lon, const double *lat, double *lon_out,
                                           double *lat_out, int *left) {
  const Lanes k = lanes_of(g, deg_factor);
  int nleft = 0;
  int i = 0;
  for (; i + 3 < n; i += 4) {
    const __m256d x = _mm256_loadu_pd(lon + i);               // x0 x1 x2 x3
    const __m256d y = _mm256_loadu_pd(lat + i);               // y0 y1 y2 y3
    const __m256d p = scale_in(k, _mm256_unpacklo_pd(x, y));  // x0 y0 x2 y2
    const __m256d q = scale_in(k, _mm256_unpackhi_pd(x, y));  // x1 y1 x3 y3
    __m256d ps = k.zero, qs = k.zero;
    const int p_on = shift_at(k, p, &ps), q_on = shift_at(k, q, &qs);
    const __m256d a = scale_out(k, _mm256_add_pd(p, ps));
    const __m256d b = scale_out(k, _mm256_add_pd(q, qs));
    if ((p_on & q_on) == BOTH) {
      _mm256_storeu_pd(lon_out + i, _mm256_unpacklo_pd(a, b));
      _mm256_storeu_pd(lat_out + i, _mm256_unpackhi_pd(a, b));
      continue;
    }
    alignas(32) double out[8];
    _mm256_store_pd(out, a);
    _mm256_store_pd(out + 4, b);
    // Point j is in a (even j) or b (odd j), first or second (j < 2).
    const int on =
        (p_on & FIRST) | (q_on & FIRST) << 1 | (p_on & SECOND) << 1 | (q_on & SECOND) << 2;
    for (int j = 0; j < 4; j++) {
      if (on & 1 << j) {
        const double *o = out + 4 * (j & 1) + 2 * (j >> 1);
        lon_out[i + j] = o[0];
        lat_out[i + j] = o[1];
      } else {
        left[nleft++] = i + j;
      }
    }
  }
  for (; i < n; i += 2) {  // the last one to three: a pair, or a point in both halves
    const int u = i + 1 < n ? i + 1 : i;
    const __m256d p = scale_in(k, _mm256_setr_pd(lon[i], lat[i], lon[u], lat[u]));
    __m256d shift = k.zero;
    const int on = shift_at(k, p, &shift);
    alignas(32) double out[4];
    _mm256_store_pd(out, scale_out(k, _mm256_add_pd(p, shift)));
    for (int j = 0; i + j <= u && j < 2; j++) {
      if (on & 1 << j) {
        lon_out[i + j] = out[2 * j];
        lat_out[i + j] = out[2 * j + 1];
      } else {
        left[nleft++] = i + j;
      }
    }
  }
  return nleft;
}

TAVO_AVX2 void tavo_kernel_inverse_avx2(const TAVO_KERNEL_GRID *g, double deg_factor,
                                        int max_iterations, int n, const TAVO_COORD *coord,
                                        TAVO_COORD *est, int *iterations, unsigned char *ended) {
  inverse_loop<false>(g, deg_factor, max_iterations, n, coord, est, iterations, ended);
}

TAVO_AVX2 void tavo_kernel_inverse_image_avx2(const TAVO_KERNEL_GRID *g, double deg_factor,
                                              int max_iterations, int n, const TAVO_COORD *coord,
                                              TAVO_COORD *est, int *iterations,
                                              unsigned char *ended) {
  inverse_loop<true>(g, deg_factor, max_iterations, n, coord, est, iterations, ended);
}

TAVO_AVX2 void tavo_kernel_shifts_avx2(const TAVO_HDR *hdr, int n, const TAVO_REC *const *rec,
                                       const int *status, const double *lon, const double *lat,
                                       double *lon_shift, double *lat_shift, unsigned char *done) {
  TAVO_KERNEL_GRID none = {};
  none.dat_conv = hdr->dat_conv;
  const Lanes k = lanes_of(&none, 1.0);
  for (int t = 0; t < n; t += 2) {
    const bool pair = t + 1 < n;
    const bool ok0 = tavo_kernel_takes(rec[t], status[t]);
    const bool ok1 = pair && tavo_kernel_takes(rec[t + 1], status[t + 1]);
    done[t] = 0;
    if (pair) done[t + 1] = 0;
    if (!ok0 && !ok1) continue;
    // A point the kernel does not take borrows the other's lattice.
    const TAVO_REC *r0 = ok0 ? rec[t] : rec[t + 1], *r1 = ok1 ? rec[t + 1] : r0;
    const int u = pair ? t + 1 : t;
    const __m256d p = _mm256_setr_pd(lon[t], lat[t], lon[u], lat[u]);
    __m256d shift;
    const int on = recs_shift(k, p, ok0, ok1, r0, r1, &shift);
    alignas(32) double out[4];
    _mm256_store_pd(out, shift);
    if (on & FIRST) {
      lon_shift[t] = out[0];
      lat_shift[t] = out[1];
      done[t] = 1;
    }
    if (on & SECOND) {
      lon_shift[t + 1] = out[2];
      lat_shift[t + 1] = out[3];
      done[t + 1] = 1;
    }
  }
}

TAVO_AVX2 void tavo_kernel_locate_avx2(const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                                       const TAVO_COORD *coord, TAVO_COORD *point, int (*cell)[2],
                                       TAVO_COORD *frac, unsigned char *on) {
  const Lanes k = lanes_of(g, deg_factor);
  for (int i = 0; i < n; i += 2) {
    // The last point alone, in both halves.
    const bool pair = i + 1 < n;
    const __m256d p =
        scale_in(k, pair ? _mm256_loadu_pd(coord[i])
                         : _mm256_broadcast_pd(reinterpret_cast<const __m128d *>(coord[i])));
    const __m256d in =
        _mm256_and_pd(_mm256_cmp_pd(p, k.hi, _CMP_LE_OQ), _mm256_cmp_pd(p, k.lo, _CMP_GE_OQ));
    __m128i c;  // icol, irow of each point
    __m256d f;
    const int lanes = locate(k, p, in, k.origin, k.inc, k.last, &c, &f);
    if (pair) {
      _mm256_storeu_pd(point[i], p);
      _mm256_storeu_pd(frac[i], f);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(cell[i]), c);
      on[i + 1] = (lanes & SECOND) != 0;
    } else {
      _mm_storeu_pd(point[i], _mm256_castpd256_pd128(p));
      _mm_storeu_pd(frac[i], _mm256_castpd256_pd128(f));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(cell[i]), c);
    }
    on[i] = (lanes & FIRST) != 0;
  }
}

TAVO_AVX2 void tavo_kernel_cells_avx2(double dat_conv, int n, const TAVO_CELL_NODES *cells,
                                      const int *which, const TAVO_COORD *frac, TAVO_COORD *shift) {
  TAVO_KERNEL_GRID none = {};
  none.dat_conv = dat_conv;
  const Lanes k = lanes_of(&none, 1.0);
  int t = 0;
  for (; t + 1 < n; t += 2) {
    const TAVO_NODE *c0 = cells[which[t]].corner, *c1 = cells[which[t + 1]].corner;
    const __m256d out =
        across(k, _mm_loadu_pd(reinterpret_cast<const double *>(c0)),
               _mm_loadu_pd(reinterpret_cast<const double *>(c1)),
               _mm_loadu_pd(reinterpret_cast<const double *>(c0 + 2)),
               _mm_loadu_pd(reinterpret_cast<const double *>(c1 + 2)), _mm256_loadu_pd(frac[t]));
    _mm256_storeu_pd(shift[t], out);
  }
  if (t < n) {  // the last cell alone, in both halves
    const TAVO_NODE *c = cells[which[t]].corner;
    const __m128d s = _mm_loadu_pd(reinterpret_cast<const double *>(c));
    const __m128d north = _mm_loadu_pd(reinterpret_cast<const double *>(c + 2));
    const __m256d out = across(k, s, s, north, north,
                               _mm256_broadcast_pd(reinterpret_cast<const __m128d *>(frac[t])));
    _mm_storeu_pd(shift[t], _mm256_castpd256_pd128(out));
  }
}

TAVO_AVX2 int tavo_kernel_forward_recs_avx2(const TAVO_HDR *hdr, double deg_factor, int n,
                                            TAVO_COORD *coord, const TAVO_REC *const *rec,
                                            const int *status, int *left) {
  TAVO_KERNEL_GRID none = {};
  none.dat_conv = hdr->dat_conv;
  const Lanes k = lanes_of(&none, deg_factor);
  int nleft = 0;
  for (int t = 0; t < n; t += 2) {
    const bool pair = t + 1 < n;
    const bool ok0 = tavo_kernel_takes(rec[t], status[t]);
    const bool ok1 = pair && tavo_kernel_takes(rec[t + 1], status[t + 1]);
    if (!ok0 && !ok1) {
      left[nleft++] = t;
      if (pair) left[nleft++] = t + 1;
      continue;
    }
    // A point the kernel does not take borrows the other's lattice.
    const TAVO_REC *r0 = ok0 ? rec[t] : rec[t + 1], *r1 = ok1 ? rec[t + 1] : r0;
    const __m256d p =
        scale_in(k, pair ? _mm256_loadu_pd(coord[t])
                         : _mm256_broadcast_pd(reinterpret_cast<const __m128d *>(coord[t])));
    __m256d shift;
    const int on = recs_shift(k, p, ok0, ok1, r0, r1, &shift);
    const __m256d out = scale_out(k, _mm256_add_pd(p, shift));
    if (on == BOTH) {
      _mm256_storeu_pd(coord[t], out);
      continue;
    }
    if (on & FIRST) _mm_storeu_pd(coord[t], _mm256_castpd256_pd128(out));
    else left[nleft++] = t;
    if (!pair) continue;
    if (on & SECOND) _mm_storeu_pd(coord[t + 1], _mm256_extractf128_pd(out, 1));
    else left[nleft++] = t + 1;
  }
  return nleft;
}

// Moves the points of the pair of coord at t (the second only when pair)
// that c has on the common path by their shifts, and lists the others.
TAVO_AVX2 __attribute__((always_inline)) inline void settle_pair(const Lanes &k, const Cells &c,
                                                                 TAVO_COORD *coord, int t,
                                                                 bool pair, int *left, int *nleft) {
  if (c.on == 0) {
    left[(*nleft)++] = t;
    if (pair) left[(*nleft)++] = t + 1;
    return;
  }
  const __m256d p =
      scale_in(k, pair ? _mm256_loadu_pd(coord[t])
                       : _mm256_broadcast_pd(reinterpret_cast<const __m128d *>(coord[t])));
  const __m256d out = scale_out(k, _mm256_add_pd(p, cells_shift(k, c)));
  if (c.on == BOTH) {
    _mm256_storeu_pd(coord[t], out);
    return;
  }
  if (c.on & FIRST) _mm_storeu_pd(coord[t], _mm256_castpd256_pd128(out));
  else left[(*nleft)++] = t;
  if (!pair) return;
  if (c.on & SECOND) _mm_storeu_pd(coord[t + 1], _mm256_extractf128_pd(out, 1));
  else left[(*nleft)++] = t + 1;
}

TAVO_AVX2 int tavo_kernel_forward_tiles_avx2(const TAVO_HDR *hdr, const TAVO_CHAIN_INDEX *ix,
                                             double deg_factor, int n, TAVO_COORD *coord,
                                             int *left) {
  TAVO_KERNEL_GRID none = {};
  none.dat_conv = hdr->dat_conv;
  const Lanes k = lanes_of(&none, deg_factor);
  const __m256d pads = _mm256_setr_pd(ix->lon_pad, ix->lat_pad, ix->lon_pad, ix->lat_pad);
  const bool ahead = hdr->num_recs >= TAVO_KERNEL_FETCH_RECORDS;
  const __m256d origin = _mm256_setr_pd(ix->west, ix->south, ix->west, ix->south);
  const __m256d scale = _mm256_setr_pd(ix->lon_scale, ix->lat_scale, ix->lon_scale, ix->lat_scale);
  const __m256d top = _mm256_setr_pd(ix->nx - 1, ix->ny - 1, ix->nx - 1, ix->ny - 1);
  const __m256d stride = _mm256_setr_pd(1.0, ix->nx, 1.0, ix->nx);
  int32_t bucket[TAVO_KERNEL_TILE_WINDOW + 1], sure[TAVO_KERNEL_TILE_WINDOW];
  Cells cells[TAVO_KERNEL_TILE_WINDOW / 2];
  int nleft = 0;
  for (int first = 0, m; first < n; first += m) {
    m = n - first < TAVO_KERNEL_TILE_WINDOW ? n - first : TAVO_KERNEL_TILE_WINDOW;
    for (int j = 0; j < m; j += 2) {
      const TAVO_COORD *c = coord + first + j;
      const __m256d p =
          scale_in(k, j + 1 < m ? _mm256_loadu_pd(c[0])
                                : _mm256_broadcast_pd(reinterpret_cast<const __m128d *>(c[0])));
      buckets_of(p, origin, scale, top, stride, bucket + j);
    }
    tavo_kernel_tile_sure(ix, ahead, m, bucket, sure);
    // Each pair's cells, then a sweep later their interpolation: the pairs
    // of a sweep do not wait on one another, so that the processor works
    // on many at once (moving each pair at once, where its chain of
    // divisions and loads ran from the bucket to the shift, took a fifth
    // longer on 100 tiles); in a file of many grids their values are asked
    // for in between, so that their misses overlap.
    for (int j = 0; j < m; j += 2) {
      const int t = first + j;
      const bool pair = j + 1 < m;
      Cells &c = cells[j / 2];
      c.on = 0;
      const TAVO_REC *r0 = sure[j] >= 0 ? ix->recs + sure[j] : nullptr;
      const TAVO_REC *r1 = pair && sure[j + 1] >= 0 ? ix->recs + sure[j + 1] : nullptr;
      const bool ok0 = r0 != nullptr && r0->shifts != nullptr;
      const bool ok1 = r1 != nullptr && r1->shifts != nullptr;
      if (ok0 || ok1) {
        // A point with no grid borrows the other's.
        if (!ok0) r0 = r1;
        if (!ok1) r1 = r0;
        const __m256d p =
            scale_in(k, pair ? _mm256_loadu_pd(coord[t])
                             : _mm256_broadcast_pd(reinterpret_cast<const __m128d *>(coord[t])));
        tiles_cells(k, pads, p, ok0, ok1, r0, r1, &c);
      }
      if (ahead && c.on != 0) {
        __builtin_prefetch(c.south0);
        __builtin_prefetch(c.south0 + c.north0 + 3);
        __builtin_prefetch(c.south1);
        __builtin_prefetch(c.south1 + c.north1 + 3);
      }
    }
    for (int j = 0; j < m; j += 2)
      settle_pair(k, cells[j / 2], coord, first + j, j + 1 < m, left, &nleft);
  }
  return nleft;
}

#endif  // TAVO_KERNEL_X86
