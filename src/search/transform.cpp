// transform.cpp -- forward and inverse transformation of coordinate arrays.
//
// Coordinates arrive in the caller's unit, longitude positive east, and are
// turned into degrees with deg_factor (1.0 for degrees, 180/pi for
// radians).  Each point is transformed in place.

#include <cmath>
#include <cstring>

#include "base/base.h"
#include "model/model.h"
#include "search/kernel.h"
#include "search/search_internal.h"

namespace {

// The inverse's iteration limit.
constexpr int MAX_ITERATIONS = 50;

// The inverse's result is taken only when its forward image lies within
// this many degrees of the given point in both coordinates.
constexpr double SOLVED_DEGREES = 1e-9;

// Points iterated side by side by the inverse.
constexpr int LANES = 8;

// Points searched together, then interpolated, by the forward
// transformation of a file of many grids.
constexpr int SEARCH_GROUP = TAVO_FIND_GROUP;
static_assert(SEARCH_GROUP <= TAVO_KERNEL_CHUNK, "a search group goes through one kernel call");

// The per-point steps of every loop, inline, as a call for each costs more
// than the box's test, the common case's search.
#define TAVO_ALWAYS_INLINE __attribute__((always_inline))

inline double unit_factor(double deg_factor) { return deg_factor <= 0.0 ? 1.0 : deg_factor; }

// Coordinates in degrees need no scaling: x * 1.0 and x / 1.0 are x itself,
// so skipping both gives the same bits and saves two divisions a point.
inline double to_degrees(double v, double deg_factor, bool scaled) {
  return scaled ? v * deg_factor : v;
}
inline double from_degrees(double v, double deg_factor, bool scaled) {
  return scaled ? v / deg_factor : v;
}

// The shift (degrees) at a point that the search placed in rec with the
// given status, with the interpolation's common case inline; false when a
// value could not be read from the file.
TAVO_ALWAYS_INLINE inline bool shift_in(const TAVO_HDR *hdr, const TAVO_REC *rec, int status,
                                        double lon, double lat, double *plon_shift,
                                        double *plat_shift) {
  if (status == TAVO_STATUS_INSIDE &&
      tavo_shift_in_memory(hdr, rec, lon, lat, plon_shift, plat_shift))
    return true;
  return tavo_calculate_shifts(hdr, rec, lon, lat, status, plon_shift, plat_shift) != TAVO_FALSE;
}

// Whether a point with this outcome was transformed.
inline bool transformed(int outcome) {
  return outcome == TAVO_OUTCOME_INSIDE || outcome == TAVO_OUTCOME_FADED;
}

// The shift (degrees) at a point (lon_at, lat) that the search placed in
// rec with the given status (rec NULL: no grid), and the outcome: OUTSIDE
// when no grid governs the point (or only a band that the flags turn off),
// UNREADABLE when a value it needs could not be read, else INSIDE or FADED.
TAVO_ALWAYS_INLINE inline int outcome_at(const TAVO_HDR *hdr, const TAVO_REC *rec, int status,
                                         unsigned int flags, double lon_at, double lat,
                                         double *plon_shift, double *plat_shift) {
  if (rec == nullptr) return TAVO_OUTCOME_OUTSIDE;
  const bool faded = status == TAVO_STATUS_NEAR;
  if (faded && (flags & TAVO_TRANSFORM_NO_FADE) != 0) return TAVO_OUTCOME_OUTSIDE;
  if (!shift_in(hdr, rec, status, lon_at, lat, plon_shift, plat_shift))
    return TAVO_OUTCOME_UNREADABLE;
  return faded ? TAVO_OUTCOME_FADED : TAVO_OUTCOME_INSIDE;
}

// outcome_at for a point that the search at its own longitude placed in
// rec with the given status.  A point not inside a grid there is looked up
// 360 degrees east and west too, and its shift interpolated where it was
// found; the caller adds it to the longitude as given.
TAVO_ALWAYS_INLINE inline int outcome_in(const TAVO_HDR *hdr, const TAVO_REC *rec, int status,
                                         unsigned int flags, double lon, double lat,
                                         double *plon_shift, double *plat_shift) {
  if (status != TAVO_STATUS_INSIDE) rec = tavo_find_wrapped(hdr, rec, lon, lat, &status, &lon);
  return outcome_at(hdr, rec, status, flags, lon, lat, plon_shift, plat_shift);
}

// The search, with the short cuts of the box and the index tried first,
// then the shift and the outcome.
TAVO_ALWAYS_INLINE inline int shift_at(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE &box,
                                       unsigned int flags, double lon, double lat,
                                       double *plon_shift, double *plat_shift) {
  int status;
  const TAVO_REC *rec = tavo_find_rec_in(&box, hdr, lon, lat, &status);
  return outcome_in(hdr, rec, status, flags, lon, lat, plon_shift, plat_shift);
}

// The forward of point i of an array over a lone grid: the search and
// shift, its outcome, and the point moved.  1 when it was moved, else 0.
TAVO_ALWAYS_INLINE inline int forward_point(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE &box,
                                            unsigned int flags, double deg_factor, bool scaled,
                                            TAVO_COORD &point, unsigned char *outcome, int i) {
  double lon = to_degrees(point[0], deg_factor, scaled);
  double lat = to_degrees(point[1], deg_factor, scaled);
  double lon_shift, lat_shift;
  int how = shift_at(hdr, box, flags, lon, lat, &lon_shift, &lat_shift);
  if (outcome != nullptr) outcome[i] = static_cast<unsigned char>(how);
  if (!transformed(how)) return 0;  // left as it is
  point[0] = from_degrees(lon + lon_shift, deg_factor, scaled);
  point[1] = from_degrees(lat + lat_shift, deg_factor, scaled);
  return 1;
}

// The forward of m points (at most SEARCH_GROUP) of a file of many grids,
// and their outcomes when outcome is not NULL: the search of them all at
// once (tavo_find_group, which asks for each point's records and values
// ahead, so that the misses of many points overlap), then the kernel,
// which moves the points inside a grid in memory, each in its grid's own
// lattice, and hands back the others to the scalar shift.  Every point
// still takes exactly its own search and interpolation.  Returns how many
// were moved.
int forward_group(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE &box, TAVO_KERNEL_PATH path,
                  unsigned int flags, double deg_factor, int m, TAVO_COORD *coord,
                  unsigned char *outcome) {
  const bool scaled = deg_factor != 1.0;
  double lon[SEARCH_GROUP], lat[SEARCH_GROUP];
  const TAVO_REC *rec[SEARCH_GROUP];
  const TAVO_CELL_LINE *line[SEARCH_GROUP];
  int status[SEARCH_GROUP], left[SEARCH_GROUP];
  for (int k = 0; k < m; k++) {
    lon[k] = to_degrees(coord[k][0], deg_factor, scaled);
    lat[k] = to_degrees(coord[k][1], deg_factor, scaled);
  }
  tavo_find_group(&box, hdr, m, lon, lat, rec, status, line);
  const int nleft =
      tavo_kernel_forward_lines(path, hdr, deg_factor, m, coord, rec, status, line, left);
  int count = m - nleft;
  if (outcome != nullptr) std::memset(outcome, TAVO_OUTCOME_INSIDE, m);
  for (int j = 0; j < nleft; j++) {
    const int k = left[j];
    double lon_shift, lat_shift;
    const int how =
        outcome_in(hdr, rec[k], status[k], flags, lon[k], lat[k], &lon_shift, &lat_shift);
    if (outcome != nullptr) outcome[k] = static_cast<unsigned char>(how);
    if (!transformed(how)) continue;  // left as it is
    coord[k][0] = from_degrees(lon[k] + lon_shift, deg_factor, scaled);
    coord[k][1] = from_degrees(lat[k] + lat_shift, deg_factor, scaled);
    count++;
  }
  return count;
}

// The points first ... first + m - 1 of coord split for forward_nested
// (or, with for_inverse, inverse_nested): the indices of those clear of
// nest's children into at[1], of the others into at[0], in order, and
// their counts into size.  Both lists are written at every point and only
// one moves on, so that no branch and no count in memory follows the
// points, which have no pattern.
void split(const TAVO_SURE_INSIDE &box, const TAVO_CHILD_MAP *map, double deg_factor, int first,
           int m, const TAVO_COORD *coord, int (*at)[TAVO_KERNEL_CHUNK], int *size,
           bool for_inverse = false) {
  const bool scaled = deg_factor != 1.0;
  int n0 = 0, n1 = 0;
  for (int j = 0; j < m; j++) {
    const double lon = to_degrees(coord[first + j][0], deg_factor, scaled);
    const double lat = to_degrees(coord[first + j][1], deg_factor, scaled);
    const int clear = for_inverse
                          ? tavo_map_clear(map, &box, lon, lat) != 0
                          : tavo_in_sure_box(&box, lon, lat) & (tavo_map_code(map, lon, lat) == 0);
    at[0][n0] = at[1][n1] = first + j;
    n1 += clear;
    n0 += 1 - clear;
  }
  size[0] = n0;
  size[1] = n1;
}

// The forward over a file whose first top-level grid, nest, has a map of
// its children and its values in memory (the grid of kernel): a point in
// nest's sure-inside box and in a bucket of the map that no child's box
// reaches into is answered nest with status 1 by the search, so it goes
// straight to the lone grid's kernel in nest's lattice, as over a lone
// grid (most points of a national grid with a few finer ones); the others
// take the search and shift of a file of many grids (forward_group).
// Each chunk's points are split between the two, with no branch on the
// points, and put back in place.
int forward_nested(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE &box, const TAVO_CHILD_MAP *map,
                   const TAVO_KERNEL_GRID &kernel, TAVO_KERNEL_PATH path, unsigned int flags,
                   double deg_factor, int n, TAVO_COORD *coord, unsigned char *outcome) {
  const bool scaled = deg_factor != 1.0;
  TAVO_COORD part[TAVO_KERNEL_CHUNK];
  unsigned char how[SEARCH_GROUP];
  int at[2][TAVO_KERNEL_CHUNK], left[TAVO_KERNEL_CHUNK];
  int count = 0;
  for (int first = 0, m; first < n; first += m) {
    m = n - first < TAVO_KERNEL_CHUNK ? n - first : TAVO_KERNEL_CHUNK;
    int size[2] = {0, 0};
    split(box, map, deg_factor, first, m, coord, at, size);
    // The clear points through the kernel; those it hands back (none, but
    // for a cell cut short) take every point's search and shift.
    for (int j = 0; j < size[1]; j++) std::memcpy(part[j], coord[at[1][j]], sizeof(TAVO_COORD));
    const int nleft = tavo_kernel_forward(path, &kernel, deg_factor, size[1], part, left);
    count += size[1] - nleft;
    for (int j = 0; j < size[1]; j++) {
      std::memcpy(coord[at[1][j]], part[j], sizeof(TAVO_COORD));
      if (outcome != nullptr) outcome[at[1][j]] = TAVO_OUTCOME_INSIDE;
    }
    for (int j = 0; j < nleft; j++)
      count += forward_point(hdr, box, flags, deg_factor, scaled, coord[at[1][left[j]]], outcome,
                             at[1][left[j]]);
    // The others in groups.
    for (int from = 0, g; from < size[0]; from += g) {
      g = size[0] - from < SEARCH_GROUP ? size[0] - from : SEARCH_GROUP;
      for (int j = 0; j < g; j++) std::memcpy(part[j], coord[at[0][from + j]], sizeof(TAVO_COORD));
      count += forward_group(hdr, box, path, flags, deg_factor, g, part, how);
      for (int j = 0; j < g; j++) {
        const int i = at[0][from + j];
        std::memcpy(coord[i], part[j], sizeof(TAVO_COORD));
        if (outcome != nullptr) outcome[i] = how[j];
      }
    }
  }
  return count;
}

int forward_points(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord,
                   unsigned int flags, unsigned char *outcome) {
  if (hdr == nullptr || coord == nullptr || n <= 0) return 0;
  deg_factor = unit_factor(deg_factor);
  const bool scaled = deg_factor != 1.0;
  const TAVO_SURE_INSIDE box = tavo_sure_inside(hdr);

  // A lone grid: the points in chunks, each first through the vector
  // kernel, which moves those on its common path (inside, status 1, values
  // in memory, a whole cell) and hands back the others, which then go in
  // turn through the search, mostly the box, and the shift.
  int count = 0;
  if (box.rec != nullptr && box.rec->next == nullptr) {
    // The values in memory, or read on demand through slots that the
    // kernel reads without a lock.
    TAVO_KERNEL_GRID kernel;
    const bool lattice = tavo_kernel_lattice(hdr, &box, &kernel) != 0;
    const bool in_memory = lattice && kernel.shifts != nullptr;
    // A grid that neither kernel takes (values read on demand through
    // shared slots, or none): every point in turn, with no chunks and no
    // list of the points left.
    if (!lattice || (!in_memory && !tavo_cache_own_slots(hdr))) {
      for (int i = 0; i < n; i++)
        count += forward_point(hdr, box, flags, deg_factor, scaled, coord[i], outcome, i);
      return count;
    }
    const TAVO_KERNEL_PATH path = tavo_kernel_best();
    int left[TAVO_KERNEL_CHUNK];
    for (int first = 0, m; first < n; first += m) {
      m = n - first < TAVO_KERNEL_CHUNK ? n - first : TAVO_KERNEL_CHUNK;
      const int nleft =
          in_memory
              ? tavo_kernel_forward(path, &kernel, deg_factor, m, coord + first, left)
              : tavo_kernel_forward_on_demand(path, &kernel, deg_factor, m, coord + first, left);
      count += m - nleft;
      if (outcome != nullptr) std::memset(outcome + first, TAVO_OUTCOME_INSIDE, m);
      for (int k = 0; k < nleft; k++) {
        const int i = first + left[k];
        count += forward_point(hdr, box, flags, deg_factor, scaled, coord[i], outcome, i);
      }
    }
    return count;
  }
  const TAVO_KERNEL_PATH path = tavo_kernel_best();
  // Many grids.  Tiles (top-level grids without children, under an
  // index): each chunk first through the kernel of the sure answers, which
  // moves the points its bucket's sure grid holds surely inside, in a
  // whole cell; the points it hands back, gathered, then go through the
  // search and shift of every point, as all points of other files do.
  const TAVO_CHAIN_INDEX *top = box.top;
  TAVO_KERNEL_GRID nest_grid;
  TAVO_SURE_INSIDE nest_box = box;
  nest_box.rec = box.nest;
  const TAVO_CHILD_MAP *map = box.nest != nullptr ? tavo_map_of(hdr, box.nest) : nullptr;
  if (map != nullptr && tavo_kernel_grid(hdr, &nest_box, &nest_grid))
    return forward_nested(hdr, box, map, nest_grid, path, flags, deg_factor, n, coord, outcome);
  if (top == nullptr || !top->leaves) {
    for (int first = 0, m; first < n; first += m) {
      m = n - first < SEARCH_GROUP ? n - first : SEARCH_GROUP;
      count += forward_group(hdr, box, path, flags, deg_factor, m, coord + first,
                             outcome != nullptr ? outcome + first : nullptr);
    }
    return count;
  }
  int left[TAVO_KERNEL_CHUNK];
  TAVO_COORD gathered[SEARCH_GROUP];
  unsigned char how[SEARCH_GROUP];
  for (int first = 0, m; first < n; first += m) {
    m = n - first < TAVO_KERNEL_CHUNK ? n - first : TAVO_KERNEL_CHUNK;
    const int nleft = tavo_kernel_forward_tiles(path, hdr, top, deg_factor, m, coord + first, left);
    count += m - nleft;
    if (outcome != nullptr) std::memset(outcome + first, TAVO_OUTCOME_INSIDE, m);
    for (int from = 0, g; from < nleft; from += g) {
      g = nleft - from < SEARCH_GROUP ? nleft - from : SEARCH_GROUP;
      for (int j = 0; j < g; j++)
        std::memcpy(gathered[j], coord[first + left[from + j]], sizeof(TAVO_COORD));
      count += forward_group(hdr, box, path, flags, deg_factor, g, gathered, how);
      for (int j = 0; j < g; j++) {
        const int i = first + left[from + j];
        std::memcpy(coord[i], gathered[j], sizeof(TAVO_COORD));
        if (outcome != nullptr) outcome[i] = how[j];
      }
    }
  }
  return count;
}

// The forward of a lone grid in memory over two arrays: the points in
// chunks through the kernel of separate arrays, and the few it hands back
// through forward_point in a pair, as forward_points takes them.
int forward_arrays_kernel(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE &box,
                          const TAVO_KERNEL_GRID &kernel, double deg_factor, int n,
                          const double *lon, const double *lat, double *lon_out, double *lat_out,
                          unsigned int flags, unsigned char *outcome) {
  const bool scaled = deg_factor != 1.0;
  const TAVO_KERNEL_PATH path = tavo_kernel_best();
  int left[TAVO_KERNEL_CHUNK];
  int count = 0;
  for (int first = 0, m; first < n; first += m) {
    m = n - first < TAVO_KERNEL_CHUNK ? n - first : TAVO_KERNEL_CHUNK;
    const int nleft = tavo_kernel_forward_soa(path, &kernel, deg_factor, m, lon + first,
                                              lat + first, lon_out + first, lat_out + first, left);
    count += m - nleft;
    if (outcome != nullptr) std::memset(outcome + first, TAVO_OUTCOME_INSIDE, m);
    for (int k = 0; k < nleft; k++) {
      const int i = first + left[k];
      TAVO_COORD point = {lon[i], lat[i]};
      count += forward_point(hdr, box, flags, deg_factor, scaled, point, outcome, i);
      lon_out[i] = point[0];
      lat_out[i] = point[1];
    }
  }
  return count;
}

// Any other handle: the points copied into pairs a chunk at a time, each
// chunk's 32 KB staying in the caches nearest the core while forward_points
// works on it.
int forward_arrays_by_pairs(const TAVO_HDR *hdr, double deg_factor, int n, const double *lon,
                            const double *lat, double *lon_out, double *lat_out, unsigned int flags,
                            unsigned char *outcome) {
  constexpr int CHUNK = 2048;
  TAVO_COORD pairs[CHUNK];
  int count = 0;
  for (int first = 0, m; first < n; first += m) {
    m = n - first < CHUNK ? n - first : CHUNK;
    for (int k = 0; k < m; k++) {
      pairs[k][0] = lon[first + k];
      pairs[k][1] = lat[first + k];
    }
    count += forward_points(hdr, deg_factor, m, pairs, flags,
                            outcome != nullptr ? outcome + first : nullptr);
    for (int k = 0; k < m; k++) {
      lon_out[first + k] = pairs[k][0];
      lat_out[first + k] = pairs[k][1];
    }
  }
  return count;
}

// One pass of the inverse's iteration for one point, from what the forward
// found at the estimate (lon_next, lat_next) and the shift it gave there:
// the estimate's image against the given point (lon, lat).  Returns true when the iteration ends, with *how its outcome; otherwise
// the estimate has been corrected and *num_iterations counts it.
//   - no grid at the estimate: OUTSIDE when it is the given point itself,
//     NOT_CONVERGED once it has moved; a value that could not be read:
//     UNREADABLE;
//   - the image within 2^-50 degrees of the given point: solved;
//   - after the last correction the image is tested once more, and within
//     SOLVED_DEGREES counts as solved, farther as NOT_CONVERGED.
inline bool inverse_step(int found, double lon_shift, double lat_shift, double lon, double lat,
                         double *lon_next, double *lat_next, int *num_iterations, int *how) {
  if (!transformed(found)) {
    *how =
        found == TAVO_OUTCOME_OUTSIDE && *num_iterations > 0 ? TAVO_OUTCOME_NOT_CONVERGED : found;
    return true;
  }
  double lon_delta = (*lon_next + lon_shift) - lon;
  double lat_delta = (*lat_next + lat_shift) - lat;
  if (TAVO_ZERO(lon_delta) && TAVO_ZERO(lat_delta)) {
    *how = found;
    return true;
  }
  if (*num_iterations == MAX_ITERATIONS) {
    const bool solved =
        std::fabs(lon_delta) <= SOLVED_DEGREES && std::fabs(lat_delta) <= SOLVED_DEGREES;
    *how = solved ? found : TAVO_OUTCOME_NOT_CONVERGED;
    return true;
  }
  *lon_next = *lon_next - lon_delta;
  *lat_next = *lat_next - lat_delta;
  ++*num_iterations;
  return false;
}

// inverse_step with the shift at the estimate that the search and shift
// of a single point give.
inline bool inverse_pass(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE &box, unsigned int flags,
                         double lon, double lat, double *lon_next, double *lat_next,
                         int *num_iterations, int *how) {
  double lon_shift = 0.0, lat_shift = 0.0;
  const int found = shift_at(hdr, box, flags, *lon_next, *lat_next, &lon_shift, &lat_shift);
  return inverse_step(found, lon_shift, lat_shift, lon, lat, lon_next, lat_next, num_iterations,
                      how);
}

// Only a solved estimate that was corrected at least once changes the
// point: one that converged at once (zero shift) stays, and so does every
// point that was not solved.  True when the point counts.
inline bool take_inverse(double lon_next, double lat_next, int num_iterations, int how,
                         double deg_factor, bool scaled, TAVO_COORD &c) {
  if (!transformed(how) || num_iterations == 0) return false;
  c[0] = from_degrees(lon_next, deg_factor, scaled);
  c[1] = from_degrees(lat_next, deg_factor, scaled);
  return true;
}

// The inverse over a lone grid with the vector kernel (the values in memory,
// or kernel.image read on demand): each chunk of points
// iterates in the kernel while its estimates stay on the common path, where
// a pass is exactly inverse_pass's; a point whose estimate leaves it (or
// that has had every correction) goes on from there with inverse_pass.
int inverse_kernel(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE &box, const TAVO_KERNEL_GRID &kernel,
                   double deg_factor, int n, TAVO_COORD *coord, unsigned int flags,
                   unsigned char *outcome) {
  const bool scaled = deg_factor != 1.0;
  const TAVO_KERNEL_PATH path = tavo_kernel_best();
  TAVO_COORD est[TAVO_KERNEL_CHUNK];
  int iterations[TAVO_KERNEL_CHUNK];
  unsigned char ended[TAVO_KERNEL_CHUNK];
  int count = 0;
  for (int first = 0, m; first < n; first += m) {
    m = n - first < TAVO_KERNEL_CHUNK ? n - first : TAVO_KERNEL_CHUNK;
    if (kernel.shifts != nullptr)
      tavo_kernel_inverse(path, &kernel, deg_factor, MAX_ITERATIONS, m, coord + first, est,
                          iterations, ended);
    else
      tavo_kernel_inverse_image(path, &kernel, deg_factor, MAX_ITERATIONS, m, coord + first, est,
                                iterations, ended);
    for (int j = 0; j < m; j++) {
      TAVO_COORD &c = coord[first + j];
      int how = TAVO_OUTCOME_INSIDE;  // what the kernel's last pass found
      if (!ended[j]) {
        const double lon = to_degrees(c[0], deg_factor, scaled);
        const double lat = to_degrees(c[1], deg_factor, scaled);
        while (!inverse_pass(hdr, box, flags, lon, lat, &est[j][0], &est[j][1], &iterations[j],
                             &how)) {}
      }
      if (outcome != nullptr) outcome[first + j] = static_cast<unsigned char>(how);
      if (take_inverse(est[j][0], est[j][1], iterations[j], how, deg_factor, scaled, c)) count++;
    }
  }
  return count;
}

// The inverse over a file of many grids: each chunk of points iterates
// pass by pass, and each pass takes the estimates of the points still going
// through the forward's own steps, the search of them all at once
// (tavo_find_group), then the kernel's shifts, each in its grid's lattice,
// and the scalar shift for the points the kernel hands back.  Each point
// still takes exactly its own passes, as inverse_pass makes them.
int inverse_grouped(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE &box, double deg_factor, int n,
                    TAVO_COORD *coord, unsigned int flags, unsigned char *outcome) {
  const bool scaled = deg_factor != 1.0;
  const TAVO_KERNEL_PATH path = tavo_kernel_best();
  //   lon, lat            the given points of the chunk (degrees)
  //   est                 their estimates
  //   iterations, how     corrections made so far; outcome once ended
  //   going               the points still going, in order, and for each of
  //                       them at the pass: its estimate (elon, elat), what
  //                       the search gave it (rec, status) and its shift
  double lon[SEARCH_GROUP], lat[SEARCH_GROUP];
  TAVO_COORD est[SEARCH_GROUP];
  int iterations[SEARCH_GROUP], how[SEARCH_GROUP], going[SEARCH_GROUP];
  double elon[SEARCH_GROUP], elat[SEARCH_GROUP], dlon[SEARCH_GROUP], dlat[SEARCH_GROUP];
  const TAVO_REC *rec[SEARCH_GROUP];
  int status[SEARCH_GROUP];
  const TAVO_CELL_LINE *line[SEARCH_GROUP];
  unsigned char by_kernel[SEARCH_GROUP];
  int count = 0;
  for (int first = 0, m; first < n; first += m) {
    m = n - first < SEARCH_GROUP ? n - first : SEARCH_GROUP;
    for (int j = 0; j < m; j++) {
      est[j][0] = lon[j] = to_degrees(coord[first + j][0], deg_factor, scaled);
      est[j][1] = lat[j] = to_degrees(coord[first + j][1], deg_factor, scaled);
      iterations[j] = 0;
      going[j] = j;
    }
    for (int ngoing = m; ngoing > 0;) {
      for (int t = 0; t < ngoing; t++) {
        elon[t] = est[going[t]][0];
        elat[t] = est[going[t]][1];
      }
      tavo_find_group(&box, hdr, ngoing, elon, elat, rec, status, line);
      tavo_kernel_shifts_lines(path, hdr, ngoing, rec, status, line, elon, elat, dlon, dlat,
                               by_kernel);
      int kept = 0;
      for (int t = 0; t < ngoing; t++) {
        const int j = going[t];
        const int found = by_kernel[t] ? TAVO_OUTCOME_INSIDE
                                       : outcome_in(hdr, rec[t], status[t], flags, elon[t], elat[t],
                                                    &dlon[t], &dlat[t]);
        if (!inverse_step(found, dlon[t], dlat[t], lon[j], lat[j], &est[j][0], &est[j][1],
                          &iterations[j], &how[j]))
          going[kept++] = j;
      }
      ngoing = kept;
    }
    for (int j = 0; j < m; j++) {
      if (outcome != nullptr) outcome[first + j] = static_cast<unsigned char>(how[j]);
      if (take_inverse(est[j][0], est[j][1], iterations[j], how[j], deg_factor, scaled,
                       coord[first + j]))
        count++;
    }
  }
  return count;
}

// The inverse over a file whose first top-level grid, nest, has a map of
// its children and its values in memory (the grid of kernel): a point
// whose estimates all stay where the search answers nest with status 1
// (tavo_map_clear: most points of a national grid with a few finer ones)
// iterates as over a lone grid, in the kernel (inverse_kernel), which
// takes exactly those passes; the others as over many grids
// (inverse_grouped).  Each chunk's points are split between the two and
// put back in place.
int inverse_nested(const TAVO_HDR *hdr, const TAVO_SURE_INSIDE &box, const TAVO_CHILD_MAP *map,
                   const TAVO_KERNEL_GRID &kernel, double deg_factor, int n, TAVO_COORD *coord,
                   unsigned int flags, unsigned char *outcome) {
  TAVO_COORD part[TAVO_KERNEL_CHUNK];
  unsigned char how[TAVO_KERNEL_CHUNK];
  int at[2][TAVO_KERNEL_CHUNK];
  int count = 0;
  for (int first = 0, m; first < n; first += m) {
    m = n - first < TAVO_KERNEL_CHUNK ? n - first : TAVO_KERNEL_CHUNK;
    int size[2] = {0, 0};
    split(box, map, deg_factor, first, m, coord, at, size, true);
    for (int clear = 0; clear < 2; clear++) {
      const int k = size[clear];
      if (k == 0) continue;
      for (int j = 0; j < k; j++) std::memcpy(part[j], coord[at[clear][j]], sizeof(TAVO_COORD));
      unsigned char *got = outcome != nullptr ? how : nullptr;
      count += clear ? inverse_kernel(hdr, box, kernel, deg_factor, k, part, flags, got)
                     : inverse_grouped(hdr, box, deg_factor, k, part, flags, got);
      for (int j = 0; j < k; j++) {
        std::memcpy(coord[at[clear][j]], part[j], sizeof(TAVO_COORD));
        if (got != nullptr) outcome[at[clear][j]] = how[j];
      }
    }
  }
  return count;
}

// Fixed-point iteration: find the point whose forward image is the given
// point.  The estimate starts at the given point and is corrected by the
// difference between its forward image and the given point.
int inverse_points(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord,
                   unsigned int flags, unsigned char *outcome) {
  if (hdr == nullptr || coord == nullptr || n <= 0) return 0;
  deg_factor = unit_factor(deg_factor);
  const bool scaled = deg_factor != 1.0;
  const TAVO_SURE_INSIDE box = tavo_sure_inside(hdr);
  TAVO_KERNEL_GRID kernel;
  const bool lone = box.rec != nullptr && box.rec->next == nullptr;
  if (lone && tavo_kernel_lattice(hdr, &box, &kernel)) {
    // The values in memory, or read on demand once every block of them is
    // in the cache (an estimate may wander into any row).
    if (kernel.shifts == nullptr)
      kernel.image = tavo_cache_image(hdr, box.rec, 0, box.rec->ncols - 1, 0, box.rec->nrows - 1);
    if (kernel.shifts != nullptr || kernel.image != nullptr)
      return inverse_kernel(hdr, box, kernel, deg_factor, n, coord, flags, outcome);
  }
  if (!lone) {
    TAVO_SURE_INSIDE nest_box = box;
    nest_box.rec = box.nest;
    const TAVO_CHILD_MAP *map = box.nest != nullptr ? tavo_map_of(hdr, box.nest) : nullptr;
    if (map != nullptr && std::isfinite(map->reach) && tavo_kernel_grid(hdr, &nest_box, &kernel))
      return inverse_nested(hdr, box, map, kernel, deg_factor, n, coord, flags, outcome);
    return inverse_grouped(hdr, box, deg_factor, n, coord, flags, outcome);
  }

  // A lone grid whose values the kernels do not take (read on demand, and
  // not all read yet).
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
    int how[LANES];                           // outcome, once ended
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
        if (inverse_pass(hdr, box, flags, lon[j], lat[j], &lon_next[j], &lat_next[j],
                         &num_iterations[j], &how[j])) {
          going[j] = false;
          left--;
        }
      }
    }
    for (int j = 0; j < m; j++) {
      if (outcome != nullptr) outcome[first + j] = static_cast<unsigned char>(how[j]);
      if (take_inverse(lon_next[j], lat_next[j], num_iterations[j], how[j], deg_factor, scaled,
                       coord[first + j]))
        count++;
    }
  }
  return count;
}

