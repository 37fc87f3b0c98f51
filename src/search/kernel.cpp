// kernel.cpp -- the kernels' set-up, the choice of path at run time, and
// the scalar path, which every other path must match bit for bit (see
// kernel.h).

#include "search/kernel.h"

namespace {

// Coordinates in degrees need no scaling (x * 1.0 and x / 1.0 are x).
inline double to_degrees(double v, double deg_factor) {
  return deg_factor != 1.0 ? v * deg_factor : v;
}
// Divides rather than multiplying by a reciprocal, which would round twice and could change the
// last bit of a result that the other paths must match.
inline double from_degrees(double v, double deg_factor) {
  return deg_factor != 1.0 ? v / deg_factor : v;
}

// The shift at a point of the box, when its cell is whole: from the
// record's array, or (Image) from its grid-shift records in the cache,
// node by node as tavo_cell_file_node reads them, with the same
// interpolation.
template <bool Image>
inline bool common_shift(const TAVO_KERNEL_GRID *g, double lon, double lat, double *lon_shift,
                         double *lat_shift) {
  // Written as a negated "inside" test so that a NaN coordinate, for which each comparison is
  // false, is turned away here and never becomes a cell index.
  if (!(lon <= g->east && lon >= g->west && lat >= g->south && lat <= g->north)) return false;
  if constexpr (!Image)
    return tavo_shift_in_memory(g->hdr, g->rec, lon, lat, lon_shift, lat_shift) != 0;
  const TAVO_REC *rec = g->rec;
  // Columns count down from lon_max and rows count up from lat_min. With lon_max 10, lon_inc 0.5
  // and lon 8.75 the index is 2.5: column 2, and half a cell on towards column 3.
  const double xgrid_index = (rec->lon_max - lon) / rec->lon_inc;
  const double ygrid_index = (lat - rec->lat_min) / rec->lat_inc;
  int icol, irow;
  // icol and irow are used only after this succeeds. The reads below also touch column icol + 1
  // and row irow + 1, so the whole cell has to exist, not just its first node.
  if (!tavo_cell_whole(rec, xgrid_index, ygrid_index, &icol, &irow)) return false;
  const unsigned char *south = g->image + irow * g->row_bytes + TAVO_GS_BYTES * icol;
  const unsigned char *north = south + g->row_bytes;
  // Since columns run away from lon_max, the record at icol is the right-hand corner and the one
  // after it the left-hand corner. Swapping them would mirror the interpolation within the cell.
  const TAVO_NODE lr = tavo_cell_file_node(g->swap, south);
  const TAVO_NODE ll = tavo_cell_file_node(g->swap, south + TAVO_GS_BYTES);
  const TAVO_NODE ur = tavo_cell_file_node(g->swap, north);
  const TAVO_NODE ul = tavo_cell_file_node(g->swap, north + TAVO_GS_BYTES);
  tavo_interpolate_cell(lr.value, ll.value, ur.value, ul.value, xgrid_index - icol,
                        ygrid_index - irow, g->dat_conv, lon_shift, lat_shift);
  return true;
}

// Shifts the points in place. A point that common_shift declines keeps its coordinates, and its
// index goes into left, which needs room for n entries and comes out in ascending order. The
// return value is the number of indices written there.
template <bool Image>
int forward_scalar(const TAVO_KERNEL_GRID *g, double deg_factor, int n, TAVO_COORD *coord,
                   int *left) {
  int nleft = 0;
  for (int i = 0; i < n; i++) {
    const double lon = to_degrees(coord[i][0], deg_factor);
    const double lat = to_degrees(coord[i][1], deg_factor);
    double lon_shift, lat_shift;
    if (!common_shift<Image>(g, lon, lat, &lon_shift, &lat_shift)) {
      left[nleft++] = i;
      continue;
    }
    // The shift is added in degrees, before the result goes back to the caller's unit. With a
    // deg_factor of 2, a coordinate of 3 becomes 6, a shift of 0.5 makes it 6.5, and 3.25 is
    // stored.
    coord[i][0] = from_degrees(lon + lon_shift, deg_factor);
    coord[i][1] = from_degrees(lat + lat_shift, deg_factor);
  }
  return nleft;
}

// The same pass as forward_scalar<false> over separate arrays. For a point put in left nothing is
// written to lon_out or lat_out, so those entries hold whatever the caller had there.
int forward_soa_scalar(const TAVO_KERNEL_GRID *g, double deg_factor, int n, const double *lon_in,
                       const double *lat_in, double *lon_out, double *lat_out, int *left) {
  int nleft = 0;
  for (int i = 0; i < n; i++) {
    const double lon = to_degrees(lon_in[i], deg_factor);
    const double lat = to_degrees(lat_in[i], deg_factor);
    double lon_shift, lat_shift;
    if (!common_shift<false>(g, lon, lat, &lon_shift, &lat_shift)) {
      left[nleft++] = i;
      continue;
    }
    lon_out[i] = from_degrees(lon + lon_shift, deg_factor);
    lat_out[i] = from_degrees(lat + lat_shift, deg_factor);
  }
  return nleft;
}

// A path with no kernel of its own for separate arrays: the points copied
// into pairs, through its interleaved kernel, and the images of the points
// it took copied out.
int forward_soa_by_pairs(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                         const double *lon, const double *lat, double *lon_out, double *lat_out,
                         int *left) {
  // The buffer has a fixed size, so n must not exceed TAVO_KERNEL_CHUNK; a longer array has to be
  // handed over in pieces.
  TAVO_COORD pairs[TAVO_KERNEL_CHUNK];
  for (int i = 0; i < n; i++) {
    pairs[i][0] = lon[i];
    pairs[i][1] = lat[i];
  }
  const int nleft = tavo_kernel_forward(path, g, deg_factor, n, pairs, left);
  // Walks the points and left together, which works only because left is in ascending order. With
  // n = 4 and left = {1, 3}, points 0 and 2 are copied while 1 and 3 each advance k. A kernel that
  // listed its indices out of order would have unshifted points copied out as results.
  for (int i = 0, k = 0; i < n; i++) {
    if (k < nleft && left[k] == i) {
      k++;
      continue;
    }
    lon_out[i] = pairs[i][0];
    lat_out[i] = pairs[i][1];
  }
  return nleft;
}

// Finds the point whose forward shift lands on coord by repeated correction, starting from coord
// itself. Unlike the forward kernels it leaves est in degrees, not in the caller's unit. ended is
// 1 only when the test for convergence passed; otherwise est and iterations hold the state reached
// so far.
template <bool Image>
void inverse_scalar(const TAVO_KERNEL_GRID *g, double deg_factor, int max_iterations, int n,
                    const TAVO_COORD *coord, TAVO_COORD *est, int *iterations,
                    unsigned char *ended) {
  for (int i = 0; i < n; i++) {
    const double lon = to_degrees(coord[i][0], deg_factor);
    const double lat = to_degrees(coord[i][1], deg_factor);
    double lon_next = lon, lat_next = lat;
    int k = 0;
    ended[i] = 0;
    // The correction made in the last permitted round is not tested again, so ended stays 0 even
    // if that estimate would have passed. With max_iterations 0, est is simply the starting point
    // in degrees.
    while (k < max_iterations) {
      double lon_shift, lat_shift;
      // An estimate can wander out of the box although the starting point was inside. The loop
      // then stops with ended 0 and keeps that outside estimate.
      if (!common_shift<Image>(g, lon_next, lat_next, &lon_shift, &lat_shift)) break;
      // The delta is how far the image of the estimate misses the target. For target 10 and a
      // constant shift of 0.25, the first image is 10.25, so the estimate becomes 9.75; its image
      // is 10, the delta is 0, and the loop ends with k = 1. Regrouping the sum could change the
      // rounding, and with it the result or the count.
      const double lon_delta = (lon_next + lon_shift) - lon;
      const double lat_delta = (lat_next + lat_shift) - lat;
      // Both deltas are tested before any correction, so the estimate that passed is the one
      // returned and k counts only corrections actually made.
      if (TAVO_ZERO(lon_delta) && TAVO_ZERO(lat_delta)) {
        ended[i] = 1;
        break;
      }
      lon_next = lon_next - lon_delta;
      lat_next = lat_next - lat_delta;
      k++;
    }
    est[i][0] = lon_next;
    est[i][1] = lat_next;
    iterations[i] = k;
  }
}

// Here each point brings its own record and status, so there is no common box to test. The
// contract for coord and left is that of forward_scalar.
int forward_recs_scalar(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord,
                        const TAVO_REC *const *rec, const int *status, int *left) {
  int nleft = 0;
  for (int i = 0; i < n; i++) {
    const double lon = to_degrees(coord[i][0], deg_factor);
    const double lat = to_degrees(coord[i][1], deg_factor);
    double lon_shift, lat_shift;
    // The order matters: tavo_shift_in_memory is reached only for a record that tavo_kernel_takes
    // has accepted with its status.
    if (!tavo_kernel_takes(rec[i], status[i]) ||
        !tavo_shift_in_memory(hdr, rec[i], lon, lat, &lon_shift, &lat_shift)) {
      left[nleft++] = i;
      continue;
    }
    coord[i][0] = from_degrees(lon + lon_shift, deg_factor);
    coord[i][1] = from_degrees(lat + lat_shift, deg_factor);
  }
  return nleft;
}

// The search's sure answer and the common shift, point by point: what the
// vector paths do, written as the search and the interpolation write it.
int forward_tiles_scalar(const TAVO_HDR *hdr, const TAVO_CHAIN_INDEX *ix, double deg_factor, int n,
                         TAVO_COORD *coord, int *left) {
  int nleft = 0;
  for (int i = 0; i < n; i++) {
    const double lon = to_degrees(coord[i][0], deg_factor);
    const double lat = to_degrees(coord[i][1], deg_factor);
    // The index gives either one record for the point or null when it has no sure answer. A null
    // sends the point to left, and it must be tested before the record is handed on.
    const TAVO_REC *r = tavo_index_sure(ix, tavo_index_bucket(ix, lon, lat), lon, lat);
    double lon_shift, lat_shift;
    if (r == nullptr || !tavo_kernel_takes(r, TAVO_STATUS_INSIDE) ||
        !tavo_shift_in_memory(hdr, r, lon, lat, &lon_shift, &lat_shift)) {
      left[nleft++] = i;
      continue;
    }
    coord[i][0] = from_degrees(lon + lon_shift, deg_factor);
    coord[i][1] = from_degrees(lat + lat_shift, deg_factor);
  }
  return nleft;
}

}  // namespace

