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
// Every point takes the same three steps: gather the corners of its cell,
// both components at once, from one node source (the record's array, or
// the file through the handle's block cache); copy the edge row or column
// onto the missing corners and fade the band outside a top-level grid;
// interpolate with the one kernel, tavo_interpolate_cell.  A node that the
// file should hold but that cannot be read (the file shrank or failed after
// loading) makes the whole shift unreadable, which the caller reports; it
// never stands in as 0.  Stored values
// are in the file's GS_TYPE unit, longitude shifts positive west.  Every
// step of the arithmetic is a double rounded in the order written (the
// build forbids fused multiply-adds), so the in-memory and the on-demand
// path give bit-identical results.

#include <climits>
#include <cstdint>
#include <cstring>

#include "base/base.h"
#include "model/model.h"
#include "search/search_internal.h"
#include "tavo_test_internal.h"

namespace {

enum Corner { LR, LL, UR, UL, CORNERS };

// Where each corner lies from the cell's south-east node.
constexpr int CORNER_COL[CORNERS] = {0, 1, 0, 1};
constexpr int CORNER_ROW[CORNERS] = {0, 0, 1, 1};

// One node's pair as stored: longitude shift (positive west), latitude.
struct Node {
  float value[2];
};
constexpr Node ZERO_NODE = {{0.0f, 0.0f}};

// The four corners of a cell.
struct Cell {
  Node corner[CORNERS];
};

// Bytes of the two shifts at the start of a 16-byte grid-shift record:
// latitude first, longitude second.
constexpr int SHIFT_BYTES = 8;

// A node is read only when it belongs to the record: within its rows and
// columns and within the num values it stores (a damaged header can give a
// GS_COUNT smaller than rows x columns).  Anything else reads as 0.0.
inline bool node_exists(const TAVO_REC *rec, int icol, int irow) {
  return icol >= 0 && icol < rec->ncols && irow >= 0 && irow < rec->nrows &&
         static_cast<int64_t>(irow) * rec->ncols + icol < rec->num;
}

// The bytes from one node's grid-shift record to the next one west, and to
// the one north, in the file; skips of a clipped record included (the same
// address the data loader reads).
constexpr int64_t COL_BYTES = TAVO_GS_BYTES;
inline int64_t row_bytes(const TAVO_REC *rec) {
  return static_cast<int64_t>(rec->eskip) + COL_BYTES * rec->ncols + rec->wskip;
}

// The file position of a node's grid-shift record.
inline int64_t node_position(const TAVO_REC *rec, int icol, int irow) {
  return static_cast<int64_t>(rec->offset) + rec->sskip + irow * row_bytes(rec) + rec->eskip +
         COL_BYTES * icol;
}

// One float of the file as the host holds it.
inline float file_float(const TAVO_HDR *hdr, const unsigned char *bytes) {
  float v;
  std::memcpy(&v, bytes, sizeof v);
  if (hdr->swap_data) tavo_swap_flt(&v, 1);
  return v;
}

// Both shifts of a node from the 8 bytes of the file, latitude first, into
// the node layout, longitude first.  Reversing all 8 bytes reverses each
// float and exchanges the two; rotating by 32 bits exchanges them alone.
// Built and stored as one 8-byte value, as the kernel loads the pair.
inline Node file_node(const TAVO_HDR *hdr, const unsigned char *bytes) {
  uint64_t raw;
  std::memcpy(&raw, bytes, sizeof raw);
  raw = hdr->swap_data ? __builtin_bswap64(raw) : (raw << 32 | raw >> 32);
  Node n;
  static_assert(sizeof n == sizeof raw, "a node is two floats");
  std::memcpy(&n, &raw, sizeof n);
  return n;
}

// The nodes at the file positions pos[k] into the corners which[k], in one
// gather through the cache; the other corners are left as they are.  A
// value that the file does not hold (a short read) is left as well, and
// makes the result false.
bool read_nodes(const TAVO_HDR *hdr, int count, const int64_t *pos, const Corner *which,
                Cell *cell) {
  if (count == 0) return true;
  unsigned char bytes[CORNERS][SHIFT_BYTES];
  int got[CORNERS];
  tavo_cache_gather(hdr, count, pos, SHIFT_BYTES, &bytes[0][0], got);
  bool all = true;
  for (int k = 0; k < count; k++) {
    Node &n = cell->corner[which[k]];
    if (got[k] == SHIFT_BYTES) {
      n = file_node(hdr, bytes[k]);
    } else {
      all = false;
      if (got[k] >= 4) n.value[TAVO_COORD_LAT] = file_float(hdr, bytes[k]);  // the latitude alone
    }
  }
  return all;
}

// The corners of the cell at (icol, irow) that want asks for, from the
// record's array (from_memory) or from the file through the cache, in one
// gather; the others stay 0.  A node the record does not hold reads as 0,
// and so does every node of a handle whose values were neither read nor
// kept in the file (a text file loaded without them).  False when a value
// that the open file should hold could not be read (a short read).
bool gather(const TAVO_HDR *hdr, const TAVO_REC *rec, bool from_memory, int icol, int irow,
            const bool want[CORNERS], Cell *cell) {
  // Mostly all four nodes exist, and one test says so.
  const bool whole = icol >= 0 && irow >= 0 && icol < rec->ncols - 1 && irow < rec->nrows - 1 &&
                     static_cast<int64_t>(irow + 1) * rec->ncols + icol + 1 < rec->num;
  bool read[CORNERS];
  for (int c = 0; c < CORNERS; c++) {
    cell->corner[c] = ZERO_NODE;
    read[c] = want[c] && (whole || node_exists(rec, icol + CORNER_COL[c], irow + CORNER_ROW[c]));
  }

  if (from_memory) {
    for (int c = 0; c < CORNERS; c++) {
      if (!read[c]) continue;
      const int64_t row = irow + CORNER_ROW[c], col = icol + CORNER_COL[c];
      const TAVO_SHIFT &node = rec->shifts[row * rec->ncols + col];
      cell->corner[c] = Node{{node[0], node[1]}};
    }
    return true;
  }
  if (hdr->fp == nullptr) return true;

  // From the file, the nodes' positions in one go from the south-east
  // corner's, then the lot in one gather.  A cell with no node to read has
  // no position: its indices may lie anywhere in the int range.
  if (!(read[LR] || read[LL] || read[UR] || read[UL])) return true;
  const int64_t lr_pos = node_position(rec, icol, irow);
  const int64_t north = row_bytes(rec);
  int64_t pos[CORNERS];
  Corner which[CORNERS];
  int count = 0;
  for (int c = 0; c < CORNERS; c++) {
    if (!read[c]) continue;
    pos[count] = lr_pos + CORNER_ROW[c] * north + CORNER_COL[c] * COL_BYTES;
    which[count++] = static_cast<Corner>(c);
  }
  return read_nodes(hdr, count, pos, which, cell);
}

// The common case read on demand, kept short: all four nodes of a cell
// that the record holds whole, from the open file.  False when one could
// not be read.
bool gather_whole_from_file(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow,
                            Cell *cell) {
  unsigned char bytes[CORNERS][SHIFT_BYTES];
  int got[CORNERS];
  tavo_cache_gather_cell(hdr, node_position(rec, icol, irow), row_bytes(rec), &bytes[0][0], got);
  // Mostly every node was read: one test, and the four built at once.
  if (got[0] == SHIFT_BYTES && got[1] == SHIFT_BYTES && got[2] == SHIFT_BYTES &&
      got[3] == SHIFT_BYTES) {
    for (int c = 0; c < CORNERS; c++) cell->corner[c] = file_node(hdr, bytes[c]);
    return true;
  }
  bool all = true;
  for (int c = 0; c < CORNERS; c++) {
    Node &n = cell->corner[c];
    if (got[c] == SHIFT_BYTES) {
      n = file_node(hdr, bytes[c]);
    } else {
      all = false;
      n = ZERO_NODE;
      if (got[c] >= 4) n.value[TAVO_COORD_LAT] = file_float(hdr, bytes[c]);
    }
  }
  return all;
}

// The corners of the cell for a point of the given status.  On the north
// and west edges the missing row or column is a copy of the edge itself, so
// the shift comes from the edge nodes alone.  False for a status that has
// no shift; *read is false when a value could not be read from the file.
bool corners_for(const TAVO_HDR *hdr, const TAVO_REC *rec, int status, int icol, int irow,
                 Cell *cell, bool *read) {
  const bool mem = rec->shifts != nullptr;
  Node *n = cell->corner;
  switch (status) {
    case TAVO_STATUS_INSIDE:
    case TAVO_STATUS_NEAR: {
      const bool all[CORNERS] = {true, true, true, true};
      *read = gather(hdr, rec, mem, icol, irow, all, cell);
      return true;
    }
    case TAVO_STATUS_NORTH_EDGE: {
      const bool south_row[CORNERS] = {true, true, false, false};
      *read = gather(hdr, rec, mem, icol, irow, south_row, cell);
      n[UR] = n[LR];
      n[UL] = n[LL];
      return true;
    }
    case TAVO_STATUS_WEST_EDGE: {
      const bool east_column[CORNERS] = {true, false, true, false};
      *read = gather(hdr, rec, mem, icol, irow, east_column, cell);
      n[LL] = n[LR];
      n[UL] = n[UR];
      return true;
    }
    case TAVO_STATUS_NW_CORNER: {
      const bool one[CORNERS] = {true, false, false, false};
      *read = gather(hdr, rec, mem, icol, irow, one, cell);
      n[LL] = n[UR] = n[UL] = n[LR];
      return true;
    }
    default:
      *read = true;
      return false;
  }
}

// Outside a top-level grid (status 5) the real edge values move onto the
// corners on the grid's side and the outer corners become 0, so that the
// shift fades to zero one cell increment out.  Horizontal first, so that a
// point off a corner gets both moves.
void fade_outside(Cell *cell, int move_shifts_horz, int move_shifts_vert) {
  Node *n = cell->corner;
  if (move_shifts_horz == TAVO_MOVE_WEST) {
    n[LR] = n[LL];
    n[UR] = n[UL];
    n[LL] = ZERO_NODE;
    n[UL] = ZERO_NODE;
  } else if (move_shifts_horz == TAVO_MOVE_EAST) {
    n[LL] = n[LR];
    n[UL] = n[UR];
    n[UR] = ZERO_NODE;
    n[LR] = ZERO_NODE;
  }
  if (move_shifts_vert == TAVO_MOVE_SOUTH) {
    n[UL] = n[LL];
    n[UR] = n[LR];
    n[LL] = ZERO_NODE;
    n[LR] = ZERO_NODE;
  } else if (move_shifts_vert == TAVO_MOVE_NORTH) {
    n[LL] = n[UL];
    n[LR] = n[UR];
    n[UL] = ZERO_NODE;
    n[UR] = ZERO_NODE;
  }
}

// Both shifts from a cell's corners, through the kernel.
inline void interpolate(const TAVO_HDR *hdr, const Cell &cell, double x_cellfrac, double y_cellfrac,
                        double *plon_shift, double *plat_shift) {
  tavo_interpolate_cell(cell.corner[LR].value, cell.corner[LL].value, cell.corner[UR].value,
                        cell.corner[UL].value, x_cellfrac, y_cellfrac, hdr->dat_conv, plon_shift,
                        plat_shift);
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

// Every case but the common one: the cell and fractions kept within the
// grid by status, the corners gathered, copied and faded.  Kept out of
// line, so that the common case pays for none of its registers.  False,
// with zero shifts, when a value could not be read.
__attribute__((noinline)) bool shifts_at(const TAVO_HDR *hdr, const TAVO_REC *rec,
                                         double xgrid_index, double ygrid_index, int status,
                                         double *plon_shift, double *plat_shift) {
  int icol = trunc_index(xgrid_index);
  int irow = trunc_index(ygrid_index);
  int move_shifts_horz = TAVO_MOVE_NONE;
  int move_shifts_vert = TAVO_MOVE_NONE;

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
        return true;
      }
      move_shifts_horz =
          icol < 0 ? TAVO_MOVE_EAST : (icol > rec->ncols - 2 ? TAVO_MOVE_WEST : TAVO_MOVE_NONE);
      move_shifts_vert =
          irow < 0 ? TAVO_MOVE_SOUTH : (irow > rec->nrows - 2 ? TAVO_MOVE_NORTH : TAVO_MOVE_NONE);
      if (icol < 0) icol = 0;
      if (icol > rec->ncols - 2) icol = rec->ncols - 2;
      if (irow < 0) irow = 0;
      if (irow > rec->nrows - 2) irow = rec->nrows - 2;
      break;
    default:
      break;
  }

