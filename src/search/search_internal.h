/*
 * search/search_internal.h -- what only the files of search/ share: which
 * records may govern points, the index's buckets and sure answers, the
 * search's short cuts and the shifts at a point (the cell and its
 * interpolation are in search/cell.h).
 */
#ifndef TAVO_SEARCH_INTERNAL_H
#define TAVO_SEARCH_INTERNAL_H

#include "base/base.h"
#include "model/model.h"
#include "search/search.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * find.cpp, index.cpp -- which records the search may return
 * ------------------------------------------------------------------------ */

/* Whether rec may govern points: its GS_COUNT is its rows times columns.
 * The values of any other record cannot be put on its nodes (a text file
 * would spread them over the wrong nodes, a binary file read nodes it does
 * not hold as 0.0), so the search passes over it and its whole subtree, as
 * if clipped away; it still loads, for validation and the reports.  num
 * keeps the GS_COUNT of such a record, since clipping trims only records
 * that match their lattice. */
static inline TAVO_BOOL tavo_rec_governs(const TAVO_REC *rec) {
  return (int64_t)rec->nrows * rec->ncols == rec->num;
}

/* ------------------------------------------------------------------------
 * index.cpp -- the search's index over the grids of the long chains
 * ------------------------------------------------------------------------ */

/* An index over one chain (the top-level grids, or one grid's children):
 * a lattice of nx by ny buckets.  Grids are named by their index in recs
 * (the handle's records); a chain lists its grids in ascending order, so
 * ascending is chain order.  Bucket b = r * nx + c lists from
 * members[start[b]] to members[start[b + 1]] the grids whose box reaches
 * into it, ascending; wide lists, ascending, the grids that are candidates
 * for every point.  sure[b] is a grid (or -1) that the search takes with
 * status 1 at once for every point of the bucket that it holds surely
 * inside (tavo_surely_inside). */
typedef struct tavo_chain_index {
  double west, south, lon_scale, lat_scale; /* bucket = (v - west) * lon_scale */
  double lon_pad, lat_pad;                  /* see tavo_surely_inside */
  int nx, ny;
  const TAVO_REC *recs;
  const int32_t *sure, *start, *members, *wide;
  int nwide;
  /* Whether no grid of the chain has children: a sure answer of the top
   * level is then the search's whole answer (tavo_kernel_forward_tiles). */
  TAVO_BOOL leaves;
  /* Or NULL: whole[b] is 1 when every point of bucket b's inner part
   * (tavo_index_inner) is surely inside sure[b], a grid without children,
   * so that the search's answer for it (that grid, status 1) needs no look
   * at the grid's record; and then, when line_at is not NULL and
   * line_at[b] is not negative, it is the number of that grid's line in
   * the handle's pool (tavo_line_number; line_chunks its chunks)
   * (TAVO_CELL_LINE), from which the kernel interpolates without the
   * record either.  Both tables, an add-on of at most
   * TAVO_INDEX_WHOLE_BYTES a grid of the chain, are left out where they
   * would take more. */
  const unsigned char *whole;
  const int32_t *line_at;
  const TAVO_CELL_LINE *const *line_chunks;
} TAVO_CHAIN_INDEX;
#define TAVO_INDEX_WHOLE_BYTES 6

/* The line of the grid that whole bucket b names, or NULL. */
static inline const TAVO_CELL_LINE *tavo_index_line(const TAVO_CHAIN_INDEX *ix, size_t b) {
  if (ix->line_at == NULL || ix->line_at[b] < 0) return NULL;
  const int32_t n = ix->line_at[b];
  return ix->line_chunks[n >> TAVO_LINE_PLACE_BITS] + (n & ((1 << TAVO_LINE_PLACE_BITS) - 1));
}

/* The candidates of one point: the entries of its bucket and the wide
 * list, merged in chain order by tavo_next_candidate. */
typedef struct tavo_candidates {
  const TAVO_REC *recs;
  const int32_t *bucket, *bucket_end, *wide, *wide_end;
} TAVO_CANDIDATES;
/* What a handle's grid_index points to: the index over the top-level
 * chain, and per record (by index) the index over its children and the map
 * of its children (below). */
typedef struct tavo_child_map TAVO_CHILD_MAP;
typedef struct tavo_grid_index {
  TAVO_CHAIN_INDEX *top;       /* or NULL */
  TAVO_CHAIN_INDEX **children; /* num_recs entries, each NULL for none; or NULL */
  TAVO_CHILD_MAP **maps;       /* likewise, the maps of grids with a few children */
  int num_recs;
  size_t bytes; /* the memory of the whole index, this struct included */
} TAVO_GRID_INDEX;

