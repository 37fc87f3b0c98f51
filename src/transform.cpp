// transform.cpp -- forward and inverse transformation of coordinate arrays.
//
// Coordinates arrive in the caller's unit, longitude positive east, and are
// turned into degrees with deg_factor (1.0 for degrees, 180/pi for
// radians).  Each point is transformed in place.

#include <cmath>

#include "tavo_internal.h"

namespace {

// The inverse's iteration limit.
constexpr int MAX_ITERATIONS = 50;

// Points iterated side by side by the inverse.
constexpr int LANES = 8;

inline double unit_factor(double deg_factor) { return deg_factor <= 0.0 ? 1.0 : deg_factor; }

// Coordinates in degrees need no scaling: x * 1.0 and x / 1.0 are x itself,
// so skipping both gives the same bits and saves two divisions a point.
inline double to_degrees(double v, double deg_factor, bool scaled) {
  return scaled ? v * deg_factor : v;
}
inline double from_degrees(double v, double deg_factor, bool scaled) {
  return scaled ? v / deg_factor : v;
}

// Most files hold one top-level grid without sub-grids, and most points
// lie well inside it.  The search ends at once for a point inside the first
// top-level grid, and returns that grid with status 1 when it has no
// sub-grids.  SureInside is a box within that grid, worked out once per
// call, in which plain comparisons decide what the tolerant ones would: a
// point in the box is inside the grid, so the search's answer is known.
//
// When the grid's values are in memory and all its nodes are there, the
// box also holds what the interpolation needs, so that the shift of a point
// in a whole cell of the box is computed right here (shift_in_box).
struct SureInside {
  const TAVO_REC *rec;  // NULL when there is no such box
  double lon_max, lon_above, lat_min, lat_below;
  const TAVO_SHIFT *shifts;  // NULL: shifts through tavo_calculate_shifts
  double lon_inc, lat_inc, last_col, last_row, dat_conv;
  int ncols;
};

SureInside sure_inside(const TAVO_HDR *hdr) {
  SureInside box = {NULL, 0.0, 0.0, 0.0, 0.0, NULL, 0.0, 0.0, 0.0, 0.0, 0.0, 0};
  const TAVO_REC *r = hdr->first_parent;
  if (r == NULL || r->sub != NULL) return box;
  if (!std::isfinite(r->lon_min) || !std::isfinite(r->lon_max) || !std::isfinite(r->lat_min) ||
      !std::isfinite(r->lat_max) || !(r->lon_min < r->lon_max) || !(r->lat_min < r->lat_max))
    return box;

  // The tolerance of TAVO_EQ(v, bound) grows with |v|, and within the grid
  // |v| is at most the larger magnitude of the two bounds: computed with
  // that, these are the largest tolerances met at the west and north
  // bounds (rounding is monotone, so no v in the grid gets a larger one).
  // A point at least lon_above, or at most lat_below, is farther than that
  // from the bound, hence strictly beyond it.
  double lon_mag = std::fmax(std::fabs(r->lon_min), std::fabs(r->lon_max));
  double lat_mag = std::fmax(std::fabs(r->lat_min), std::fabs(r->lat_max));
  double lon_tol = ((lon_mag + std::fabs(r->lon_min)) / 2.0 + 1.0) * TAVO_EPSILON;
  double lat_tol = ((lat_mag + std::fabs(r->lat_max)) / 2.0 + 1.0) * TAVO_EPSILON;
  double lon_above = r->lon_min + 2.0 * lon_tol;
  double lat_below = r->lat_max - 2.0 * lat_tol;
  if (!(lon_above - r->lon_min > lon_tol) || !(r->lat_max - lat_below > lat_tol)) return box;
  box.rec = r;
  box.lon_max = r->lon_max;
  box.lon_above = lon_above;
  box.lat_min = r->lat_min;
  box.lat_below = lat_below;
  if (r->shifts != NULL && r->ncols >= 2 && r->nrows >= 2 &&
      static_cast<double>(r->nrows) * r->ncols <= r->num) {
    box.shifts = r->shifts;
    box.lon_inc = r->lon_inc;
    box.lat_inc = r->lat_inc;
    box.last_col = r->ncols - 1;
    box.last_row = r->nrows - 1;
    box.dat_conv = hdr->dat_conv;
    box.ncols = r->ncols;
  }
  return box;
}

inline bool in_box(const SureInside &box, double lon, double lat) {
  return box.rec != NULL && lon <= box.lon_max && lon >= box.lon_above && lat >= box.lat_min &&
         lat <= box.lat_below;
}

// The shift at a point of the box, when the point lies in a whole cell and
// the values are in memory; false otherwise.  These are the steps that
// tavo_calculate_shifts takes for such a point (status 1), in the same
// order and rounding, with the grid's numbers at hand instead of looked up
// for every point; the tests hold the two to the same bits.
inline bool shift_in_box(const SureInside &box, double lon, double lat, double *plon_shift,
                         double *plat_shift) {
  if (box.shifts == NULL) return false;
  double xgrid_index = (box.lon_max - lon) / box.lon_inc;
  double ygrid_index = (lat - box.lat_min) / box.lat_inc;
  if (!(xgrid_index >= 0.0 && ygrid_index >= 0.0 && xgrid_index < box.last_col &&
        ygrid_index < box.last_row))
    return false;
  int icol = static_cast<int>(xgrid_index);
  int irow = static_cast<int>(ygrid_index);
  double x_cellfrac = xgrid_index - icol;
  double y_cellfrac = ygrid_index - irow;
  tavo_shift_in_cell(box.shifts + static_cast<size_t>(irow) * box.ncols + icol, box.ncols,
                     x_cellfrac, y_cellfrac, box.dat_conv, plon_shift, plat_shift);
  return true;
}

// The shift at a point (degrees) as the search and tavo_calculate_shifts
// give it; false when no grid governs the point.
inline bool shift_at(const TAVO_HDR *hdr, const SureInside &box, double lon, double lat,
                     double *plon_shift, double *plat_shift) {
  if (in_box(box, lon, lat)) {
    if (!shift_in_box(box, lon, lat, plon_shift, plat_shift))
      tavo_calculate_shifts(hdr, box.rec, lon, lat, TAVO_STATUS_INSIDE, plon_shift, plat_shift);
    return true;
  }
  int status;
  const TAVO_REC *rec = tavo_find_rec(hdr, lon, lat, &status);
  if (rec == NULL) return false;
  tavo_calculate_shifts(hdr, rec, lon, lat, status, plon_shift, plat_shift);
  return true;
}

}  // namespace