// ---- the values at a point ----

// The semi-axes of the source datum's ellipsoid, metres: the file's MAJOR_F
// and MINOR_F when the handle kept them and they describe an Earth
// ellipsoid, else GRS80's.
void source_ellipsoid(const TAVO_HDR *hdr, double *major, double *minor) {
  *major = 6378137.0;
  *minor = 6356752.314140356;
  if (hdr->overview == nullptr) return;
  const double a = hdr->overview->d_major_f, b = hdr->overview->d_minor_f;
  if (std::isfinite(a) && std::isfinite(b) && a > 6.0e6 && a < 7.0e6 && b > 6.0e6 && b <= a) {
    *major = a;
    *minor = b;
  }
}

// Metres per degree east and north at latitude lat on the ellipsoid: along
// the parallel, radius N cos(lat) with N the prime vertical radius of
// curvature; along the meridian, its radius M.  Once per point, for the
// shift and the accuracies alike.
void metres_per_degree(double major, double minor, double lat, double *east, double *north) {
  const double rad = 3.14159265358979323846 / 180.0;
  const double e2 = 1.0 - (minor * minor) / (major * major);
  const double s = std::sin(lat * rad);
  const double w = std::sqrt(1.0 - e2 * s * s);
  const double n = major / w;
  const double m = major * (1.0 - e2) / (w * w * w);
  *east = rad * n * std::cos(lat * rad);
  *north = rad * m;
}