/* The index over parent's children, or over the top-level grids when
 * parent is NULL; NULL when that chain has none. */
static inline const TAVO_CHAIN_INDEX *tavo_index_of(const TAVO_HDR *hdr, const TAVO_REC *parent) {
  const TAVO_GRID_INDEX *gi = (const TAVO_GRID_INDEX *)hdr->grid_index;
  if (gi == NULL) return NULL;
  if (parent == NULL) return gi->top;
  if (gi->children == NULL || parent < hdr->recs || parent >= hdr->recs + gi->num_recs) return NULL;
  return gi->children[parent - hdr->recs];
}
/* The candidates of the points of bucket. */
void tavo_index_candidates(const TAVO_CHAIN_INDEX *ix, size_t bucket, TAVO_CANDIDATES *cands);

/* The bucket column (or row) of a coordinate, clamped to the lattice.  It
 * never decreases as v grows, so a point within a box falls in one of the
 * buckets the box was entered in. */
static inline int tavo_index_bucket_of(double v, double origin, double scale, int count) {
  double b = (v - origin) * scale;
  if (!(b >= 0.0)) return 0;
  if (b >= count) return count - 1;
  return (int)b;
}

/* The bucket of the point (lon, lat), which must be finite. */
static inline size_t tavo_index_bucket(const TAVO_CHAIN_INDEX *ix, double lon, double lat) {
  int c = tavo_index_bucket_of(lon, ix->west, ix->lon_scale, ix->nx);
  int r = tavo_index_bucket_of(lat, ix->south, ix->lat_scale, ix->ny);
  return (size_t)r * (size_t)ix->nx + (size_t)c;
}

/* A bucket's inner part: the points whose bucket coordinates ((v - west) *
 * lon_scale, and the same for the latitude, as tavo_index_bucket_of works
 * them out) lie within the lattice and at least TAVO_INDEX_INNER of a
 * bucket from the bucket's lines.  A power of two, so that the fraction
 * compared with it is exact.  True, with the bucket in *pbucket, for a
 * point of the inner part (finite, since comparisons with a NaN fail). */
#define TAVO_INDEX_INNER (1.0 / 1048576.0)
static inline TAVO_BOOL tavo_index_inner(const TAVO_CHAIN_INDEX *ix, double lon, double lat,
                                         size_t *pbucket) {
  const double bx = (lon - ix->west) * ix->lon_scale;
  const double by = (lat - ix->south) * ix->lat_scale;
  if (!(bx >= 0.0 && by >= 0.0 && bx < ix->nx && by < ix->ny)) return 0;
  const int c = (int)bx, r = (int)by;
  const double fx = bx - c, fy = by - r; /* exact */
  *pbucket = (size_t)r * (size_t)ix->nx + (size_t)c;
  return fx >= TAVO_INDEX_INNER && fx <= 1.0 - TAVO_INDEX_INNER && fy >= TAVO_INDEX_INNER &&
         fy <= 1.0 - TAVO_INDEX_INNER;
}

/* Whether the point is surely inside r, a grid of the chain of ix: plain
 * comparisons with r's bounds, each moved in by the chain's pads, 2^-45
 * times twice the largest bound magnitude of the chain plus one: more than
 * sixteen times the tolerance of the comparisons at any point between the
 * bounds of any grid of the chain.  There the plain comparisons decide what
 * the tolerant ones of the search would.  The east and south bounds belong
 * to the inside and need no pad for that; theirs keeps a grid's sure part
 * clear of a neighbour that overlaps it by a few units in the last place
 * (tiles whose shared edge was rounded twice), so that the neighbour,
 * earlier in the chain, cannot take a point of it (see index.cpp). */
static inline TAVO_BOOL tavo_surely_inside(const TAVO_CHAIN_INDEX *ix, const TAVO_REC *r,
                                           double lon, double lat) {
  return lon >= r->lon_min + ix->lon_pad && lon <= r->lon_max - ix->lon_pad &&
         lat >= r->lat_min + ix->lat_pad && lat <= r->lat_max - ix->lat_pad;
}

/* The grid the search takes with status 1 at once for the point, a point
 * of bucket, known from the bucket alone; NULL when the candidates must
 * be tried. */
