// transform.cpp -- forward and inverse transformation of coordinate arrays.
//
// Coordinates arrive in the caller's unit, longitude positive east, and are
// turned into degrees with deg_factor (1.0 for degrees, 180/pi for
// radians).  Each point is transformed in place, one at a time.

#include "tavo_internal.h"

namespace {

// The inverse's iteration limit.
constexpr int max_iterations = 50;

inline double unit_factor(double deg_factor) { return deg_factor <= 0.0 ? 1.0 : deg_factor; }

}  // namespace

extern "C" {

int tavo_forward(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord) {
  if (hdr == NULL || coord == NULL || n <= 0) return 0;
  deg_factor = unit_factor(deg_factor);

  int count = 0;
  for (int i = 0; i < n; i++) {
    double lon = coord[i][0] * deg_factor;
    double lat = coord[i][1] * deg_factor;
    int status;
    const TAVO_REC *rec = tavo_find_rec(hdr, lon, lat, &status);
    if (rec == NULL) continue;

    double lon_shift, lat_shift;
    tavo_calculate_shifts(hdr, rec, lon, lat, status, &lon_shift, &lat_shift);
    coord[i][0] = (lon + lon_shift) / deg_factor;
    coord[i][1] = (lat + lat_shift) / deg_factor;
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

  int count = 0;
  for (int i = 0; i < n; i++) {
    double lon = coord[i][0] * deg_factor;
    double lat = coord[i][1] * deg_factor;
    double lon_next = lon;
    double lat_next = lat;

    int num_iterations;
    for (num_iterations = 0; num_iterations < max_iterations; num_iterations++) {
      int status;
      const TAVO_REC *rec = tavo_find_rec(hdr, lon_next, lat_next, &status);
      if (rec == NULL) break;  // the estimate left the grids: keep it

      double lon_shift, lat_shift;
      tavo_calculate_shifts(hdr, rec, lon_next, lat_next, status, &lon_shift, &lat_shift);
      double lon_delta = (lon_next + lon_shift) - lon;
      double lat_delta = (lat_next + lat_shift) - lat;
      if (TAVO_ZERO(lon_delta) && TAVO_ZERO(lat_delta)) break;

      lon_next = lon_next - lon_delta;
      lat_next = lat_next - lat_delta;
    }

    // Only an estimate that was corrected at least once changes the point:
    // one that converged at once (zero shift) or found no grid stays.
    if (num_iterations > 0) {
      coord[i][0] = lon_next / deg_factor;
      coord[i][1] = lat_next / deg_factor;
      count++;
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