// The accuracies (degrees) at a point that the search placed in rec with
// the given status, interpolated as its shift is: a copy of the record
// whose values are its accuracies goes through the same interpolation.  In
// memory they are rec->accurs; in the file each grid-shift record (a
// GeoTIFF's decoded pixel too) holds them in its last 8 bytes in the order
// of the shifts (latitude, longitude), so the shifts' node positions moved
// on by 8 bytes address them.  False when the handle has none to read, the
// file holds none (a GeoTIFF without accuracy samples), or one cannot be
// read.  In the fade band they are taken on the grid's edge, unfaded.
// In the band outside a top-level grid the shift fades, but an accuracy
// that faded too would claim a perfect fit just outside the grid.  There
// the accuracies are those of the nearest point of the grid: the point
// clamped onto its closed rectangle, with the status it has there (the
// inside, with the east and south edges, the north edge, the west edge or
// the north-west corner).
int clamp_onto(const TAVO_REC *rec, double *lon, double *lat) {
  *lon = *lon < rec->lon_min ? rec->lon_min : (*lon > rec->lon_max ? rec->lon_max : *lon);
  *lat = *lat < rec->lat_min ? rec->lat_min : (*lat > rec->lat_max ? rec->lat_max : *lat);
  return tavo_position_in(rec, *lon, *lat);
}

