// interp.cpp -- the shifts at a point, interpolated from the grid nodes.
//
// Every point takes the same three steps: its cell from cell.h, the cell's
// corners gathered, both components at once, from one node source (the
// record's array, or the file through the handle's block cache), then the
// edge copies and the fade, and the one interpolation,
// tavo_interpolate_cell.  A node that the file should hold but that cannot
// be read (the file shrank or failed after loading) makes the whole shift
// unreadable, which the caller reports; it never stands in as 0.  Stored
// values are in the file's GS_TYPE unit, longitude shifts positive west.
// Every step of the arithmetic is a double rounded in the order written
// (the build forbids fused multiply-adds), so the in-memory and the
// on-demand path give bit-identical results.

#include <climits>
#include <cstdint>
#include <cstring>

#include "base/base.h"
#include "model/model.h"
#include "search/cell.h"
#include "search/kernel.h"
#include "search/search_internal.h"
#include "tavo_test_internal.h"

namespace {

using Corner = int;
constexpr Corner LR = TAVO_CELL_LR, LL = TAVO_CELL_LL, UR = TAVO_CELL_UR, UL = TAVO_CELL_UL;
constexpr int CORNERS = TAVO_CELL_CORNERS;

// Where each corner lies from the cell's south-east node.
constexpr int CORNER_COL[CORNERS] = {0, 1, 0, 1};
constexpr int CORNER_ROW[CORNERS] = {0, 0, 1, 1};

constexpr TAVO_NODE ZERO_NODE = {{0.0f, 0.0f}};

// Bytes of the two shifts at the start of a 16-byte grid-shift record:
// latitude first, longitude second.
constexpr int SHIFT_BYTES = 8;

// The corners each status reads: all four inside and in the fade band,
// the south row on the north edge, the east column on the west edge, the
// south-east node alone at the north-west corner.
constexpr unsigned ALL_FOUR = 1u << LR | 1u << LL | 1u << UR | 1u << UL;
unsigned corners_needed(int status) {
  switch (status) {
    case TAVO_STATUS_INSIDE:
    case TAVO_STATUS_NEAR:
      return ALL_FOUR;
    case TAVO_STATUS_NORTH_EDGE:
      return 1u << LR | 1u << LL;
    case TAVO_STATUS_WEST_EDGE:
      return 1u << LR | 1u << UR;
    case TAVO_STATUS_NW_CORNER:
      return 1u << LR;
    default:
      return 0;
  }
}

// A node is read only when it belongs to the record: within its rows and
// columns and within the num values it stores (a damaged header can give a
// GS_COUNT smaller than rows x columns).  Anything else reads as 0.0.
inline bool node_exists(const TAVO_REC *rec, int icol, int irow) {
  return icol >= 0 && icol < rec->ncols && irow >= 0 && irow < rec->nrows &&
         static_cast<int64_t>(irow) * rec->ncols + icol < rec->num;
}

// The corners of the cell at (icol, irow) among want that rec holds.
unsigned corners_held(const TAVO_REC *rec, int icol, int irow, unsigned want) {
  // Mostly all four nodes exist, and one test says so.
  const bool whole = icol >= 0 && irow >= 0 && icol < rec->ncols - 1 && irow < rec->nrows - 1 &&
                     static_cast<int64_t>(irow + 1) * rec->ncols + icol + 1 < rec->num;
  if (whole) return want;
  unsigned held = 0;
  for (int c = 0; c < CORNERS; c++)
    if ((want & 1u << c) != 0 && node_exists(rec, icol + CORNER_COL[c], irow + CORNER_ROW[c]))
      held |= 1u << c;
  return held;
}

// One float of the file as the host holds it.
inline float file_float(const TAVO_HDR *hdr, const unsigned char *bytes) {
  float v;
  std::memcpy(&v, bytes, sizeof v);
  if (hdr->swap_data) tavo_swap_flt(&v, 1);
  return v;
}

// The nodes at the file positions pos[k] into the corners which[k], in one
// gather through the cache; the other corners are left as they are.  A
// value that the file does not hold (a short read) is left as well, and
// makes the result false.
bool read_nodes(const TAVO_HDR *hdr, int count, const int64_t *pos, const Corner *which,
                TAVO_CELL_NODES *nodes) {
  if (count == 0) return true;
  unsigned char bytes[CORNERS][SHIFT_BYTES];
  int got[CORNERS];
  tavo_cache_gather(hdr, count, pos, SHIFT_BYTES, &bytes[0][0], got);
  bool all = true;
  for (int k = 0; k < count; k++) {
    TAVO_NODE &n = nodes->corner[which[k]];
    if (got[k] == SHIFT_BYTES) {
      n = tavo_cell_file_node(hdr->swap_data, bytes[k]);
    } else {
      all = false;
      if (got[k] >= 4) n.value[TAVO_COORD_LAT] = file_float(hdr, bytes[k]);  // the latitude alone
    }
  }
  return all;
}

// The corners of the cell that it reads, from the record's array
// (from_memory) or from the file through the cache, in one gather; the
// others are 0, and so is every node of a handle whose values were neither
// read nor kept in the file (a text file loaded without them).  False when
// a value that the open file should hold could not be read (a short read).
bool gather(const TAVO_HDR *hdr, const TAVO_REC *rec, bool from_memory, const TAVO_CELL &cell,
            TAVO_CELL_NODES *nodes) {
  for (int c = 0; c < CORNERS; c++) nodes->corner[c] = ZERO_NODE;
  if (from_memory) {
    for (int c = 0; c < CORNERS; c++) {
      if ((cell.read & 1u << c) == 0) continue;
      const int64_t row = cell.irow + CORNER_ROW[c], col = cell.icol + CORNER_COL[c];
      const TAVO_SHIFT &node = rec->shifts[row * rec->ncols + col];
      nodes->corner[c] = TAVO_NODE{{node[0], node[1]}};
    }
    return true;
  }
  if (hdr->fp == nullptr) return true;

  // From the file, the nodes' positions in one go from the south-east
  // corner's, then the lot in one gather.  A cell with no node to read has
  // no position: its indices may lie anywhere in the int range.
  if (cell.read == 0) return true;
  const int64_t lr_pos = tavo_cell_node_pos(rec, cell.icol, cell.irow);
  const int64_t north = tavo_cell_row_bytes(rec);
  int64_t pos[CORNERS];
  Corner which[CORNERS];
  int count = 0;
  for (int c = 0; c < CORNERS; c++) {
    if ((cell.read & 1u << c) == 0) continue;
    pos[count] = lr_pos + CORNER_ROW[c] * north + CORNER_COL[c] * TAVO_GS_BYTES;
    which[count++] = c;
  }
  return read_nodes(hdr, count, pos, which, nodes);
}

// The common case read on demand: all four nodes of a cell that the
// record holds whole, from the open file; mostly straight from the cache,
// else (a block not read yet, shared slots) through the general gather,
// which fills the blocks.  False when one could not be read.
bool gather_whole_from_file(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow,
                            TAVO_CELL_NODES *nodes) {
  unsigned char bytes[CORNERS * SHIFT_BYTES];
  unsigned char got = 0;
  tavo_cache_cells(hdr, rec, 1, &icol, &irow, bytes, &got);
  if (got) {
    for (int c = 0; c < CORNERS; c++)
      nodes->corner[c] = tavo_cell_file_node(hdr->swap_data, bytes + c * SHIFT_BYTES);
    return true;
  }
  TAVO_CELL cell;
  tavo_cell_at(rec, TAVO_STATUS_INSIDE, icol, irow, TAVO_MOVE_NONE, TAVO_MOVE_NONE, 0.0, 0.0,
               &cell);
  return gather(hdr, rec, false, cell, nodes);
}

// Both shifts from a cell's corners, through the kernel.
inline void interpolate(const TAVO_HDR *hdr, const TAVO_CELL_NODES &nodes, double x_cellfrac,
                        double y_cellfrac, double *plon_shift, double *plat_shift) {
  tavo_interpolate_cell(nodes.corner[LR].value, nodes.corner[LL].value, nodes.corner[UR].value,
                        nodes.corner[UL].value, x_cellfrac, y_cellfrac, hdr->dat_conv, plon_shift,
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

// Every case but the common one: the cell built by status, its corners
// gathered, copied and faded.  Kept out of line, so that the common case
// pays for none of its registers.  False, with zero shifts, when a value
// could not be read.
__attribute__((noinline)) bool shifts_at(const TAVO_HDR *hdr, const TAVO_REC *rec,
                                         double xgrid_index, double ygrid_index, int status,
                                         double *plon_shift, double *plat_shift) {
  TAVO_CELL cell;
  TAVO_CELL_NODES nodes;
  if (!tavo_cell_of(rec, status, xgrid_index, ygrid_index, &cell)) {
    *plon_shift = 0.0;
    *plat_shift = 0.0;
    return true;
  }
  if (!gather(hdr, rec, rec->shifts != nullptr, cell, &nodes)) {
    *plon_shift = 0.0;
    *plat_shift = 0.0;
    return false;
  }
  tavo_cell_finish(&cell, &nodes);
  interpolate(hdr, nodes, cell.x_frac, cell.y_frac, plon_shift, plat_shift);
  return true;
}

// One node from the array or from the file; 0.0 where neither holds it,
// or where the file could not be read.  The array needs no handle.
double node_value(const TAVO_HDR *hdr, const TAVO_REC *rec, bool from_memory, int icol, int irow,
                  int coord_type) {
  if (rec == nullptr) return 0.0;
  if (from_memory ? rec->shifts == nullptr : hdr == nullptr || hdr->fp == nullptr) return 0.0;
  TAVO_CELL cell;
  tavo_cell_at(rec, TAVO_STATUS_NW_CORNER, icol, irow, TAVO_MOVE_NONE, TAVO_MOVE_NONE, 0.0, 0.0,
               &cell);
  TAVO_CELL_NODES nodes;
  gather(hdr, rec, from_memory, cell, &nodes);
  return nodes.corner[LR].value[coord_type == TAVO_COORD_LAT ? TAVO_COORD_LAT : TAVO_COORD_LON];
}

}  // namespace

TAVO_BOOL tavo_cell_at(const TAVO_REC *rec, int status, int icol, int irow, int move_horz,
                       int move_vert, double x_frac, double y_frac, TAVO_CELL *cell) {
  cell->icol = icol;
  cell->irow = irow;
  cell->x_frac = x_frac;
  cell->y_frac = y_frac;
  cell->status = status;
  cell->move_horz = move_horz;
  cell->move_vert = move_vert;
  const unsigned want = corners_needed(status);
  cell->read = want != 0 ? corners_held(rec, icol, irow, want) : 0;
  return want != 0;
}

TAVO_BOOL tavo_cell_of(const TAVO_REC *rec, int status, double xgrid_index, double ygrid_index,
                       TAVO_CELL *cell) {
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
      if (rec->ncols < 2 || rec->nrows < 2) return 0;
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
  return tavo_cell_at(rec, status, icol, irow, move_shifts_horz, move_shifts_vert, x_cellfrac,
                      y_cellfrac, cell);
}

void tavo_cell_finish(const TAVO_CELL *cell, TAVO_CELL_NODES *nodes) {
  TAVO_NODE *n = nodes->corner;
  switch (cell->status) {
    case TAVO_STATUS_NORTH_EDGE:
      n[UR] = n[LR];
      n[UL] = n[LL];
      return;
    case TAVO_STATUS_WEST_EDGE:
      n[LL] = n[LR];
      n[UL] = n[UR];
      return;
    case TAVO_STATUS_NW_CORNER:
      n[LL] = n[UR] = n[UL] = n[LR];
      return;
    case TAVO_STATUS_NEAR:
      break;
    default:
      return;
  }
  if (cell->move_horz == TAVO_MOVE_WEST) {
    n[LR] = n[LL];
    n[UR] = n[UL];
    n[LL] = ZERO_NODE;
    n[UL] = ZERO_NODE;
  } else if (cell->move_horz == TAVO_MOVE_EAST) {
    n[LL] = n[LR];
    n[UL] = n[UR];
    n[UR] = ZERO_NODE;
    n[LR] = ZERO_NODE;
  }
  if (cell->move_vert == TAVO_MOVE_SOUTH) {
    n[UL] = n[LL];
    n[UR] = n[LR];
    n[LL] = ZERO_NODE;
    n[LR] = ZERO_NODE;
  } else if (cell->move_vert == TAVO_MOVE_NORTH) {
    n[LL] = n[UL];
    n[LR] = n[UR];
    n[UL] = ZERO_NODE;
    n[UR] = ZERO_NODE;
  }
}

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
  int icol, irow;
  if (status == TAVO_STATUS_INSIDE && rec->shifts == nullptr && hdr->fp != nullptr &&
      tavo_cell_whole(rec, xgrid_index, ygrid_index, &icol, &irow)) {
    TAVO_CELL_NODES nodes;
    if (!gather_whole_from_file(hdr, rec, icol, irow, &nodes)) {
      *plon_shift = 0.0;
      *plat_shift = 0.0;
      return TAVO_FALSE;
    }
    interpolate(hdr, nodes, xgrid_index - icol, ygrid_index - irow, plon_shift, plat_shift);
    return TAVO_TRUE;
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
  TAVO_CELL cell;
  if (!tavo_cell_at(rec, status, icol, irow, move_shifts_horz, move_shifts_vert, x_cellfrac,
                    y_cellfrac, &cell))
    return 0.0;
  TAVO_CELL_NODES nodes;
  gather(hdr, rec, rec->shifts != nullptr, cell, &nodes);
  tavo_cell_finish(&cell, &nodes);
  double lon_shift, lat_shift;
  interpolate(hdr, nodes, x_cellfrac, y_cellfrac, &lon_shift, &lat_shift);
  // The kernel turns the longitude shift positive east; this entry point
  // gives it as stored, positive west.
  return coord_type == TAVO_COORD_LAT ? lat_shift : -lon_shift;
}

namespace {

// The grid indices' range, in one coordinate, of the values in [lo, hi]
// (degrees) at index (v - origin) / inc (reversed, (origin - v) / inc):
// the first and last lattice lines (0 to last) of the cells of those on
// the common path, with the line after the last cell's.  False when none
// of them can be (NaN included).  The index moves with the value, as its
// rounded difference and quotient do, so the ends give the range.
bool lines_of(double lo, double hi, double origin, double inc, bool reversed, double last,
              int *first_line, int *last_line) {
  const double a = reversed ? (origin - hi) / inc : (lo - origin) / inc;
  const double b = reversed ? (origin - lo) / inc : (hi - origin) / inc;
  if (!(a < last && b >= 0.0)) return false;
  *first_line = a > 0.0 ? static_cast<int>(a) : 0;
  *last_line = b < last ? static_cast<int>(b) + 1 : static_cast<int>(last);
  return true;
}

// The least and greatest longitude and latitude of n points (NaNs passed
// over; +inf and -inf when all are NaN), both coordinates side by side
// and four running bounds each, so that the comparisons do not wait on
// each other.
void coord_ranges(int n, const TAVO_COORD *coord, double lo[2], double hi[2]) {
  typedef double pair __attribute__((vector_size(2 * sizeof(double))));
  const double inf = __builtin_inf();
  pair l[4], h[4];
  for (int j = 0; j < 4; j++) {
    l[j] = pair{inf, inf};
    h[j] = pair{-inf, -inf};
  }
  for (int i = 0; i < n; i += 4)
    for (int j = 0; j < 4 && i + j < n; j++) {
      pair v;
      std::memcpy(&v, coord[i + j], sizeof v);
      l[j] = v < l[j] ? v : l[j];
      h[j] = v > h[j] ? v : h[j];
    }
  for (int j = 1; j < 4; j++) {
    l[0] = l[j] < l[0] ? l[j] : l[0];
    h[0] = h[j] > h[0] ? h[j] : h[0];
  }
  for (int c = 0; c < 2; c++) {
    lo[c] = l[0][c];
    hi[c] = h[0][c];
  }
}

// The image kernels' grid for n points (the caller's unit) of the lone
// grid g read on demand, when every node that a cell of theirs on the
// common path may touch is read into the cache: all of them, or those of
// the rows and columns their coordinates' ranges span; false when one is
// not.  A point off the grid is off the common path anyway.
bool image_of(const TAVO_KERNEL_GRID *g, double deg_factor, int n, const TAVO_COORD *coord,
              TAVO_KERNEL_GRID *image) {
  const TAVO_REC *rec = g->rec;
  // The indices must keep the coordinates' order; a GeoTIFF handle's
  // cache holds decoded blocks, not the file's bytes.
  if (!(deg_factor > 0.0 && g->lon_inc > 0.0 && g->lat_inc > 0.0) ||
      tavo_cache_tif(g->hdr->cache) != nullptr)
    return false;
  int col_lo = 0, col_hi = rec->ncols - 1, row_lo = 0, row_hi = rec->nrows - 1;
  const unsigned char *first = tavo_cache_image(g->hdr, rec, col_lo, col_hi, row_lo, row_hi);
  if (first == nullptr) {
    double lo[2], hi[2];
    coord_ranges(n, coord, lo, hi);
    for (int c = 0; c < 2 && deg_factor != 1.0; c++) {
      lo[c] *= deg_factor;
      hi[c] *= deg_factor;
    }
    if (!lines_of(lo[0], hi[0], g->lon_max, g->lon_inc, true, g->last_col, &col_lo, &col_hi) ||
        !lines_of(lo[1], hi[1], g->lat_min, g->lat_inc, false, g->last_row, &row_lo, &row_hi))
      return false;
    first = tavo_cache_image(g->hdr, rec, col_lo, col_hi, row_lo, row_hi);
    // A chunk over a few rows whose blocks are not all read yet (the first
    // pass over points in spatial order) reads them at once.
    if (first == nullptr && tavo_cache_fill(g->hdr, rec, col_lo, col_hi, row_lo, row_hi))
      first = tavo_cache_image(g->hdr, rec, col_lo, col_hi, row_lo, row_hi);
    if (first == nullptr) return false;
  }
  image->image = first;
  image->image_spare = row_lo * g->row_bytes + TAVO_GS_BYTES * static_cast<int64_t>(col_lo);
  return true;
}

}  // namespace

int tavo_kernel_forward_on_demand(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID *g,
                                  double deg_factor, int n, TAVO_COORD *coord, int *left) {
  const TAVO_HDR *hdr = g->hdr;
  const bool scaled = deg_factor != 1.0;
  // Points among nodes already read (all of them, once every block of the
  // grid is in the cache; else the few rows and columns that points in
  // spatial order span) go through the image kernel in one pass.
  TAVO_KERNEL_GRID image = *g;
  if (image_of(g, deg_factor, n, coord, &image))
    return tavo_kernel_forward_image(path, &image, deg_factor, n, coord, left);
  // Where each point lies, then the distinct cells of those on the common
  // path (points in spatial order mostly share the cell of the point
  // before) and each point's cell among them.  A point off the path takes
  // cell 0, and is left.
  TAVO_COORD point[TAVO_KERNEL_CHUNK], frac[TAVO_KERNEL_CHUNK];
  int cell[TAVO_KERNEL_CHUNK][2];
  unsigned char on[TAVO_KERNEL_CHUNK];
  tavo_kernel_locate(path, g, deg_factor, n, coord, point, cell, frac, on);
  int icol[TAVO_KERNEL_CHUNK], irow[TAVO_KERNEL_CHUNK], cell_of[TAVO_KERNEL_CHUNK];
  // Without a branch per point, whose outcome follows no pattern: a cell
  // is written to the next entry every time and kept when it is new.  No
  // cell on the path is (-1, -1).
  int nleft = 0, ncells = 0, last_col = -1, last_row = -1;
  for (int i = 0; i < n; i++) {
    const int c = cell[i][0], r = cell[i][1];
    left[nleft] = i;
    nleft += on[i] ^ 1;
    const int fresh = on[i] & ((c != last_col) | (r != last_row));
    icol[ncells] = c;
    irow[ncells] = r;
    ncells += fresh;
    last_col = fresh ? c : last_col;
    last_row = fresh ? r : last_row;
    cell_of[i] = ncells > 0 ? ncells - 1 : 0;
  }

  // The distinct cells' nodes, in one sweep over the cache, then every
  // point interpolated.  A cell not read stands in as zeros, and its
  // points are left.
  static_assert(TAVO_KERNEL_CHUNK <= TAVO_CACHE_CELLS, "a chunk's cells in one sweep");
  unsigned char bytes[TAVO_KERNEL_CHUNK][CORNERS * SHIFT_BYTES];
  unsigned char got[TAVO_KERNEL_CHUNK];
  got[0] = 0;
  tavo_cache_cells(hdr, g->rec, ncells, icol, irow, &bytes[0][0], got);
  TAVO_CELL_NODES nodes[TAVO_KERNEL_CHUNK];
  for (int k = 0; k < (ncells > 0 ? ncells : 1); k++) {
    for (int c = 0; c < CORNERS; c++)
      nodes[k].corner[c] =
          got[k] ? tavo_cell_file_node(hdr->swap_data, bytes[k] + c * SHIFT_BYTES) : ZERO_NODE;
  }
  TAVO_COORD shift[TAVO_KERNEL_CHUNK];
  tavo_kernel_cells(path, hdr->dat_conv, n, nodes, cell_of, frac, shift);
  for (int i = 0; i < n; i++) {
    if (!on[i]) continue;
    if (!got[cell_of[i]]) {
      left[nleft++] = i;
      continue;
    }
    const double lon = point[i][0] + shift[i][0], lat = point[i][1] + shift[i][1];
    coord[i][0] = scaled ? lon / deg_factor : lon;
    coord[i][1] = scaled ? lat / deg_factor : lat;
  }
  return nleft;
}
