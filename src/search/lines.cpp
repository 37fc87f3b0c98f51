// lines.cpp -- the forward of a group of points of a file of many grids,
// with the points that the search answered from a grid's line (a grid of
// one cell, whose values and lattice share one 64-byte line: see
// TAVO_CELL_LINE) interpolated from that line alone.
//
// A point of a line lies in the grid's only cell when the grid holds it,
// and that cell is node (0, 0) with its fractions the grid indices
// themselves, so the shift is tavo_shift_in_memory's with its operations
// in its order: the indices (longitude and latitude side by side, as two
// lanes that each round as the scalar step does), the whole-cell test
// (both in [0, 1), the record's ncols - 1 and nrows - 1), the
// interpolation across values[0 .. 3] (lr, ll, then the north row ur,
// ul).  The same bits on every processor: one path serves them all.  The
// other points go to tavo_kernel_forward_recs (or, for the inverse's
// shifts, tavo_kernel_shifts) as before.

#include "search/kernel.h"

namespace {

// The shift (degrees) at a point of a line, when the line's cell holds it.
inline bool line_shift(const TAVO_CELL_LINE *l, double dat_conv, double lon, double lat,
                       double *lon_shift, double *lat_shift) {
  typedef double pair __attribute__((vector_size(2 * sizeof(double))));
  const pair from = {l->lon_max, lat}, to = {lon, l->lat_min}, inc = {l->lon_inc, l->lat_inc};
  const pair idx = (from - to) / inc;
  if (!(idx[0] >= 0.0 && idx[1] >= 0.0 && idx[0] < 1.0 && idx[1] < 1.0)) return false;
  // In cell (0, 0) the fractions are the indices less 0, which are the
  // indices themselves (a zero of either sign included).
  tavo_interpolate_cell(l->values[0], l->values[1], l->values[2], l->values[3], idx[0], idx[1],
                        dat_conv, lon_shift, lat_shift);
  return true;
}

inline double to_degrees(double v, double deg_factor) {
  return deg_factor != 1.0 ? v * deg_factor : v;
}
inline double from_degrees(double v, double deg_factor) {
  return deg_factor != 1.0 ? v / deg_factor : v;
}

}  // namespace

int tavo_kernel_forward_lines(TAVO_KERNEL_PATH path, const TAVO_HDR *hdr, double deg_factor, int n,
                              TAVO_COORD *coord, const TAVO_REC *const *rec, const int *status,
                              const TAVO_CELL_LINE *const *line, int *left) {
  // The points not taken from a line, packed for the kernel of records.
  int rest[TAVO_KERNEL_CHUNK];
  int nrest = 0;
  for (int i = 0; i < n; i++) {
    double lon_shift, lat_shift;
    const double lon = to_degrees(coord[i][0], deg_factor);
    const double lat = to_degrees(coord[i][1], deg_factor);
    if (line[i] == nullptr ||
        !line_shift(line[i], hdr->dat_conv, lon, lat, &lon_shift, &lat_shift)) {
      rest[nrest++] = i;
      continue;
    }
    coord[i][0] = from_degrees(lon + lon_shift, deg_factor);
    coord[i][1] = from_degrees(lat + lat_shift, deg_factor);
  }
  if (nrest == n)
    return tavo_kernel_forward_recs(path, hdr, deg_factor, n, coord, rec, status, left);
  if (nrest == 0) return 0;
  TAVO_COORD packed[TAVO_KERNEL_CHUNK];
  const TAVO_REC *packed_rec[TAVO_KERNEL_CHUNK];
  int packed_status[TAVO_KERNEL_CHUNK], packed_left[TAVO_KERNEL_CHUNK];
  for (int j = 0; j < nrest; j++) {
    packed[j][0] = coord[rest[j]][0];
    packed[j][1] = coord[rest[j]][1];
    packed_rec[j] = rec[rest[j]];
    packed_status[j] = status[rest[j]];
  }
  const int nleft = tavo_kernel_forward_recs(path, hdr, deg_factor, nrest, packed, packed_rec,
                                             packed_status, packed_left);
  for (int j = 0; j < nrest; j++) {
    coord[rest[j]][0] = packed[j][0];
    coord[rest[j]][1] = packed[j][1];
  }
  for (int j = 0; j < nleft; j++) left[j] = rest[packed_left[j]];
  return nleft;
}

void tavo_kernel_shifts_lines(TAVO_KERNEL_PATH path, const TAVO_HDR *hdr, int n,
                              const TAVO_REC *const *rec, const int *status,
                              const TAVO_CELL_LINE *const *line, const double *lon,
                              const double *lat, double *lon_shift, double *lat_shift,
                              unsigned char *done) {
  int rest[TAVO_KERNEL_CHUNK];
  int nrest = 0;
  for (int i = 0; i < n; i++) {
    done[i] = line[i] != nullptr &&
              line_shift(line[i], hdr->dat_conv, lon[i], lat[i], &lon_shift[i], &lat_shift[i]);
    if (!done[i]) rest[nrest++] = i;
  }
  if (nrest == n) {
    tavo_kernel_shifts(path, hdr, n, rec, status, lon, lat, lon_shift, lat_shift, done);
    return;
  }
  if (nrest == 0) return;
  const TAVO_REC *packed_rec[TAVO_KERNEL_CHUNK];
  int packed_status[TAVO_KERNEL_CHUNK];
  double packed_lon[TAVO_KERNEL_CHUNK], packed_lat[TAVO_KERNEL_CHUNK];
  double packed_dlon[TAVO_KERNEL_CHUNK], packed_dlat[TAVO_KERNEL_CHUNK];
  unsigned char packed_done[TAVO_KERNEL_CHUNK];
  for (int j = 0; j < nrest; j++) {
    packed_rec[j] = rec[rest[j]];
    packed_status[j] = status[rest[j]];
    packed_lon[j] = lon[rest[j]];
    packed_lat[j] = lat[rest[j]];
  }
  tavo_kernel_shifts(path, hdr, nrest, packed_rec, packed_status, packed_lon, packed_lat,
                     packed_dlon, packed_dlat, packed_done);
  for (int j = 0; j < nrest; j++) {
    const int i = rest[j];
    done[i] = packed_done[j];
    if (!done[i]) continue;
    lon_shift[i] = packed_dlon[j];
    lat_shift[i] = packed_dlat[j];
  }
}
