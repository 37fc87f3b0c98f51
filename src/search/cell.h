/*
 * cell.h -- the 2 x 2 cell around a point, built in one step.
 *
 * Node (icol, irow) lies in column icol counted WESTWARD from the east edge
 * (lon_max) and in row irow counted northward from the south edge
 * (lat_min); it is entry irow * ncols + icol of the record's array and of
 * its run of grid-shift records in the file.  A cell is named by its
 * south-east node; its four corners are
 *
 *   ul (icol + 1, irow + 1)    ur (icol, irow + 1)
 *   ll (icol + 1, irow)        lr (icol, irow)
 *
 * A point's cell is its grid indices ((lon_max - lon) / lon_inc,
 * (lat - lat_min) / lat_inc) truncated, its fractions what the truncation
 * left.  On the common path (status 1, a cell whose four nodes the record
 * holds: tavo_cell_whole) that is all.  Elsewhere tavo_cell_of keeps the
 * cell within the grid by status, says which corners are read, and
 * tavo_cell_finish copies the edge row or column onto the missing corners
 * and fades the band outside a top-level grid.  Every path that
 * interpolates takes its cell from here: the in-memory and on-demand
 * paths, the vector kernels (which test the same whole-cell rule lane by
 * lane), the block cache's cell reads and the values at a point.
 */
#ifndef TAVO_CELL_H
#define TAVO_CELL_H

#include "base/base.h"
#include "search/search_internal.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The corners in the order the kernels load them: a cell's south row (lr,
 * ll), then its north row (ur, ul), as two neighbouring nodes of the
 * record's array lie. */
enum { TAVO_CELL_LR, TAVO_CELL_LL, TAVO_CELL_UR, TAVO_CELL_UL, TAVO_CELL_CORNERS };

/* One node's pair as the interpolation takes it (a TAVO_SHIFT): longitude
 * shift (positive west), latitude. */
typedef struct tavo_node {
  float value[2];
} TAVO_NODE;

/* The four corners of a cell, in corner order. */
typedef struct tavo_cell_nodes {
  TAVO_NODE corner[TAVO_CELL_CORNERS];
} TAVO_CELL_NODES;

/* The common case: the point at grid indices (xgrid_index, ygrid_index) of
 * rec lies in a cell whose four nodes rec holds (within its rows and
 * columns and its GS_COUNT).  True with the cell's south-east node in
 * *picol, *pirow; false, nothing written, otherwise (a NaN index too). */
static inline TAVO_BOOL tavo_cell_whole(const TAVO_REC *rec, double xgrid_index, double ygrid_index,
                                        int *picol, int *pirow) {
  if (!(xgrid_index >= 0.0 && ygrid_index >= 0.0 && xgrid_index < rec->ncols - 1 &&
        ygrid_index < rec->nrows - 1))
    return 0;
  const int icol = (int)xgrid_index;
  const int irow = (int)ygrid_index;
  if ((int64_t)(irow + 1) * rec->ncols + (icol + 1) >= rec->num) return 0;
  *picol = icol;
  *pirow = irow;
  return 1;
}

/* The interpolation kernel: the shift across one cell from its four
 * corners, each a node pair as stored (longitude, latitude; TAVO_SHIFT
 * layout): lr the south-east, ll the south-west, ur the north-east and ul
 * the north-west corner.  Both components go through the bilinear steps
 * side by side, as the two lanes of one vector of the compiler's; each lane
 * rounds exactly as the scalar steps b, c, d,
 * ((b x + lr) + c y) + (d x) y, then (dat_conv * shift) / 3600 do, so the
 * result is bit-identical to interpolating each component alone.  The
 * longitude shift comes out positive east, the latitude shift positive
 * north, both in degrees.  Every interpolation of the library goes through
 * here: inline, since it is the hot path of the in-memory transform. */
static inline void tavo_interpolate_cell(const float *lr_node, const float *ll_node,
                                         const float *ur_node, const float *ul_node,
                                         double x_cellfrac, double y_cellfrac, double dat_conv,
                                         double *plon_shift, double *plat_shift) {
  typedef double pair __attribute__((vector_size(2 * sizeof(double))));
  pair lr = {lr_node[0], lr_node[1]};
  pair ll = {ll_node[0], ll_node[1]};
  pair ur = {ur_node[0], ur_node[1]};
  pair ul = {ul_node[0], ul_node[1]};
  pair b = ll - lr;
  pair c = ur - lr;
  pair d = (ul - ll) - (ur - lr);
  pair shift = ((b * x_cellfrac + lr) + c * y_cellfrac) + (d * x_cellfrac) * y_cellfrac;
  pair degrees = (dat_conv * shift) / 3600.0;
  *plon_shift = -degrees[0]; /* files count longitude shifts positive west */
  *plat_shift = degrees[1];
}