bool accuracies_at(const TAVO_HDR *hdr, const TAVO_REC *rec, int status, double lon, double lat,
                   double *plon_acc, double *plat_acc) {
  if (hdr->no_accuracy != nullptr && hdr->no_accuracy[rec->rec_num] != 0) return false;
  if (status == TAVO_STATUS_NEAR) status = clamp_onto(rec, &lon, &lat);
  TAVO_REC layer = *rec;
  if (rec->accurs != nullptr) {
    layer.shifts = rec->accurs;
  } else if (hdr->fp != nullptr && rec->shifts == nullptr) {
    layer.offset = rec->offset + TAVO_GS_BYTES / 2;
  } else {
    return false;
  }
  double lon_acc, lat_acc;
  if (!tavo_calculate_shifts(hdr, &layer, lon, lat, status, &lon_acc, &lat_acc)) return false;
  // The kernel turns a stored longitude value positive east by its sign;
  // an accuracy is no direction, so the sign goes back (exactly).
  *plon_acc = -lon_acc;
  *plat_acc = lat_acc;
  return true;
}

TAVO_VALUES no_values() {
  const double nan = std::nan("");
  TAVO_VALUES v;
  v.rec = nullptr;
  v.status = TAVO_STATUS_NOT_FOUND;
  v.outcome = TAVO_OUTCOME_OUTSIDE;
  v.has_accuracy = TAVO_FALSE;
  v.dlon = v.dlat = v.lon_shift = v.lat_shift = v.east = v.north = nan;
  v.lon_accuracy = v.lat_accuracy = v.east_accuracy = v.north_accuracy = nan;
  return v;
}

}  // namespace

