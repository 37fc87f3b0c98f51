/*
 * tavo_internal.h -- what the library's source files share.
 *
 * Every function here is internal: the build hides all symbols but the
 * twelve of tavo.h.  Only what several source files use is declared here;
 * what only the tests call from outside its file is in
 * tavo_test_internal.h.  Each block names the source file that defines it.
 */
#ifndef TAVO_INTERNAL_H
#define TAVO_INTERNAL_H

#include "tavo.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Tolerant comparisons of doubles, epsilon 2^-50.  Every intermediate is a
 * double (the build uses -ffp-contract=off, so no fused multiply-add changes
 * the rounding).  A value within the tolerance of a bound is never strictly
 * beyond it; a NaN operand makes TAVO_GT and TAVO_LT true.
 * ------------------------------------------------------------------------ */

#define TAVO_EPSILON 8.881784197001252e-16 /* 2^-50 */

static inline TAVO_BOOL TAVO_EQ(double a, double b) {
  if (a == b) return 1;
  double diff = fabs(a - b);
  double mean = (fabs(a) + fabs(b)) / 2.0;
  double bound = (mean + 1.0) * TAVO_EPSILON;
  return diff <= bound;
}
static inline TAVO_BOOL TAVO_LE(double a, double b) { return a < b || TAVO_EQ(a, b); }
static inline TAVO_BOOL TAVO_GE(double a, double b) { return a > b || TAVO_EQ(a, b); }
static inline TAVO_BOOL TAVO_GT(double a, double b) { return !TAVO_LE(a, b); }
static inline TAVO_BOOL TAVO_LT(double a, double b) { return !TAVO_GE(a, b); }
static inline TAVO_BOOL TAVO_ZERO(double x) { return x == 0.0 || fabs(x) <= TAVO_EPSILON; }

/* Size of a binary record and of one grid-shift record, in bytes. */
#define TAVO_REC_BYTES 176
#define TAVO_GS_BYTES  16

/* The longest path a handle holds (its path field is 1024 bytes). */
#define TAVO_MAX_PATH 1023

/* ------------------------------------------------------------------------
 * fields.cpp -- the header fields and the units of angle
 * ------------------------------------------------------------------------ */

/* One header field (TAVO_OV_FIELDS and TAVO_SF_FIELDS in tavo.h): its
 * keyword without padding, its kind (TAVO_FIELD_*), and where its 8-byte
 * keyword and its value lie in the record image. */
typedef struct tavo_field {
  const char *keyword;
  int kind;
  size_t name_offset;
  size_t value_offset;
} TAVO_FIELD;

/* The fields of either record, 11 each (NUM_OREC and NUM_SREC), in file
 * order. */
#define TAVO_NUM_FIELDS 11
extern const TAVO_FIELD tavo_ov_fields[TAVO_NUM_FIELDS];
extern const TAVO_FIELD tavo_sf_fields[TAVO_NUM_FIELDS];

/* The keyword and the value of field f in the record image at image. */
char *tavo_field_name(void *image, const TAVO_FIELD *f);
const char *tavo_field_cname(const void *image, const TAVO_FIELD *f);
void *tavo_field_value(void *image, const TAVO_FIELD *f);
const void *tavo_field_cvalue(const void *image, const TAVO_FIELD *f);

/* A unit of angle the file forms use: its GS_TYPE text (NULL for one that
 * grid-shift files cannot name), its unit name in GeoTIFF grids, and the
 * seconds of arc in one of it. */
typedef struct tavo_unit {
  const char *gs_type;
  const char *tif_name;
  double seconds;
} TAVO_UNIT;

/* The unit whose GS_TYPE is the text of len bytes at text, trailing blanks
 * ignored ("SECONDS " and "SECONDS" alike); NULL for any other. */