  Cell cell;
  bool read = true;
  if (!corners_for(hdr, rec, status, icol, irow, &cell, &read) || !read) {
    *plon_shift = 0.0;
    *plat_shift = 0.0;
    return read;
  }
  if (status == TAVO_STATUS_NEAR) fade_outside(&cell, move_shifts_horz, move_shifts_vert);
  interpolate(hdr, cell, x_cellfrac, y_cellfrac, plon_shift, plat_shift);
  return true;
}

// One node from the array or from the file; 0.0 where neither holds it,
// or where the file could not be read.  The array needs no handle.
double node_value(const TAVO_HDR *hdr, const TAVO_REC *rec, bool from_memory, int icol, int irow,
                  int coord_type) {
  if (rec == nullptr) return 0.0;
  if (from_memory ? rec->shifts == nullptr : hdr == nullptr || hdr->fp == nullptr) return 0.0;
  const bool one[CORNERS] = {true, false, false, false};
  Cell cell;
  gather(hdr, rec, from_memory, icol, irow, one, &cell);
  return cell.corner[LR].value[coord_type == TAVO_COORD_LAT ? TAVO_COORD_LAT : TAVO_COORD_LON];
}

}  // namespace

TAVO_BOOL tavo_calculate_shifts(const TAVO_HDR *hdr, const TAVO_REC *rec, double lon, double lat,
                                int status, double *plon_shift, double *plat_shift) {
  if (hdr == nullptr || rec == nullptr) {
    *plon_shift = 0.0;
    *plat_shift = 0.0;
    return TAVO_TRUE;
  }

  if (status == TAVO_STATUS_INSIDE &&
      tavo_shift_in_memory(hdr, rec, lon, lat, plon_shift, plat_shift))
    return TAVO_TRUE;
  double xgrid_index = (rec->lon_max - lon) / rec->lon_inc;
  double ygrid_index = (lat - rec->lat_min) / rec->lat_inc;

  // The same case with the values in the file.
  if (status == TAVO_STATUS_INSIDE && rec->shifts == nullptr && hdr->fp != nullptr &&
      xgrid_index >= 0.0 && ygrid_index >= 0.0 && xgrid_index < rec->ncols - 1 &&
      ygrid_index < rec->nrows - 1) {
    int icol = static_cast<int>(xgrid_index);
    int irow = static_cast<int>(ygrid_index);
    if (static_cast<int64_t>(irow + 1) * rec->ncols + (icol + 1) < rec->num) {
      Cell cell;
      if (!gather_whole_from_file(hdr, rec, icol, irow, &cell)) {
        *plon_shift = 0.0;
        *plat_shift = 0.0;
        return TAVO_FALSE;
      }
      interpolate(hdr, cell, xgrid_index - icol, ygrid_index - irow, plon_shift, plat_shift);
      return TAVO_TRUE;
    }
  }
  return shifts_at(hdr, rec, xgrid_index, ygrid_index, status, plon_shift, plat_shift) ? TAVO_TRUE
                                                                                       : TAVO_FALSE;
}