TAVO_BOOL tavo_kernel_grid(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE *box, TAVO_KERNEL_GRID *g) {
  // g->shifts may be read only once tavo_kernel_lattice has succeeded, because on failure it
  // leaves g unwritten. When only the shifts are missing, g is filled in although the answer is 0.
  return tavo_kernel_lattice(hdr, box, g) && g->shifts != nullptr;
}

// Fills g from the box and its record without asking for shifts in memory, which suits callers
// that need only the cell geometry or read the nodes elsewhere. g keeps the pointers hdr, rec and
// shifts, so what they point to must outlive it.
TAVO_BOOL tavo_kernel_lattice(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE *box,
                              TAVO_KERNEL_GRID *g) {
  const TAVO_REC *r = box->rec;
  // A cell needs two nodes each way, and the record must hold at least rows times columns nodes.
  // The product is taken in 64 bits: 50000 by 50000 is 2,500,000,000, which a 32-bit int cannot
  // hold.
  if (r == nullptr || r->ncols < 2 || r->nrows < 2 ||
      static_cast<int64_t>(r->nrows) * r->ncols > r->num)
    return 0;
  g->shifts = r->shifts;
  g->ncols = r->ncols;
  g->lon_max = r->lon_max;
  g->lat_min = r->lat_min;
  g->lon_inc = r->lon_inc;
  g->lat_inc = r->lat_inc;
  // The highest node index, not a count: 5 columns give 4, and the last whole cell starts at
  // column 3.
  g->last_col = r->ncols - 1;
  g->last_row = r->nrows - 1;
  // The scalar code compares all four bounds inclusively, so west and north must themselves be
  // values that count as inside.
  g->west = box->lon_above;
  g->east = box->lon_max;
  g->south = box->lat_min;
  g->north = box->lat_below;
  g->dat_conv = hdr->dat_conv;
  g->hdr = hdr;
  g->rec = r;
  // The image kernels read nodes through this pointer, so it has to be set to the record's nodes
  // before one of them is called with g.
  g->image = nullptr;
  g->row_bytes = tavo_cell_row_bytes(r);
  g->swap = hdr->swap_data ? 1 : 0;
  g->image_spare = 0;
  return 1;
}