/* The common case of the interpolation, inline for the transform's loop:
 * a point inside rec (status 1), whose values are in memory, in a cell
 * whose four nodes all exist.  Writes both shifts (degrees) and returns
 * true; returns false, writing nothing, for any other point. */
static inline TAVO_BOOL tavo_shift_in_memory(const TAVO_HDR *hdr, const TAVO_REC *rec, double lon,
                                             double lat, double *plon_shift, double *plat_shift) {
  const TAVO_SHIFT *shifts = rec->shifts;
  if (!shifts) return 0;
  double xgrid_index = (rec->lon_max - lon) / rec->lon_inc;
  double ygrid_index = (lat - rec->lat_min) / rec->lat_inc;
  int icol, irow;
  if (!tavo_cell_whole(rec, xgrid_index, ygrid_index, &icol, &irow)) return 0;
  const TAVO_SHIFT *south = shifts + (size_t)irow * rec->ncols + icol;
  const TAVO_SHIFT *north = south + rec->ncols;
  tavo_interpolate_cell(south[0], south[1], north[0], north[1], xgrid_index - icol,
                        ygrid_index - irow, hdr->dat_conv, plon_shift, plat_shift);
  return 1;
}

/* A point's cell off the common path. */
typedef struct tavo_cell {
  int icol, irow;           /* the south-east node */
  double x_frac, y_frac;    /* the point's place across the cell, west and north */
  int status;               /* the search's status, which the edge copies follow */
  int move_horz, move_vert; /* TAVO_MOVE_*: the fade of status 5 */
  unsigned read;            /* bit c: corner c is read (the status needs it, rec holds it) */
} TAVO_CELL;

/* The cell of a point at grid indices (xgrid_index, ygrid_index) that the
 * search placed in rec with the given status: the indices truncated toward
 * zero (saturated), the cell kept within the grid by status (on the north
 * and west edges the edge row or column itself, in the band outside the
 * virtual cell from row or column -1 and the side of the fade), and the
 * corners read.  False for a point with no shift: a status outside 1 to 5,
 * or the band outside a grid of a single row or column. */
TAVO_BOOL tavo_cell_of(const TAVO_REC *rec, int status, double xgrid_index, double ygrid_index,
                       TAVO_CELL *cell);

/* The cell (icol, irow) for the given status and fade, with the corners
 * read as tavo_cell_of marks them; false for a status outside 1 to 5. */
TAVO_BOOL tavo_cell_at(const TAVO_REC *rec, int status, int icol, int irow, int move_horz,
                       int move_vert, double x_frac, double y_frac, TAVO_CELL *cell);

/* Once the corners read are in nodes (the others 0): on the north and west
 * edges the missing row or column becomes a copy of the edge itself; in
 * the band outside a top-level grid the real edge values move onto the
 * corners on the grid's side and the outer corners become 0, so that the
 * shift fades to zero one cell increment out (horizontal first, so that a
 * point off a corner gets both moves). */
void tavo_cell_finish(const TAVO_CELL *cell, TAVO_CELL_NODES *nodes);

/* The bytes from one node's grid-shift record to the next one north in the
 * file, skips of a clipped record included (the address the data loader
 * reads); the next one west is TAVO_GS_BYTES on. */
static inline int64_t tavo_cell_row_bytes(const TAVO_REC *rec) {
  return (int64_t)rec->eskip + (int64_t)TAVO_GS_BYTES * rec->ncols + rec->wskip;
}

/* The file position of node (icol, irow)'s grid-shift record. */
static inline int64_t tavo_cell_node_pos(const TAVO_REC *rec, int icol, int irow) {
  return (int64_t)rec->offset + rec->sskip + irow * tavo_cell_row_bytes(rec) + rec->eskip +
         (int64_t)TAVO_GS_BYTES * icol;
}

/* Both shifts of a node from the 8 bytes of the file, latitude first (in
 * the file's byte order when swap, else the host's), into the node layout,
 * longitude first.  Reversing all 8 bytes reverses each float and exchanges
 * the two; rotating by 32 bits exchanges them alone.  Built and stored as
 * one 8-byte value, as the kernels load the pair. */
static inline TAVO_NODE tavo_cell_file_node(int swap, const unsigned char *bytes) {
  uint64_t raw;
  memcpy(&raw, bytes, sizeof raw);
  raw = swap ? __builtin_bswap64(raw) : (raw << 32 | raw >> 32);
  TAVO_NODE n;
  memcpy(&n, &raw, sizeof n);
  return n;
}

#ifdef __cplusplus
}
#endif

#endif /* TAVO_CELL_H */