const TAVO_UNIT *tavo_unit_of_gs_type(const char *text, size_t len);
/* The unit whose GeoTIFF name is name; NULL for any other. */
const TAVO_UNIT *tavo_unit_of_tif_name(const char *name);

/* Every keyword of the image written blank-padded to 8 bytes. */
void tavo_put_ov_keywords(TAVO_FILE_OV *ov);
void tavo_put_sf_keywords(TAVO_FILE_SF *sf);

/* ------------------------------------------------------------------------
 * utils.cpp -- memory and the handle's mutex
 * ------------------------------------------------------------------------ */

/* malloc and free for everything a handle owns; NULL on exhaustion, and
 * freeing NULL does nothing. */
void *tavo_memalloc(size_t n);
void tavo_memdealloc(void *p);

/* A mutex, not recursive: made (NULL on failure), entered, left and
 * destroyed; the last three do nothing with NULL. */
void *tavo_mutex_create(void);
void tavo_mutex_enter(void *mp);
void tavo_mutex_leave(void *mp);
void tavo_mutex_delete(void *mp);

/* ------------------------------------------------------------------------
 * support.cpp -- comparison, byte reversal, rounding
 * ------------------------------------------------------------------------ */

/* strcmp without regard to letter case (upper-cased in the current locale). */
int tavo_strcmp_i(const char *s1, const char *s2);
/* Reverse the bytes of each of ntimes values in place. */
void tavo_swap_int(int *in, int ntimes);
void tavo_swap_flt(float *in, int ntimes);
void tavo_swap_dbl(double *in, int ntimes);
/* Nearest int, halves away from zero; 0 for NaN, saturating at the int
 * limits outside the int range. */
int tavo_dtoi(double dbl);

/* ------------------------------------------------------------------------
 * handle.cpp -- error table, file types, handle creation and release
 * ------------------------------------------------------------------------ */

/* A fresh handle with the file opened ("rb"), bounds at their opposite
 * extremes and, for binary files, a mutex.  prc must not be NULL. */
TAVO_HDR *tavo_create(const char *tavofile, int type, int *prc);
/* The same over a stream already open, which the handle takes over (it is
 * closed when no handle can be made); name, at most TAVO_MAX_PATH
 * characters, becomes the handle's path.  A stream past LONG_MAX bytes is
 * refused with TAVO_ERR_FILE_TOO_LARGE. */
TAVO_HDR *tavo_create_stream(const char *name, FILE *fp, int type, int *prc);
/* Size of what an open stream reads: a regular file's size, or where the
 * end of a stream without a descriptor (over bytes in memory) lies; -1 for
 * a pipe, a device or a stream that cannot seek. */
int64_t tavo_stream_size(FILE *fp);
/* The records of n sub-files, zeroed, and with keep_orig the overview image
 * (a copy of ov) and the sub-file images (zeroed, for the loader to fill),
 * all owned by the handle; the one step every loader takes once it knows n.
 * TAVO_ERR_NO_MEMORY when an allocation fails or n records cannot be sized. */
int tavo_alloc_recs(TAVO_HDR *hdr, int n, const TAVO_FILE_OV *ov);

/* ------------------------------------------------------------------------
 * names.cpp -- header text normalisation
 * ------------------------------------------------------------------------ */

/* Cleans the 8 bytes of str into tgt (8 bytes, no terminator), ORs the
 * repair bits into hdr->fixed and returns them. */
int tavo_cleanup_str(TAVO_HDR *hdr, char *tgt, const char *str, TAVO_BOOL is_user_data);

/* ------------------------------------------------------------------------
 * link.cpp -- sub-file hierarchy
 * ------------------------------------------------------------------------ */

/* Links the active records into a forest of top-level grids and their
 * children (parent, sub, next, num_subs, first_parent, num_parents). */