// A path that was not compiled in falls to the default and is reported as unavailable, so any path
// may be asked about on any platform.
TAVO_BOOL tavo_kernel_available(TAVO_KERNEL_PATH path) {
  switch (path) {
    case TAVO_KERNEL_SCALAR:
      return 1;
#ifdef TAVO_KERNEL_X86
    case TAVO_KERNEL_SSE2:
      return __builtin_cpu_supports("sse2") ? 1 : 0;
    case TAVO_KERNEL_AVX2:
      return __builtin_cpu_supports("avx2") ? 1 : 0;
#endif
#ifdef TAVO_KERNEL_WASM
    case TAVO_KERNEL_SIMD128:
      return 1;  // an engine without it refuses the whole module
#endif
    default:
      return 0;
  }
}

// Asked once per array of points: __builtin_cpu_supports only reads what
// the runtime found at start-up, so the answer is the same in every
// thread and costs nothing to ask again.
TAVO_KERNEL_PATH tavo_kernel_best(void) {
  // The first available path wins, so the order of these lines is the order of preference, with
  // scalar as the fallback that is always there.
  if (tavo_kernel_available(TAVO_KERNEL_AVX2)) return TAVO_KERNEL_AVX2;
  if (tavo_kernel_available(TAVO_KERNEL_SSE2)) return TAVO_KERNEL_SSE2;
  if (tavo_kernel_available(TAVO_KERNEL_SIMD128)) return TAVO_KERNEL_SIMD128;
  return TAVO_KERNEL_SCALAR;
}