int tavo_forward(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord) {
  return forward_points(hdr, deg_factor, n, coord, 0u, nullptr);
}

int tavo_inverse(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord) {
  return inverse_points(hdr, deg_factor, n, coord, 0u, nullptr);
}

int tavo_transform_ex(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord,
                      int direction, unsigned int flags, unsigned char *outcome) {
  return direction == 0 ? inverse_points(hdr, deg_factor, n, coord, flags, outcome)
                        : forward_points(hdr, deg_factor, n, coord, flags, outcome);
}

int tavo_transform(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord,
                   int direction) {
  return direction == 0 ? tavo_inverse(hdr, deg_factor, n, coord)
                        : tavo_forward(hdr, deg_factor, n, coord);
}

int tavo_forward_arrays(const TAVO_HDR *hdr, double deg_factor, int n, const double *lon,
                        const double *lat, double *lon_out, double *lat_out, unsigned int flags,
                        unsigned char *outcome) {
  if (hdr == nullptr || lon == nullptr || lat == nullptr || lon_out == nullptr ||
      lat_out == nullptr || n <= 0)
    return 0;
  deg_factor = unit_factor(deg_factor);
  const TAVO_SURE_INSIDE box = tavo_sure_inside(hdr);
  TAVO_KERNEL_GRID kernel;
  if (box.rec != nullptr && box.rec->next == nullptr && tavo_kernel_grid(hdr, &box, &kernel))
    return forward_arrays_kernel(hdr, box, kernel, deg_factor, n, lon, lat, lon_out, lat_out, flags,
                                 outcome);
  return forward_arrays_by_pairs(hdr, deg_factor, n, lon, lat, lon_out, lat_out, flags, outcome);
}