int tavo_fix_ptrs(TAVO_HDR *hdr);
/* The record after rec in depth-first tree order (each grid before its
 * sub-grids, siblings in chain order), within the subtree of root; NULL after
 * the subtree's last record (root NULL: the whole forest from a top-level
 * grid on).  With descend false, rec's own sub-grids are passed over.
 * Used by both writers.  Iterative, so a file nesting its grids thousands deep walks
 * in constant stack. */
TAVO_REC *tavo_next_in_tree(TAVO_REC *rec, const TAVO_REC *root, TAVO_BOOL descend);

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
} TAVO_CHAIN_INDEX;

/* The candidates of one point: the entries of its bucket and the wide
 * list, merged in chain order by tavo_next_candidate. */
typedef struct tavo_candidates {
  const TAVO_REC *recs;
  const int32_t *bucket, *bucket_end, *wide, *wide_end;
} TAVO_CANDIDATES;

/* Builds the index of the handle's top-level chain and of each long child
 * chain into hdr->grid_index, replacing any earlier one.  Called once the
 * tree is final (after linking and clipping); on a shortage of memory the
 * handle simply has less index (the search then walks those chains). */
void tavo_index_build(TAVO_HDR *hdr);
/* Releases hdr->grid_index and sets it to NULL. */
void tavo_index_free(TAVO_HDR *hdr);
/* What a handle's grid_index points to: the index over the top-level
 * chain, and per record (by index) the index over its children. */