// The path is not checked against the processor here: pass one that tavo_kernel_available has
// accepted. A path not compiled in runs the scalar code.
int tavo_kernel_forward(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                        TAVO_COORD *coord, int *left) {
  switch (path) {
#ifdef TAVO_KERNEL_X86
    case TAVO_KERNEL_SSE2:
      return tavo_kernel_forward_sse2(g, deg_factor, n, coord, left);
    case TAVO_KERNEL_AVX2:
      return tavo_kernel_forward_avx2(g, deg_factor, n, coord, left);
#endif
#ifdef TAVO_KERNEL_WASM
    case TAVO_KERNEL_SIMD128:
      return tavo_kernel_forward_wasm(g, deg_factor, n, coord, left);
#endif
    default:
      return forward_scalar<false>(g, deg_factor, n, coord, left);
  }
}

// Only the scalar and x86 paths work on separate arrays directly. Other values, SIMD128 among
// them, go through pairs, where the limit of TAVO_KERNEL_CHUNK points applies.
int tavo_kernel_forward_soa(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor,
                            int n, const double *lon, const double *lat, double *lon_out,
                            double *lat_out, int *left) {
  switch (path) {
#ifdef TAVO_KERNEL_X86
    case TAVO_KERNEL_SSE2:
      return tavo_kernel_forward_soa_sse2(g, deg_factor, n, lon, lat, lon_out, lat_out, left);
    case TAVO_KERNEL_AVX2:
      return tavo_kernel_forward_soa_avx2(g, deg_factor, n, lon, lat, lon_out, lat_out, left);
#endif
    case TAVO_KERNEL_SCALAR:
      return forward_soa_scalar(g, deg_factor, n, lon, lat, lon_out, lat_out, left);
    default:
      return forward_soa_by_pairs(path, g, deg_factor, n, lon, lat, lon_out, lat_out, left);
  }
}

