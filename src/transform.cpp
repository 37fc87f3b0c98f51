// transform.cpp -- forward and inverse transformation of coordinate arrays.
//
// Coordinates arrive in the caller's unit, longitude positive east, and are
// turned into degrees with deg_factor (1.0 for degrees, 180/pi for
// radians).  Each point is transformed in place.

#include "tavo_internal.h"

namespace {

// The inverse's iteration limit.
constexpr int MAX_ITERATIONS = 50;

// Points iterated side by side by the inverse.
constexpr int LANES = 8;

// Points searched one after the other, then interpolated, by the forward
// transformation of a file of many grids.
constexpr int SEARCH_GROUP = 8;

inline double unit_factor(double deg_factor) { return deg_factor <= 0.0 ? 1.0 : deg_factor; }

// Coordinates in degrees need no scaling: x * 1.0 and x / 1.0 are x itself,
// so skipping both gives the same bits and saves two divisions a point.
inline double to_degrees(double v, double deg_factor, bool scaled) {
  return scaled ? v * deg_factor : v;
}
inline double from_degrees(double v, double deg_factor, bool scaled) {
  return scaled ? v / deg_factor : v;
}

// The shift at a point (degrees): the search, with its short cut for the
// common file of one lone grid tried first, then the interpolation, with
// its common case inline; false when no grid governs the point.
// The shift (degrees) at a point that the search placed in rec with the
// given status, with the interpolation's common case inline.
inline void shift_in(const TAVO_HDR *hdr, const TAVO_REC *rec, int status, double lon, double lat,
                     double *plon_shift, double *plat_shift) {
  if (status != TAVO_STATUS_INSIDE ||
      !tavo_shift_in_memory(hdr, rec, lon, lat, plon_shift, plat_shift))
    tavo_calculate_shifts(hdr, rec, lon, lat, status, plon_shift, plat_shift);
}

inline bool shift_at(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE &box, double lon, double lat,
                     double *plon_shift, double *plat_shift) {
  int status;
  const TAVO_REC *rec = tavo_find_rec_in(&box, hdr, lon, lat, &status);
  if (rec == nullptr) return false;
  shift_in(hdr, rec, status, lon, lat, plon_shift, plat_shift);
  return true;
}

}  // namespace

int tavo_forward(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord) {
  if (hdr == nullptr || coord == nullptr || n <= 0) return 0;
  deg_factor = unit_factor(deg_factor);
  const bool scaled = deg_factor != 1.0;
  const TAVO_SURE_INSIDE box = tavo_sure_inside(hdr);

  // A lone grid: each point in turn, its search mostly the box.
  int count = 0;
  if (box.rec != nullptr && box.rec->next == nullptr) {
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
  // Many grids: the points go in groups, first the search of each point of
  // a group, then the interpolation of each.  A point's interpolation waits
  // on its search (the record, then its values), and the searches of a
  // group do not wait on each other, so the processor overlaps them (in a
  // file of 10 000 tiles this takes a third off the time).  Every point
  // still takes exactly its own search and interpolation.
  for (int first = 0, m; first < n; first += m) {
    m = n - first < SEARCH_GROUP ? n - first : SEARCH_GROUP;
    double lon[SEARCH_GROUP], lat[SEARCH_GROUP];
    const TAVO_REC *rec[SEARCH_GROUP];
    int status[SEARCH_GROUP];
    for (int k = 0; k < m; k++) {
      lon[k] = to_degrees(coord[first + k][0], deg_factor, scaled);
      lat[k] = to_degrees(coord[first + k][1], deg_factor, scaled);
      rec[k] = tavo_find_rec_in(&box, hdr, lon[k], lat[k], &status[k]);
    }
    for (int k = 0; k < m; k++) {
      if (rec[k] == nullptr) continue;  // left as it is
      double lon_shift, lat_shift;
      shift_in(hdr, rec[k], status[k], lon[k], lat[k], &lon_shift, &lat_shift);
      coord[first + k][0] = from_degrees(lon[k] + lon_shift, deg_factor, scaled);
      coord[first + k][1] = from_degrees(lat[k] + lat_shift, deg_factor, scaled);
      count++;
    }
  }
  return count;
}

// Fixed-point iteration: find the point whose forward image is the given
// point.  The estimate starts at the given point and is corrected by the
// difference between its forward image and the given point.
int tavo_inverse(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord) {
  if (hdr == nullptr || coord == nullptr || n <= 0) return 0;
  deg_factor = unit_factor(deg_factor);
  const bool scaled = deg_factor != 1.0;
  const TAVO_SURE_INSIDE box = tavo_sure_inside(hdr);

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