double tavo_get_shift_from_data(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow,
                                int coord_type) {
  return node_value(hdr, rec, true, icol, irow, coord_type);
}

double tavo_get_shift_from_file(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow,
                                int coord_type) {
  return node_value(hdr, rec, false, icol, irow, coord_type);
}

double tavo_get_shift(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow,
                      int coord_type) {
  if (rec == nullptr) return 0.0;
  return rec->shifts != nullptr ? tavo_get_shift_from_data(hdr, rec, icol, irow, coord_type)
                                : tavo_get_shift_from_file(hdr, rec, icol, irow, coord_type);
}

double tavo_calculate_one_shift(const TAVO_HDR *hdr, const TAVO_REC *rec, int status, int icol,
                                int irow, int move_shifts_horz, int move_shifts_vert,
                                double x_cellfrac, double y_cellfrac, int coord_type) {
  if (hdr == nullptr || rec == nullptr) return 0.0;
  Cell cell;
  bool read = true;
  if (!corners_for(hdr, rec, status, icol, irow, &cell, &read)) return 0.0;
  if (status == TAVO_STATUS_NEAR) fade_outside(&cell, move_shifts_horz, move_shifts_vert);
  double lon_shift, lat_shift;
  interpolate(hdr, cell, x_cellfrac, y_cellfrac, &lon_shift, &lat_shift);
  // The kernel turns the longitude shift positive east; this entry point
  // gives it as stored, positive west.
  return coord_type == TAVO_COORD_LAT ? lat_shift : -lon_shift;
}