void tavo_kernel_inverse(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor,
                         int max_iterations, int n, const TAVO_COORD *coord, TAVO_COORD *est,
                         int *iterations, unsigned char *ended) {
  switch (path) {
#ifdef TAVO_KERNEL_X86
    case TAVO_KERNEL_SSE2:
      tavo_kernel_inverse_sse2(g, deg_factor, max_iterations, n, coord, est, iterations, ended);
      return;
    case TAVO_KERNEL_AVX2:
      tavo_kernel_inverse_avx2(g, deg_factor, max_iterations, n, coord, est, iterations, ended);
      return;
#endif
#ifdef TAVO_KERNEL_WASM
    case TAVO_KERNEL_SIMD128:
      tavo_kernel_inverse_wasm(g, deg_factor, max_iterations, n, coord, est, iterations, ended);
      return;
#endif
    default:
      inverse_scalar<false>(g, deg_factor, max_iterations, n, coord, est, iterations, ended);
  }
}

// Takes the nodes from g->image instead of the shifts in memory. There is no SIMD128 case, so that
// path runs the scalar code here.
int tavo_kernel_forward_image(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor,
                              int n, TAVO_COORD *coord, int *left) {
  switch (path) {
#ifdef TAVO_KERNEL_X86
    case TAVO_KERNEL_SSE2:
      return tavo_kernel_forward_image_sse2(g, deg_factor, n, coord, left);
    case TAVO_KERNEL_AVX2:
      return tavo_kernel_forward_image_avx2(g, deg_factor, n, coord, left);
#endif
    default:
      return forward_scalar<true>(g, deg_factor, n, coord, left);
  }
}

void tavo_kernel_inverse_image(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor,
                               int max_iterations, int n, const TAVO_COORD *coord, TAVO_COORD *est,
                               int *iterations, unsigned char *ended) {
  switch (path) {
#ifdef TAVO_KERNEL_X86
    case TAVO_KERNEL_SSE2:
      tavo_kernel_inverse_image_sse2(g, deg_factor, max_iterations, n, coord, est, iterations,
                                     ended);
      return;
    case TAVO_KERNEL_AVX2:
      tavo_kernel_inverse_image_avx2(g, deg_factor, max_iterations, n, coord, est, iterations,
                                     ended);
      return;
#endif
    default:
      inverse_scalar<true>(g, deg_factor, max_iterations, n, coord, est, iterations, ended);
  }
}

// Returns the shifts instead of applying them, and takes lon and lat already in degrees, hence no
// deg_factor. A point's shifts may be used only where its done is 1.
void tavo_kernel_shifts(TAVO_KERNEL_PATH path, const TAVO_HDR *hdr, int n,
                        const TAVO_REC *const *rec, const int *status, const double *lon,
                        const double *lat, double *lon_shift, double *lat_shift,
                        unsigned char *done) {
  switch (path) {
#ifdef TAVO_KERNEL_X86
    case TAVO_KERNEL_SSE2:
      tavo_kernel_shifts_sse2(hdr, n, rec, status, lon, lat, lon_shift, lat_shift, done);
      return;
    case TAVO_KERNEL_AVX2:
      tavo_kernel_shifts_avx2(hdr, n, rec, status, lon, lat, lon_shift, lat_shift, done);
      return;
#endif
#ifdef TAVO_KERNEL_WASM
    case TAVO_KERNEL_SIMD128:
      tavo_kernel_shifts_wasm(hdr, n, rec, status, lon, lat, lon_shift, lat_shift, done);
      return;
#endif
    default:
      for (int k = 0; k < n; k++)
        done[k] = tavo_kernel_takes(rec[k], status[k]) &&
                  tavo_shift_in_memory(hdr, rec[k], lon[k], lat[k], &lon_shift[k], &lat_shift[k]);
  }
}

// Interpolates in cells whose corner nodes are already gathered. which[k] names the cell of point
// k, so points may share one: {0, 0, 1} puts the first two in cell 0. Nothing is declined or
// range-checked, so each index must be valid.
void tavo_kernel_cells(TAVO_KERNEL_PATH path, double dat_conv, int n, const TAVO_CELL_NODES *cells,
                       const int *which, const TAVO_COORD *frac, TAVO_COORD *shift) {
  switch (path) {
#ifdef TAVO_KERNEL_X86
    case TAVO_KERNEL_SSE2:
      tavo_kernel_cells_sse2(dat_conv, n, cells, which, frac, shift);
      return;
    case TAVO_KERNEL_AVX2:
      tavo_kernel_cells_avx2(dat_conv, n, cells, which, frac, shift);
      return;
#endif
    default:
      for (int k = 0; k < n; k++) {
        const TAVO_NODE *c = cells[which[k]].corner;
        tavo_interpolate_cell(c[TAVO_CELL_LR].value, c[TAVO_CELL_LL].value, c[TAVO_CELL_UR].value,
                              c[TAVO_CELL_UL].value, frac[k][0], frac[k][1], dat_conv, &shift[k][0],
                              &shift[k][1]);
      }
  }
}