extern "C" {

int tavo_forward(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord) {
  if (hdr == NULL || coord == NULL || n <= 0) return 0;
  deg_factor = unit_factor(deg_factor);
  const bool scaled = deg_factor != 1.0;
  const SureInside box = sure_inside(hdr);

  int count = 0;
  for (int i = 0; i < n; i++) {
    double lon = to_degrees(coord[i][0], deg_factor, scaled);
    double lat = to_degrees(coord[i][1], deg_factor, scaled);
    double lon_shift, lat_shift;
    if (!shift_at(hdr, box, lon, lat, &lon_shift, &lat_shift)) continue;  // left as it is
    coord[i][0] = from_degrees(lon + lon_shift, deg_factor, scaled);
    coord[i][1] = from_degrees(lat + lat_shift, deg_factor, scaled);
    count++;
  }
  return count;
}

// Fixed-point iteration: find the point whose forward image is the given
// point.  The estimate starts at the given point and is corrected by the
// difference between its forward image and the given point.
int tavo_inverse(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord) {
  if (hdr == NULL || coord == NULL || n <= 0) return 0;
  deg_factor = unit_factor(deg_factor);
  const bool scaled = deg_factor != 1.0;
  const SureInside box = sure_inside(hdr);

  // Each correction needs the one before it, so one point's iteration is a
  // single chain of divisions.  Iterating a few points side by side, one
  // pass each in turn, lets the processor overlap their chains; every point
  // still takes exactly its own passes.
  int count = 0;
  // Stepping by the group's own size never passes n, so the index cannot
  // overflow when n is within a group of INT_MAX.
  for (int first = 0, m; first < n; first += m) {
    m = n - first < LANES ? n - first : LANES;
    double lon[LANES], lat[LANES];            // the given points
    double lon_next[LANES], lat_next[LANES];  // their estimates
    int num_iterations[LANES];                // corrections made so far
    bool going[LANES];
    int left = m;
    for (int j = 0; j < m; j++) {
      lon_next[j] = lon[j] = to_degrees(coord[first + j][0], deg_factor, scaled);
      lat_next[j] = lat[j] = to_degrees(coord[first + j][1], deg_factor, scaled);
      num_iterations[j] = 0;
      going[j] = true;
    }
    while (left > 0) {
      for (int j = 0; j < m; j++) {
        if (!going[j]) continue;
        // One pass: it stops when no grid governs the estimate (which is
        // kept as it is), when the estimate's forward image is the given
        // point within 2^-50 degrees (the estimate is not corrected
        // again), or after the last allowed correction.
        double lon_shift, lat_shift;
        bool stop = !shift_at(hdr, box, lon_next[j], lat_next[j], &lon_shift, &lat_shift);
        if (!stop) {
          double lon_delta = (lon_next[j] + lon_shift) - lon[j];
          double lat_delta = (lat_next[j] + lat_shift) - lat[j];
          stop = TAVO_ZERO(lon_delta) && TAVO_ZERO(lat_delta);
          if (!stop) {
            lon_next[j] = lon_next[j] - lon_delta;
            lat_next[j] = lat_next[j] - lat_delta;
            stop = ++num_iterations[j] == MAX_ITERATIONS;
          }
        }
        if (stop) {
          going[j] = false;
          left--;
        }
      }
    }
    // Only an estimate that was corrected at least once changes the point:
    // one that converged at once (zero shift) or found no grid stays.
    for (int j = 0; j < m; j++) {
      if (num_iterations[j] > 0) {
        coord[first + j][0] = from_degrees(lon_next[j], deg_factor, scaled);
        coord[first + j][1] = from_degrees(lat_next[j], deg_factor, scaled);
        count++;
      }
    }
  }
  return count;
}

int tavo_transform(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord,
                   int direction) {
  return direction == 0 ? tavo_inverse(hdr, deg_factor, n, coord)
                        : tavo_forward(hdr, deg_factor, n, coord);
}

}  // extern "C"