int tavo_values(const TAVO_HDR *hdr, double deg_factor, int n, const TAVO_COORD *coord,
                TAVO_VALUES *values) {
  if (hdr == nullptr || coord == nullptr || values == nullptr || n <= 0) return 0;
  deg_factor = unit_factor(deg_factor);
  const bool scaled = deg_factor != 1.0;
  const TAVO_SURE_INSIDE box = tavo_sure_inside(hdr);
  double major, minor;
  source_ellipsoid(hdr, &major, &minor);
  int count = 0;
  for (int i = 0; i < n; i++) {
    TAVO_VALUES &v = values[i];
    v = no_values();
    // The forward's own steps: the search, then the shift and outcome.
    const double lon = to_degrees(coord[i][0], deg_factor, scaled);
    const double lat = to_degrees(coord[i][1], deg_factor, scaled);
    int status;
    const TAVO_REC *rec = tavo_find_rec_in(&box, hdr, lon, lat, &status);
    double lon_at = lon;  // where rec holds the point, maybe 360 degrees away
    if (status != TAVO_STATUS_INSIDE) rec = tavo_find_wrapped(hdr, rec, lon, lat, &status, &lon_at);
    double lon_shift, lat_shift;
    const int how = outcome_at(hdr, rec, status, 0u, lon_at, lat, &lon_shift, &lat_shift);
    v.outcome = how;
    if (rec != nullptr) {
      v.rec = rec;
      v.status = status;
    }
    if (!transformed(how)) continue;
    count++;
    // The shift as the forward applies it: the moved point minus the point.
    v.dlon = (lon + lon_shift) - lon;
    v.dlat = (lat + lat_shift) - lat;
    v.lon_shift = v.dlon * 3600.0;
    v.lat_shift = v.dlat * 3600.0;
    double per_east, per_north;
    metres_per_degree(major, minor, lat, &per_east, &per_north);
    v.east = v.dlon * per_east;
    v.north = v.dlat * per_north;
    double lon_acc, lat_acc;
    if (!accuracies_at(hdr, rec, status, lon_at, lat, &lon_acc, &lat_acc)) continue;
    v.has_accuracy = TAVO_TRUE;
    v.lon_accuracy = lon_acc * 3600.0;
    v.lat_accuracy = lat_acc * 3600.0;
    v.east_accuracy = lon_acc * per_east;
    v.north_accuracy = lat_acc * per_north;
  }
  return count;
}
