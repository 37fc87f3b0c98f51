// interp.cpp -- the shifts at a point, interpolated from the grid nodes.
//
// Node (icol, irow) lies in column icol counted WESTWARD from the east edge
// (lon_max) and in row irow counted northward from the south edge
// (lat_min); it is entry irow * ncols + icol of the record's array and of
// its run of grid-shift records in the file.  A cell is named by its
// south-east node; its four corners are
//
//   ul (icol + 1, irow + 1)    ur (icol, irow + 1)
//   ll (icol + 1, irow)        lr (icol, irow)
//
// Stored values are in the file's GS_TYPE unit, longitude shifts positive
// west.  Every step of the arithmetic is a double rounded in the order
// written (the build forbids fused multiply-adds), so the in-memory and the
// on-demand path give bit-identical results.

#include <errno.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "tavo_internal.h"

namespace {

enum { LR, LL, UR, UL };

// A node is read only when it belongs to the record: within its rows and
// columns and within the num values it stores (a damaged header can give a
// GS_COUNT smaller than rows x columns).  Anything else reads as 0.0.
inline bool node_exists(const TAVO_REC *rec, int icol, int irow) {
  return icol >= 0 && icol < rec->ncols && irow >= 0 && irow < rec->nrows &&
         static_cast<int64_t>(irow) * rec->ncols + icol < rec->num;
}

// Truncation toward zero, saturated so that a point far off a damaged grid
// (a zero or tiny increment, say) cannot overflow the conversion; a NaN
// quotient (0 / 0) gives 0 and then a NaN fraction, never a stray index.
inline int trunc_index(double v) {
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v > static_cast<double>(INT_MIN)) return static_cast<int>(v);
  return v <= static_cast<double>(INT_MIN) ? INT_MIN : 0;
}

// Keeps a cell index within 0 ... n - 2, so that the cell's far node exists.
// A point beyond the last full cell (a grid whose bounds are off its own
// lattice, or a quotient rounded up to the last node) is put on that cell's
// far side; a grid of a single row or column has no cell, and only its one
// node line is read.
inline void keep_in_cells(int n, int *idx, double *frac) {
  if (n < 2) {
    *idx = 0;
    *frac = 0.0;
  } else if (*idx > n - 2) {
    *idx = n - 2;
    *frac = 1.0;
  } else if (*idx < 0) {
    *idx = 0;
    *frac = 0.0;
  }
}

inline double fetch(const TAVO_HDR *hdr, const TAVO_REC *rec, bool in_memory, int icol, int irow,
                    int coord_type) {
  return in_memory ? tavo_get_shift_from_data(hdr, rec, icol, irow, coord_type)
                   : tavo_get_shift_from_file(hdr, rec, icol, irow, coord_type);
}

// Bilinear interpolation across the cell, then the stored unit (dat_conv
// gives seconds of arc) to degrees.  The order of the steps is part of the
// result.
inline double interpolate(const double corner[4], double x_cellfrac, double y_cellfrac,
                          double dat_conv) {
  double b = corner[LL] - corner[LR];
  double c = corner[UR] - corner[LR];
  double d = (corner[UL] - corner[LL]) - (corner[UR] - corner[LR]);
  double shift = ((b * x_cellfrac + corner[LR]) + c * y_cellfrac) + (d * x_cellfrac) * y_cellfrac;
  return (dat_conv * shift) / 3600.0;
}

// Outside a top-level grid (status 5) the real edge values move onto the
// corners on the grid's side and the outer corners become 0, so that the
// shift fades to zero one cell increment out.  Horizontal first, so that a
// point off a corner gets both moves.
inline void fade_outside(double corner[4], int move_shifts_horz, int move_shifts_vert) {
  if (move_shifts_horz == -1) {  // west of the grid
    corner[LR] = corner[LL];
    corner[UR] = corner[UL];
    corner[LL] = 0.0;
    corner[UL] = 0.0;
  } else if (move_shifts_horz == 1) {  // east of the grid
    corner[LL] = corner[LR];
    corner[UL] = corner[UR];
    corner[UR] = 0.0;
    corner[LR] = 0.0;
  }
  if (move_shifts_vert == -1) {  // south of the grid
    corner[UL] = corner[LL];
    corner[UR] = corner[LR];
    corner[LL] = 0.0;
    corner[LR] = 0.0;
  } else if (move_shifts_vert == 1) {  // north of the grid
    corner[LL] = corner[UL];
    corner[LR] = corner[UR];
    corner[UL] = 0.0;
    corner[UR] = 0.0;
  }
}

}  // namespace