// Splits the work of common_shift: it finds the cell and the fractions within it but reads no
// nodes, so g need not have shifts. frac is in the order tavo_kernel_cells expects, column first
// and then row.
void tavo_kernel_locate(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g, double deg_factor, int n,
                        const TAVO_COORD *coord, TAVO_COORD *point, int (*cell)[2],
                        TAVO_COORD *frac, unsigned char *on) {
  switch (path) {
#ifdef TAVO_KERNEL_X86
    case TAVO_KERNEL_SSE2:
      tavo_kernel_locate_sse2(g, deg_factor, n, coord, point, cell, frac, on);
      return;
    case TAVO_KERNEL_AVX2:
      tavo_kernel_locate_avx2(g, deg_factor, n, coord, point, cell, frac, on);
      return;
#endif
    default:
      for (int i = 0; i < n; i++) {
        const double lon = to_degrees(coord[i][0], deg_factor);
        const double lat = to_degrees(coord[i][1], deg_factor);
        const double xgrid_index = (g->lon_max - lon) / g->lon_inc;
        const double ygrid_index = (lat - g->lat_min) / g->lat_inc;
        // A point off the path gets cell (0, 0), so that what the caller
        // reads of it is defined, if meaningless.
        cell[i][0] = cell[i][1] = 0;
        // tavo_cell_whole writes the cell only when the box test has passed, so this has to come
        // after the zeroing above and before the fractions below.
        on[i] = lon <= g->east && lon >= g->west && lat >= g->south && lat <= g->north &&
                tavo_cell_whole(g->rec, xgrid_index, ygrid_index, &cell[i][0], &cell[i][1]);
        point[i][0] = lon;
        point[i][1] = lat;
        // For index 2.5 in cell 2 the fraction is 0.5. Where on is 0 the value is no fraction of a
        // cell and must not be interpolated with.
        frac[i][0] = xgrid_index - cell[i][0];
        frac[i][1] = ygrid_index - cell[i][1];
      }
  }
}

int tavo_kernel_forward_recs(TAVO_KERNEL_PATH path, const TAVO_HDR *hdr, double deg_factor, int n,
                             TAVO_COORD *coord, const TAVO_REC *const *rec, const int *status,
                             int *left) {
  switch (path) {
#ifdef TAVO_KERNEL_X86
    case TAVO_KERNEL_SSE2:
      return tavo_kernel_forward_recs_sse2(hdr, deg_factor, n, coord, rec, status, left);
    case TAVO_KERNEL_AVX2:
      return tavo_kernel_forward_recs_avx2(hdr, deg_factor, n, coord, rec, status, left);
#endif
    default:
      return forward_recs_scalar(hdr, deg_factor, n, coord, rec, status, left);
  }
}

// Needs no records from the caller, since each point's record is looked up in ix. Points without a
// sure record, or whose record is not taken, come back in left for the caller to deal with.
int tavo_kernel_forward_tiles(TAVO_KERNEL_PATH path, const TAVO_HDR *hdr,
                              const TAVO_CHAIN_INDEX *ix, double deg_factor, int n,
                              TAVO_COORD *coord, int *left) {
  switch (path) {
#ifdef TAVO_KERNEL_X86
    case TAVO_KERNEL_SSE2:
      return tavo_kernel_forward_tiles_sse2(hdr, ix, deg_factor, n, coord, left);
    case TAVO_KERNEL_AVX2:
      return tavo_kernel_forward_tiles_avx2(hdr, ix, deg_factor, n, coord, left);
#endif
    default:
      return forward_tiles_scalar(hdr, ix, deg_factor, n, coord, left);
  }
}