static inline const TAVO_REC *tavo_index_sure(const TAVO_CHAIN_INDEX *ix, size_t bucket, double lon,
                                              double lat) {
  int32_t k = ix->sure[bucket];
  if (k < 0) return NULL;
  const TAVO_REC *r = ix->recs + k;
  return tavo_surely_inside(ix, r, lon, lat) ? r : NULL;
}

/* The next candidate in chain order; NULL after the last.  The search
 * tries its rules on it as it would on the next grid of the chain (the
 * grids left out fail every test). */
static inline const TAVO_REC *tavo_next_candidate(TAVO_CANDIDATES *c) {
  if (c->bucket != c->bucket_end && (c->wide == c->wide_end || *c->bucket < *c->wide))
    return c->recs + *c->bucket++;
  if (c->wide != c->wide_end) return c->recs + *c->wide++;
  return NULL;
}

/* A grid with a few children (at most TAVO_MAP_CHILDREN) has a map of its
 * children besides, finer than a chain index and one byte a bucket: for
 * every point that the search takes inside the grid it tells, from the
 * point's bucket and one or two tests on one child's bounds, whether a
 * child of the grid takes the point inside, whether none takes it at all
 * (the grid is then the answer, status 1), or that it cannot tell (the
 * descent then goes on as without the map).  Bucket b = r * nx + c holds:
 *   0                 no child's box reaches into the bucket: none takes
 *                     any point of it;
 *   1 + k             only the box of child k (of child[], chain order)
 *                     reaches into it: a point surely inside k is taken
 *                     by k, one surely outside k by none;
 *   TAVO_MAP_SURE+1+k child k is the sure answer of the bucket (as a
 *                     chain index's sure[]) for a point surely inside it;
 *   TAVO_MAP_SURE     no answer.
 * Surely inside and surely outside are plain comparisons with the child's
 * bounds moved in, or out, by the map's pads (as tavo_surely_inside's);
 * built in index.cpp, where the reasoning is. */
#define TAVO_MAP_CHILDREN 127
#define TAVO_MAP_SURE     128
struct tavo_child_map {
  double west, south, lon_scale, lat_scale; /* bucket = (v - west) * lon_scale */
  double lon_pad, lat_pad;
  int nx, ny;
  const TAVO_REC *recs;
  const int32_t *child; /* the children that govern points, by index in recs */
  const uint8_t *code;  /* nx * ny */
  /* More than the farthest the grid's own shifts move a point, degrees
   * (its largest value, converted, with a margin for the rounding and the
   * inverse's corrections); infinite when its values are not in memory or
   * one is not a finite number. */
  double reach;
};

/* The map of rec's children, or NULL. */
static inline const TAVO_CHILD_MAP *tavo_map_of(const TAVO_HDR *hdr, const TAVO_REC *rec) {
  const TAVO_GRID_INDEX *gi = (const TAVO_GRID_INDEX *)hdr->grid_index;
  if (gi == NULL || gi->maps == NULL || rec < hdr->recs || rec >= hdr->recs + gi->num_recs)
    return NULL;
  return gi->maps[rec - hdr->recs];
}

/* What the map tells of a finite point that the search takes inside the
 * map's grid: no child takes it (TAVO_MAP_NONE), *pchild takes it inside
 * (TAVO_MAP_CHILD), or the descent must try the children (TAVO_MAP_UNSURE). */
enum { TAVO_MAP_UNSURE = 0, TAVO_MAP_NONE = 1, TAVO_MAP_CHILD = 2 };
/* The code of the point's bucket (any point: one beyond the map or not a
 * number gets an edge bucket's). */