extern "C" {

double tavo_get_shift_from_data(const TAVO_HDR * /*hdr*/, const TAVO_REC *rec, int icol, int irow,
                                int coord_type) {
  if (rec == NULL || rec->shifts == NULL || !node_exists(rec, icol, irow)) return 0.0;
  const TAVO_SHIFT &node = rec->shifts[static_cast<size_t>(irow) * rec->ncols + icol];
  return node[coord_type == 1 ? 1 : 0];
}

double tavo_get_shift_from_file(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow,
                                int coord_type) {
  if (hdr == NULL || rec == NULL || hdr->fp == NULL || !node_exists(rec, icol, irow)) return 0.0;

  // The node's 16-byte grid-shift record, skips of a clipped record
  // included (the same address the data loader reads): latitude shift
  // first, longitude shift second.
  int64_t row_bytes =
      static_cast<int64_t>(rec->eskip) + int64_t{TAVO_GS_BYTES} * rec->ncols + rec->wskip;
  int64_t pos = static_cast<int64_t>(rec->offset) + rec->sskip + irow * row_bytes + rec->eskip +
                int64_t{TAVO_GS_BYTES} * icol + (coord_type == 1 ? 0 : 4);

  // A positioned read leaves the descriptor's offset alone and bypasses the
  // stdio buffer, so nothing is refilled per value; the handle's mutex still
  // makes each read one unit against everything else done with the file.
  float value = 0.0f;
  ssize_t got;
  tavo_mutex_enter(hdr->mutex);
  do {
    got = pread(fileno(hdr->fp), &value, sizeof value, static_cast<off_t>(pos));
  } while (got < 0 && errno == EINTR);
  tavo_mutex_leave(hdr->mutex);

  if (got != static_cast<ssize_t>(sizeof value)) return 0.0;
  if (hdr->swap_data) tavo_swap_flt(&value, 1);
  return value;
}

double tavo_get_shift(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow,
                      int coord_type) {
  if (rec == NULL) return 0.0;
  return fetch(hdr, rec, rec->shifts != NULL, icol, irow, coord_type);
}

double tavo_calculate_one_shift(const TAVO_HDR *hdr, const TAVO_REC *rec, int status, int icol,
                                int irow, int move_shifts_horz, int move_shifts_vert,
                                double x_cellfrac, double y_cellfrac, int coord_type) {
  if (hdr == NULL || rec == NULL) return 0.0;
  bool mem = rec->shifts != NULL;
  double corner[4] = {0.0, 0.0, 0.0, 0.0};

  // On the north and west edges the missing row or column is a copy of the
  // edge itself, so the shift comes from the edge nodes alone.
  switch (status) {
    case TAVO_STATUS_INSIDE:
    case TAVO_STATUS_NEAR:
      corner[LR] = fetch(hdr, rec, mem, icol, irow, coord_type);
      corner[LL] = fetch(hdr, rec, mem, icol + 1, irow, coord_type);
      corner[UR] = fetch(hdr, rec, mem, icol, irow + 1, coord_type);
      corner[UL] = fetch(hdr, rec, mem, icol + 1, irow + 1, coord_type);
      break;
    case TAVO_STATUS_NORTH_EDGE:
      corner[LR] = fetch(hdr, rec, mem, icol, irow, coord_type);
      corner[LL] = fetch(hdr, rec, mem, icol + 1, irow, coord_type);
      corner[UR] = corner[LR];
      corner[UL] = corner[LL];
      break;
    case TAVO_STATUS_WEST_EDGE:
      corner[LR] = fetch(hdr, rec, mem, icol, irow, coord_type);
      corner[UR] = fetch(hdr, rec, mem, icol, irow + 1, coord_type);
      corner[LL] = corner[LR];
      corner[UL] = corner[UR];
      break;
    case TAVO_STATUS_NW_CORNER:
      corner[LR] = fetch(hdr, rec, mem, icol, irow, coord_type);
      corner[LL] = corner[UR] = corner[UL] = corner[LR];
      break;
    default:
      return 0.0;
  }
  if (status == TAVO_STATUS_NEAR) fade_outside(corner, move_shifts_horz, move_shifts_vert);
  return interpolate(corner, x_cellfrac, y_cellfrac, hdr->dat_conv);
}

}  // extern "C"