typedef struct tavo_grid_index {
  TAVO_CHAIN_INDEX *top;       /* or NULL */
  TAVO_CHAIN_INDEX **children; /* num_recs entries, each NULL for none; or NULL */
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

/* Whether the point is surely inside r, a grid of the chain of ix: plain
 * comparisons with r's east and south bounds (which the inside test
 * includes), and with its west and north bounds moved in by the chain's
 * pads, 2^-45 times twice the largest bound magnitude of the chain plus
 * one: more than sixteen times the tolerance of the comparisons at any
 * point between the bounds of any grid of the chain.  There the plain
 * comparisons decide what the tolerant ones of the search would. */
static inline TAVO_BOOL tavo_surely_inside(const TAVO_CHAIN_INDEX *ix, const TAVO_REC *r,
                                           double lon, double lat) {
  return lon >= r->lon_min + ix->lon_pad && lon <= r->lon_max && lat >= r->lat_min &&
         lat <= r->lat_max - ix->lat_pad;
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

/* ------------------------------------------------------------------------
 * load.cpp -- what both loaders share (tavo_load_file is in tavo.h)
 * ------------------------------------------------------------------------ */

/* Cleans s_gs_type into hdr->gs_type and sets hdr_conv and dat_conv from
 * it; TAVO_ERR_INV_GS_TYPE when it names no unit. */
int tavo_set_gs_type(TAVO_HDR *hdr, const char *s_gs_type);
/* Fills record n from the sub-file image sf (names cleaned, bounds in
 * degrees east-positive, rows and columns, offset = the file position) and
 * grows the handle's overall bounds. */
int tavo_sf_to_rec(TAVO_HDR *hdr, TAVO_FILE_SF *sf, int n);

/* ------------------------------------------------------------------------
 * load_bin.cpp, load_asc.cpp -- the two loaders
 * ------------------------------------------------------------------------ */

/* Loads a binary file (prc not NULL); on an error after the handle exists
 * the handle is returned with its file closed.  fp is NULL to open
 * tavofile, or a stream to read in its place (tavo_create_stream), which
 * the loader takes over. */
TAVO_HDR *tavo_load_file_bin(const char *tavofile, FILE *fp, TAVO_BOOL keep_orig,
                             TAVO_BOOL read_data, TAVO_EXTENT *extent, int *prc);
/* Loads a text file (extent not used); on any error returns NULL.  fp as
 * for tavo_load_file_bin. */
TAVO_HDR *tavo_load_file_asc(const char *tavofile, FILE *fp, TAVO_BOOL keep_orig,
                             TAVO_BOOL read_data, TAVO_EXTENT *extent, int *prc);

/* ------------------------------------------------------------------------
 * tif_read.cpp, tif_blocks.cpp, tif_write.cpp -- GeoTIFF grids (tif_off.cpp
 * in a build without libtiff: the loader and writer give
 * TAVO_ERR_NO_GEOTIFF, and no handle ever has blocks to gather from)
 * ------------------------------------------------------------------------ */

/* Loads a GeoTIFF horizontal offset grid, as the binary loader loads a
 * binary file (prc not NULL; on an error after the handle exists the
 * handle is returned with its file closed). */
TAVO_HDR *tavo_load_file_tif(const char *tavofile, TAVO_BOOL keep_orig, TAVO_BOOL read_data,
                             TAVO_EXTENT *extent, int *prc);
/* Writes the handle's active records as a GeoTIFF grid at path (byte order
 * TAVO_ENDIAN_BIG gives a big-endian file, any other a little-endian one,
 * native: the host's); 0, TAVO_ERR_CANNOT_OPEN_FILE, TAVO_ERR_IOERR, or
 * TAVO_ERR_INV_GS_COUNT for a record that is no whole lattice. */
int tavo_write_file_tif(TAVO_HDR *hdr, const char *path, int byte_order);
/* The on-demand values of a GeoTIFF handle: tavo_cache_gather for a cache
 * made by tavo_cache_create_tif; and their release. */
struct tavo_tif_blocks;
void tavo_tif_gather(const TAVO_HDR *hdr, struct tavo_tif_blocks *blocks, int count,
                     const int64_t *pos, int n, unsigned char *dst, int *got);
/* tavo_cache_gather_cell for such a cache. */
void tavo_tif_gather_cell(const TAVO_HDR *hdr, struct tavo_tif_blocks *blocks, int64_t lr_pos,
                          int64_t north, unsigned char *dst, int *got);
void tavo_tif_blocks_delete(struct tavo_tif_blocks *blocks);

/* ------------------------------------------------------------------------
 * clip.cpp -- extent clipping
 * ------------------------------------------------------------------------ */

/* Clips the records to extent: records outside become inactive, the others
 * are trimmed to the whole cells it needs; 0, or TAVO_ERR_INV_EXTENT when
 * nothing is left.  Does nothing for an empty extent. */
int tavo_process_extent(TAVO_HDR *hdr, TAVO_EXTENT *extent);

/* ------------------------------------------------------------------------
 * find.cpp -- the search's short cut (tavo_find_rec itself is in tavo.h)
 * ------------------------------------------------------------------------ */

/* A box within the first top-level grid, when that grid has no sub-grids:
 * a point in the box is inside the grid (status 1), as plain comparisons
 * decide there what the tolerant ones of the search would.  rec is NULL
 * when the handle has no such box.  top is the index of the top-level
 * chain, or NULL, whose sure answers are tried next.  Worked out once per
 * array of points. */
typedef struct tavo_sure_inside {
  const TAVO_REC *rec;
  double lon_max, lon_above, lat_min, lat_below;
  const TAVO_CHAIN_INDEX *top;
} TAVO_SURE_INSIDE;

TAVO_SURE_INSIDE tavo_sure_inside(const TAVO_HDR *hdr);

/* tavo_find_rec for a finite point that the top-level grid top holds
 * inside, as the first such grid of the chain (so the scan ends with it,
 * status 1): the descent into its children. */
const TAVO_REC *tavo_find_under(const TAVO_HDR *hdr, const TAVO_REC *top, double lon, double lat,
                                int *pstatus);

/* tavo_find_rec_in for each of m points (at most TAVO_FIND_GROUP), the
 * answers into rec and status; the same answers, worked out side by side
 * so that the memory the points need is asked for ahead. */
#define TAVO_FIND_GROUP 8
void tavo_find_group(const TAVO_SURE_INSIDE *box, const TAVO_HDR *hdr, int m, const double *lon,
                     const double *lat, const TAVO_REC **rec, int *status);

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
  if (box->rec && lon <= box->lon_max && lon >= box->lon_above && lat >= box->lat_min &&
      lat <= box->lat_below) {
    *pstatus = TAVO_STATUS_INSIDE;
    return box->rec;
  }
  return tavo_find_rec_past_box(box, hdr, lon, lat, pstatus);
}

/* ------------------------------------------------------------------------
 * cache.cpp -- the block cache of a handle whose values stay in the file
 * ------------------------------------------------------------------------ */

/* Bytes per cached block of the file. */
#define TAVO_CACHE_BLOCK 4096

/* Sets up hdr->cache for on-demand reads of hdr's open file: slots for the
 * blocks that hold the active records' nodes, at most max_bytes in all
 * (the loader gives TAVO_CACHE_MAX_BYTES of tavo.h; at least one block),
 * allocated now and filled as values are asked for.  0, or
 * TAVO_ERR_NO_MEMORY. */
int tavo_cache_create(TAVO_HDR *hdr, int64_t max_bytes);
/* Sets up hdr->cache to read a GeoTIFF handle's values from its decoded
 * blocks, which it then owns (tavo_cache_delete releases them); 0, or
 * TAVO_ERR_NO_MEMORY (blocks not taken). */
int tavo_cache_create_tif(TAVO_HDR *hdr, struct tavo_tif_blocks *blocks);
/* The GeoTIFF blocks of a cache, or NULL. */
struct tavo_tif_blocks *tavo_cache_tif(const struct tavo_cache *cache);
void tavo_cache_delete(struct tavo_cache *cache);

/* Copies count runs of n bytes (n at most 16) of the file, starting at the
 * byte positions pos[k], to dst + k * n; got[k] receives how many leading
 * bytes of run k were read (n, or fewer where the file ends or a read
 * fails).  Without a cache the runs are read from the file directly.
 * Takes the handle's mutex at most once for the lot, and not at all when
 * every block asked for is already in a slot that nothing replaces. */
void tavo_cache_gather(const TAVO_HDR *hdr, int count, const int64_t *pos, int n,
                       unsigned char *dst, int *got);
/* The same for the four nodes of a cell, the common case of a point read
 * on demand: 8 bytes each at lr_pos, lr_pos + 16, lr_pos + north and
 * lr_pos + north + 16, into dst (32 bytes), got as above. */
void tavo_cache_gather_cell(const TAVO_HDR *hdr, int64_t lr_pos, int64_t north, unsigned char *dst,
                            int *got);

/* ------------------------------------------------------------------------
 * interp.cpp -- shift interpolation (tavo_find_rec is in find.cpp,
 * forward/inverse in transform.cpp)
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
  const int ncols = rec->ncols;
  double xgrid_index = (rec->lon_max - lon) / rec->lon_inc;
  double ygrid_index = (lat - rec->lat_min) / rec->lat_inc;
  if (!(xgrid_index >= 0.0 && ygrid_index >= 0.0 && xgrid_index < ncols - 1 &&
        ygrid_index < rec->nrows - 1))
    return 0;
  int icol = (int)xgrid_index;
  int irow = (int)ygrid_index;
  if ((int64_t)(irow + 1) * ncols + (icol + 1) >= rec->num) return 0;
  const TAVO_SHIFT *south = shifts + (size_t)irow * ncols + icol;
  const TAVO_SHIFT *north = south + ncols;
  tavo_interpolate_cell(south[0], south[1], north[0], north[1], xgrid_index - icol,
                        ygrid_index - irow, hdr->dat_conv, plon_shift, plat_shift);
  return 1;
}

/* Both shifts at (lon, lat), degrees, for a point that tavo_find_rec placed
 * in rec with the given status.  False, with both shifts 0, when a value
 * that the open file should hold could not be read (it shrank or failed
 * after loading); a handle whose values were neither read nor kept in the
 * file gives zero shifts and true. */
TAVO_BOOL tavo_calculate_shifts(const TAVO_HDR *hdr, const TAVO_REC *rec, double lon, double lat,
                                int status, double *plon_shift, double *plat_shift);

/* ------------------------------------------------------------------------
 * text.cpp -- text lines, tokens and numbers
 * ------------------------------------------------------------------------ */

#define TAVO_MAX_LINE 255
#define TAVO_MAX_TOKS 64

typedef struct tavo_token {
  char buf[TAVO_MAX_LINE + 1]; /* private copy of the line, cut in place */
  char *toks[TAVO_MAX_TOKS];   /* the tokens, pointing into buf          */
  int num;                     /* number of tokens found                 */
} TAVO_TOKEN;

/* Trims str in place and moves the text to its start; returns str. */
char *tavo_strip_buf(char *str);
/* An 8-byte header text (blank-padded, not terminated) as a trimmed string
 * inside buf, which holds at least 9 bytes. */
char *tavo_text8(char *buf, const char *field);
/* Tokenises the next meaningful line of fp into ptok (at most maxtoks
 * tokens, the last taking the rest of the line); -1 at end of file. */
int tavo_read_toks(FILE *fp, TAVO_TOKEN *ptok, int maxtoks);
/* Reads s, which must be a decimal number in full (sign, digits with at
 * most one decimal separator, '.' or ',' in every locale, optional exponent),
 * into *value; false, *value untouched, for any other text or a value
 * beyond the range of a double. */
TAVO_BOOL tavo_parse_decimal(const char *s, double *value);
/* The current locale's decimal point, "." when the locale names none. */
const char *tavo_decimal_point(void);

/* ------------------------------------------------------------------------
 * format.cpp -- number formatting
 * ------------------------------------------------------------------------ */

/* dnum as the shortest text of at most 16 significant digits, with the
 * locale's decimal point, for what people read; buf must hold at least 25
 * characters (callers pass 32). */
char *tavo_dtoa(char *buf, double dnum);
/* tavo_dtoa with '.' as the decimal point whatever the locale: the numbers
 * of text grid files. */
char *tavo_dtoa_asc(char *buf, double dnum);
/* The header numbers of text grid files: the text of tavo_dtoa_asc when it
 * reads back as dnum itself, else 16 significant digits when they do, else
 * 17 (which always do), so that a written double reads back bit for bit.
 * buf must hold 25 characters.  False, with nothing written, for a value
 * that is not finite, which a text file cannot hold. */
TAVO_BOOL tavo_dtoa_exact(char *buf, double dnum);

/* ------------------------------------------------------------------------
 * write_bin.cpp, write_asc.cpp -- the two writers (tavo_write_file, in
 * write.cpp, opens and closes the output)
 * ------------------------------------------------------------------------ */

/* Writes the whole binary file onto fp: the repaired images and the values
 * in memory, in the byte order byte_order names (TAVO_ENDIAN_*). */
void tavo_write_bin(FILE *fp, TAVO_HDR *hdr, int byte_order);
/* Writes the whole text file onto fp, numbers with '.' as the point. */
void tavo_write_asc(FILE *fp, TAVO_HDR *hdr);

/* ------------------------------------------------------------------------
 * repair.cpp -- header record checks and repair
 * ------------------------------------------------------------------------ */

/* Checks and repairs in place every keyword and text of the kept overview
 * image (of sub-file image n), reporting each repair on fp when it is not
 * NULL; returns the running code rc, or 101 for a reported repair while rc
 * is 0.  Does nothing without kept images. */
int tavo_validate_ov(TAVO_HDR *hdr, FILE *fp, int rc);
int tavo_validate_sf(TAVO_HDR *hdr, FILE *fp, int n, int rc);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_INTERNAL_H */