static inline int tavo_map_code(const TAVO_CHILD_MAP *m, double lon, double lat) {
  const int c = tavo_index_bucket_of(lon, m->west, m->lon_scale, m->nx);
  const int r = tavo_index_bucket_of(lat, m->south, m->lat_scale, m->ny);
  return m->code[(size_t)r * (size_t)m->nx + (size_t)c];
}
/* tavo_map_step once the code of the point's bucket is known. */
static inline int tavo_map_answer(const TAVO_CHILD_MAP *m, int code, double lon, double lat,
                                  const TAVO_REC **pchild) {
  if (code == 0) return TAVO_MAP_NONE;
  if (code == TAVO_MAP_SURE) return TAVO_MAP_UNSURE;
  const TAVO_REC *k = m->recs + m->child[(code & (TAVO_MAP_SURE - 1)) - 1];
  if (lon >= k->lon_min + m->lon_pad && lon <= k->lon_max - m->lon_pad &&
      lat >= k->lat_min + m->lat_pad && lat <= k->lat_max - m->lat_pad) {
    *pchild = k;
    return TAVO_MAP_CHILD;
  }
  if (code < TAVO_MAP_SURE && (lon < k->lon_min - m->lon_pad || lon > k->lon_max + m->lon_pad ||
                               lat < k->lat_min - m->lat_pad || lat > k->lat_max + m->lat_pad))
    return TAVO_MAP_NONE;
  return TAVO_MAP_UNSURE;
}
static inline int tavo_map_step(const TAVO_CHILD_MAP *m, double lon, double lat,
                                const TAVO_REC **pchild) {
  return tavo_map_answer(m, tavo_map_code(m, lon, lat), lon, lat, pchild);
}

/* ------------------------------------------------------------------------
 * find.cpp -- the search's short cut (tavo_find_rec itself is in tavo.h)
 * ------------------------------------------------------------------------ */

/* A box within the first top-level grid: a point in the box is inside the
 * grid (status 1), as plain comparisons decide there what the tolerant
 * ones of the search would, and the scan of the top level ends with it.
 * rec is that grid when it has no sub-grids, nest when it has some (the
 * descent below it then goes on from the point's answer there); both are
 * NULL when the handle has no such box.  top is the index of the top-level
 * chain, or NULL, whose sure answers are tried next.  Worked out once per
 * array of points. */
typedef struct tavo_sure_inside {
  const TAVO_REC *rec, *nest;
  double lon_max, lon_above, lat_min, lat_below;
  const TAVO_CHAIN_INDEX *top;
} TAVO_SURE_INSIDE;

/* Whether every point within map->reach of (lon, lat) (degrees) lies in
 * box (the sure-inside box of box->nest, whose map m is) and in buckets of
 * m that no child's box reaches into: the search answers box->nest with
 * status 1 for each of them, so the estimates of the inverse at the point,
 * which stay that near it, all take the shifts of box->nest's own lattice. */
static inline TAVO_BOOL tavo_map_clear(const TAVO_CHILD_MAP *m, const TAVO_SURE_INSIDE *box,
                                       double lon, double lat) {
  const double r = m->reach;
  if (!(lon - r >= box->lon_above) || !(lon + r <= box->lon_max) || !(lat - r >= box->lat_min) ||
      !(lat + r <= box->lat_below))
    return 0;
  const int c0 = tavo_index_bucket_of(lon - r, m->west, m->lon_scale, m->nx);
  const int c1 = tavo_index_bucket_of(lon + r, m->west, m->lon_scale, m->nx);
  const int r0 = tavo_index_bucket_of(lat - r, m->south, m->lat_scale, m->ny);
  const int r1 = tavo_index_bucket_of(lat + r, m->south, m->lat_scale, m->ny);
  /* No branch on the codes, which follow no pattern over random points. */
  int any = 0;
  for (int row = r0; row <= r1; row++)
    for (int c = c0; c <= c1; c++) any |= m->code[(size_t)row * (size_t)m->nx + (size_t)c];
  return any == 0;
}

/* Whether the point is in the box (of rec or of nest). */
static inline TAVO_BOOL tavo_in_sure_box(const TAVO_SURE_INSIDE *box, double lon, double lat) {
  return lon <= box->lon_max && lon >= box->lon_above && lat >= box->lat_min &&
         lat <= box->lat_below;
}

TAVO_SURE_INSIDE tavo_sure_inside(const TAVO_HDR *hdr);

/* tavo_find_rec for a finite point that the top-level grid top holds
 * inside, as the first such grid of the chain (so the scan ends with it,
 * status 1): the descent into its children. */
const TAVO_REC *tavo_find_under(const TAVO_HDR *hdr, const TAVO_REC *top, double lon, double lat,
                                int *pstatus);

/* tavo_find_rec_in for each of m points (at most TAVO_FIND_GROUP), the
 * answers into rec and status; the same answers, worked out side by side
 * so that the memory the points need is asked for ahead.  When line is not
 * NULL, line[k] receives the line of rec[k] (TAVO_CELL_LINE) for a point
 * that a whole bucket answered (status 1), NULL for the others.  A group of 32
 * keeps many misses in flight, and the records and values it asked for
 * are still in the core's first-level cache when the kernel reads them
 * (groups of 64 to 256 ran the 10 000 tiles and the nested file of the
 * benchmark up to a third slower). */