namespace {

// Every case but the common one: indices kept within the grid by status,
// the node values fetched one at a time from memory or from the file.
// Kept out of line, so that the common case pays for none of its registers.
__attribute__((noinline)) void shifts_at(const TAVO_HDR *hdr, const TAVO_REC *rec,
                                         double xgrid_index, double ygrid_index, int status,
                                         double *plon_shift, double *plat_shift) {
  int icol = trunc_index(xgrid_index);
  int irow = trunc_index(ygrid_index);
  int move_shifts_horz = 0;
  int move_shifts_vert = 0;

  if (status == TAVO_STATUS_NEAR) {
    // Outside the grid to the east or south the cell is the virtual one
    // from column or row -1, so that a point a quarter cell east of the
    // grid gets x_cellfrac 0.75.
    if (xgrid_index < 0.0) icol = -1;
    if (ygrid_index < 0.0) irow = -1;
  }
  double x_cellfrac = xgrid_index - icol;
  double y_cellfrac = ygrid_index - irow;

  switch (status) {
    case TAVO_STATUS_INSIDE:
      keep_in_cells(rec->ncols, &icol, &x_cellfrac);
      keep_in_cells(rec->nrows, &irow, &y_cellfrac);
      break;
    // On an edge the quotient can come out a hair below the last index
    // (82.99999999999997 for 83): the edge row or column is taken as is.
    case TAVO_STATUS_NORTH_EDGE:
      keep_in_cells(rec->ncols, &icol, &x_cellfrac);
      irow = rec->nrows - 1;
      y_cellfrac = 0.0;
      break;
    case TAVO_STATUS_WEST_EDGE:
      icol = rec->ncols - 1;
      x_cellfrac = 0.0;
      keep_in_cells(rec->nrows, &irow, &y_cellfrac);
      break;
    case TAVO_STATUS_NW_CORNER:
      icol = rec->ncols - 1;
      irow = rec->nrows - 1;
      x_cellfrac = 0.0;
      y_cellfrac = 0.0;
      break;
    case TAVO_STATUS_NEAR:
      // The fade needs a whole cell along the grid's edge; a grid of a
      // single row or column has none and gives no shift outside itself.
      if (rec->ncols < 2 || rec->nrows < 2) {
        *plon_shift = 0.0;
        *plat_shift = 0.0;
        return;
      }
      move_shifts_horz = icol < 0 ? 1 : (icol > rec->ncols - 2 ? -1 : 0);
      move_shifts_vert = irow < 0 ? -1 : (irow > rec->nrows - 2 ? 1 : 0);
      if (icol < 0) icol = 0;
      if (icol > rec->ncols - 2) icol = rec->ncols - 2;
      if (irow < 0) irow = 0;
      if (irow > rec->nrows - 2) irow = rec->nrows - 2;
      break;
    default:
      break;
  }

  *plon_shift = -tavo_calculate_one_shift(hdr, rec, status, icol, irow, move_shifts_horz,
                                          move_shifts_vert, x_cellfrac, y_cellfrac, 0);
  *plat_shift = tavo_calculate_one_shift(hdr, rec, status, icol, irow, move_shifts_horz,
                                         move_shifts_vert, x_cellfrac, y_cellfrac, 1);
}

}  // namespace

extern "C" {

void tavo_calculate_shifts(const TAVO_HDR *hdr, const TAVO_REC *rec, double lon, double lat,
                           int status, double *plon_shift, double *plat_shift) {
  if (hdr == NULL || rec == NULL) {
    *plon_shift = 0.0;
    *plat_shift = 0.0;
    return;
  }

  double xgrid_index = (rec->lon_max - lon) / rec->lon_inc;
  double ygrid_index = (lat - rec->lat_min) / rec->lat_inc;

  // The common case first: a point inside a grid held in memory, in a cell
  // whose four nodes all exist, interpolated straight from the array with
  // the same rounding as the general path below.
  if (status == TAVO_STATUS_INSIDE && rec->shifts != NULL && xgrid_index >= 0.0 &&
      ygrid_index >= 0.0 && xgrid_index < rec->ncols - 1 && ygrid_index < rec->nrows - 1) {
    int icol = static_cast<int>(xgrid_index);
    int irow = static_cast<int>(ygrid_index);
    if (static_cast<int64_t>(irow + 1) * rec->ncols + (icol + 1) < rec->num) {
      double x_cellfrac = xgrid_index - icol;
      double y_cellfrac = ygrid_index - irow;
      tavo_shift_in_cell(rec->shifts + static_cast<size_t>(irow) * rec->ncols + icol, rec->ncols,
                         x_cellfrac, y_cellfrac, hdr->dat_conv, plon_shift, plat_shift);
      return;
    }
  }

  shifts_at(hdr, rec, xgrid_index, ygrid_index, status, plon_shift, plat_shift);
}

}  // extern "C"
