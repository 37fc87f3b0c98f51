/*
 * model/model.h -- the handle and its records as the file forms and the
 * search use them: making a handle and its records, what every loader
 * shares, linking the records into a forest and walking it, clipping to
 * an extent, and the block cache through which values left in the file
 * are read.
 */
#ifndef TAVO_MODEL_H
#define TAVO_MODEL_H

#include "tavo.h"

#include <stdint.h>
#include <stdio.h>

struct tavo_tif_blocks;

#ifdef __cplusplus
extern "C" {
#endif

/* The longest path a handle holds (its path field is 1024 bytes). */
#define TAVO_MAX_PATH 1023

/* ------------------------------------------------------------------------
 * handle.cpp -- error table, handle creation and release
 * ------------------------------------------------------------------------ */

/* A fresh handle of file type type with the file opened ("rb"), bounds at
 * their opposite extremes and, for a form whose values can be read on
 * demand (TAVO_FORM.reads_on_demand), a mutex.  prc must not be NULL. */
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
/* The value arrays of rec, for its num nodes: the shifts and, with
 * keep_orig, the accuracies, owned by the handle and not yet filled; the
 * step every loader takes before it reads a record's values.
 * TAVO_ERR_NO_MEMORY when an allocation fails or num nodes cannot be
 * sized. */
int tavo_alloc_values(const TAVO_HDR *hdr, TAVO_REC *rec);

/* The values of a grid of 2 x 2 nodes (one cell), in one 64-byte line of
 * the handle's line pool, with the lattice that puts a point in the cell
 * beside them: a point of a file of many such grids (children of one cell)
 * then reads one line of memory for both, where the record (three lines)
 * and its own small array took four.  tavo_alloc_values takes the line;
 * the record's shifts point at values.  The lattice is the record's
 * lon_max, lat_min, lon_inc and lat_inc, copied there by the search's
 * index once the handle is loaded (index.cpp), for a grid whose cell the
 * kernel takes; NaN until then and for any other grid. */
typedef struct tavo_cell_line {
  TAVO_SHIFT values[4];
  double lon_max, lat_min, lon_inc, lat_inc;
} TAVO_CELL_LINE;

/* The line that holds rec's values, or NULL when they are elsewhere. */
TAVO_CELL_LINE *tavo_line_of(const TAVO_HDR *hdr, const TAVO_REC *rec);

/* A line's number in its handle's pool: its chunk in the top
 * TAVO_LINE_CHUNK_BITS bits, its place in the chunk below them; -1 for a
 * line not in the pool or past the places a number holds.  The pool's
 * chunks lie wherever the allocator put them, so a number, unlike a
 * distance between two lines, names any line of the pool.
 * tavo_line_chunks gives each chunk's first line (a table of
 * 2^TAVO_LINE_CHUNK_BITS entries, fixed for the handle's life). */
#define TAVO_LINE_CHUNK_BITS 6
#define TAVO_LINE_PLACE_BITS (31 - TAVO_LINE_CHUNK_BITS)
int32_t tavo_line_number(const TAVO_HDR *hdr, const TAVO_CELL_LINE *line);
const TAVO_CELL_LINE *const *tavo_line_chunks(const TAVO_HDR *hdr);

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
 * load.cpp -- what the loaders share (tavo_load_file is in tavo.h)
 * ------------------------------------------------------------------------ */

/* Cleans s_gs_type into hdr->gs_type and sets hdr_conv and dat_conv from
 * it; TAVO_ERR_INV_GS_TYPE when it names no unit. */
int tavo_set_gs_type(TAVO_HDR *hdr, const char *s_gs_type);
/* Fills record n from the sub-file image sf (names cleaned, bounds in
 * degrees east-positive, rows and columns, offset = the file position) and
 * grows the handle's overall bounds. */
int tavo_sf_to_rec(TAVO_HDR *hdr, TAVO_FILE_SF *sf, int n);

/* ------------------------------------------------------------------------
 * clip.cpp -- extent clipping
 * ------------------------------------------------------------------------ */

/* Clips the records to extent: records outside become inactive, the others
 * are trimmed to the whole cells it needs; 0, or TAVO_ERR_INV_EXTENT when
 * nothing is left.  Does nothing for an empty extent. */
int tavo_process_extent(TAVO_HDR *hdr, TAVO_EXTENT *extent);

/* ------------------------------------------------------------------------
 * cache.cpp -- the block cache of a handle whose values stay in the file
 * ------------------------------------------------------------------------ */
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

/* Copies count runs of n bytes (n at most 16) of the file, starting at the
 * byte positions pos[k], to dst + k * n; got[k] receives how many leading
 * bytes of run k were read (n, or fewer where the file ends or a read
 * fails).  Without a cache the runs are read from the file directly.
 * Takes the handle's mutex at most once for the lot, and not at all when
 * every block asked for is already in a slot that nothing replaces. */
void tavo_cache_gather(const TAVO_HDR *hdr, int count, const int64_t *pos, int n,
                       unsigned char *dst, int *got);
/* The most cells tavo_cache_cells reads in one call. */
#define TAVO_CACHE_CELLS 256
/* The four nodes of each of n whole cells of rec (n at most
 * TAVO_CACHE_CELLS), read without a lock: cell k is the one whose
 * south-east node is (icol[k], irow[k]), and its nodes go to dst + 32 k in
 * corner order (lr, ll, ur, ul of search/cell.h), 8 bytes each as the
 * file holds them: its two shifts, latitude first (a GeoTIFF handle's
 * decoded samples in the host's byte order).  got[k] is 1 when all four
 * came from blocks already filled in slots of their own; 0, dst left as it
 * is, when any did not (shared slots, a block not yet read, a cell across
 * two tiles): that cell is then read by tavo_cache_gather, which fills
 * what it needs.
 * Never takes the handle's mutex and never reads the file, so that any
 * number of threads run it side by side. */
void tavo_cache_cells(const TAVO_HDR *hdr, const TAVO_REC *rec, int n, const int *icol,
                      const int *irow, unsigned char *dst, unsigned char *got);
/* Whether hdr has a cache whose every block has a slot of its own, so that
 * tavo_cache_cells serves each cell once its blocks are read (the cache
 * holds every block the active records need). */
TAVO_BOOL tavo_cache_own_slots(const TAVO_HDR *hdr);
/* The bytes of rec's first grid-shift record (node (0, 0)) as the file
 * holds them, in a binary file's cache whose every block has a slot of its
 * own, when the nodes of columns col_lo to col_hi of rows row_lo to row_hi
 * of rec are all read into it: then node (icol, irow) among them lies
 * irow * tavo_cell_row_bytes(rec) + TAVO_GS_BYTES * icol bytes on, and
 * stays there, unchanged, for the handle's life.  NULL when they are not
 * all read, when the slots are shared, for a GeoTIFF handle, and while
 * only some blocks are read for nodes across too many of them.  Never
 * takes the handle's mutex and never reads the file. */
const unsigned char *tavo_cache_image(const TAVO_HDR *hdr, const TAVO_REC *rec, int col_lo,
                                      int col_hi, int row_lo, int row_hi);
/* Reads into the cache of tavo_cache_image the blocks of the same nodes
 * that are not read yet, taking the handle's mutex once, when they lie in
 * at most a few blocks (the rows of a chunk of points in spatial order):
 * true when the nodes are then all read, false when a read fell short
 * (the file shrank or failed; nothing is kept of it) or they span too
 * many blocks (nothing is read). */
TAVO_BOOL tavo_cache_fill(const TAVO_HDR *hdr, const TAVO_REC *rec, int col_lo, int col_hi,
                          int row_lo, int row_hi);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_MODEL_H */