#define TAVO_FIND_GROUP 32
void tavo_find_group(const TAVO_SURE_INSIDE *box, const TAVO_HDR *hdr, int m, const double *lon,
                     const double *lat, const TAVO_REC **rec, int *status,
                     const TAVO_CELL_LINE **line);

/* tavo_find_rec at the longitude as given only, without the lookups 360
 * degrees east and west. */
const TAVO_REC *tavo_find_rec_once(const TAVO_HDR *hdr, double lon, double lat, int *pstatus);

/* The status of the point on rec's closed rectangle, as the search gives
 * it: TAVO_STATUS_INSIDE (east and south edges included), the north edge,
 * the west edge or the north-west corner; TAVO_STATUS_UNSET outside it. */
int tavo_position_in(const TAVO_REC *rec, double lon, double lat);

/* The rest of tavo_find_rec once rec and *pstatus are the answer at lon
 * itself: when the point is not inside a grid there, the answers at
 * lon - 360 and lon + 360 are tried too and the best is kept (the better
 * status; on equal status lon, then lon - 360).  *plon_at receives the
 * longitude at which the answer holds the point, for the interpolation;
 * the shift is added to lon as given. */
const TAVO_REC *tavo_find_wrapped(const TAVO_HDR *hdr, const TAVO_REC *rec, double lon, double lat,
                                  int *pstatus, double *plon_at);

/* tavo_find_rec_in for a point outside the box (or a handle without
 * one): the top-level index's sure answer and the descent below it, else
 * tavo_find_rec_once.  Out of line, so that the box's test stays small
 * enough to be inlined into every point's loop. */
const TAVO_REC *tavo_find_rec_past_box(const TAVO_SURE_INSIDE *box, const TAVO_HDR *hdr, double lon,
                                       double lat, int *pstatus);

/* tavo_find_rec_once, with the box tried first, then the top-level index's
 * sure answer and the descent below it (as tavo_find_rec itself begins; a
 * NaN or infinite coordinate never passes the comparisons of either). */
static inline const TAVO_REC *tavo_find_rec_in(const TAVO_SURE_INSIDE *box, const TAVO_HDR *hdr,
                                               double lon, double lat, int *pstatus) {
  if (box->rec && tavo_in_sure_box(box, lon, lat)) {
    *pstatus = TAVO_STATUS_INSIDE;
    return box->rec;
  }
  return tavo_find_rec_past_box(box, hdr, lon, lat, pstatus);
}

/* ------------------------------------------------------------------------
 * interp.cpp -- shift interpolation (tavo_find_rec is in find.cpp,
 * forward/inverse in transform.cpp; a point's cell and the interpolation
 * across it, which every path takes, in search/cell.h)
 * ------------------------------------------------------------------------ */

/* coord_type: the component of a node.  Element 0 of a TAVO_SHIFT is the
 * longitude shift (positive west, as stored), element 1 the latitude. */
enum { TAVO_COORD_LON = 0, TAVO_COORD_LAT = 1 };

/* move_shifts_horz and move_shifts_vert: the side of a top-level grid on
 * which a point of the band just outside it lies (status TAVO_STATUS_NEAR).
 * The values of the grid's edge move onto the corners on the grid's side,
 * and the outer corners become 0, so that the shift fades to zero one cell
 * out.  A point on or beyond the grid's last column counts as west of it,
 * on or beyond its last row as north of it. */
enum {
  TAVO_MOVE_NONE = 0,
  TAVO_MOVE_EAST = 1,  /* move_shifts_horz */
  TAVO_MOVE_WEST = -1, /* move_shifts_horz */
  TAVO_MOVE_NORTH = 1, /* move_shifts_vert */
  TAVO_MOVE_SOUTH = -1 /* move_shifts_vert */
};

/* Both shifts at (lon, lat), degrees, for a point that tavo_find_rec placed
 * in rec with the given status.  False, with both shifts 0, when a value
 * that the open file should hold could not be read (it shrank or failed
 * after loading); a handle whose values were neither read nor kept in the
 * file gives zero shifts and true. */
TAVO_BOOL tavo_calculate_shifts(const TAVO_HDR *hdr, const TAVO_REC *rec, double lon, double lat,
                                int status, double *plon_shift, double *plat_shift);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_SEARCH_INTERNAL_H */
