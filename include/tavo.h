/*
 * tavo.h -- grid-shift files in the National Transformation version 2 format.
 *
 * A grid-shift file carries latitude/longitude corrections from one
 * horizontal datum (the "from" system) to another (the "to" system).  It
 * holds an overview record, one or more rectangular sub-grids ("sub-files")
 * that nest parent-in-child, and an end record.  tavo reads and writes both
 * representations of such a file: the binary form (extension "gsb", either
 * byte order, with or without integer pads) and the line-oriented text form
 * (extension "gsa"); and GeoTIFF horizontal offset grids (extension "tif"
 * or "tiff"), the layout in which PROJ distributes its grids, as a third
 * form of the same records (see "GeoTIFF grids" below).
 *
 * Conventions used throughout this header:
 *
 *   - Angles in memory are degrees, longitude positive EAST.  The files
 *     themselves count longitudes (and longitude shifts) positive WEST, in
 *     the unit their GS_TYPE names; the library converts at the boundary.
 *   - A TAVO_COORD holds longitude in element 0, latitude in element 1.
 *   - Functions return int error codes (0 is success, see TAVO_ERR_* and
 *     tavo_errmsg()).  The loader returns a handle and stores its code
 *     through an out-parameter.  Nothing ever throws, and the library keeps
 *     no global state: distinct handles are fully independent.
 *   - Report streams (FILE *) belong to the caller.  The library never
 *     opens, flushes or closes them; a NULL stream means "no output".
 *
 * Ownership: a handle returned by tavo_load_file() or tavo_load_buffer()
 * belongs to the caller, who releases it with tavo_delete() exactly once --
 * also when the load returned it together with a non-zero error code.
 *
 * Threads: after loading, tavo_find_rec(), tavo_forward(), tavo_inverse(),
 * tavo_transform(), tavo_transform_ex(), tavo_values(), tavo_dump() and
 * tavo_list() only read the handle, so any number of threads may call them
 * on one handle at the same time (values read on demand from the open file
 * are filled into the block cache under the handle's own mutex; a filled
 * block with a slot of its own is read without it, so once a grid's blocks
 * are read the threads no longer wait on each other; a cache whose blocks
 * replace one another, because the grid's values need more than it may
 * hold, is read under the mutex, one point at a time).  tavo_validate() and
 * tavo_write_file() repair the kept header images in place and must not
 * overlap any other call on the same handle.
 * tavo_delete() must not run while any other call on the handle is active.
 *
 * This header is C-compatible (C89 and later) and C++-compatible.
 */
#ifndef TAVO_H
#define TAVO_H

#include <stdio.h>

#if defined(TAVO_BUILDING_LIBRARY) && defined(__GNUC__)
#define TAVO_EXPORT __attribute__((visibility("default")))
#else
#define TAVO_EXPORT
#endif

/* The library's version, major.minor.patch.  The major number changes with
 * any change that breaks existing callers; it is the shared library's
 * SONAME (libtavo.so.1).  The build takes its version from these lines. */
#define TAVO_VERSION_MAJOR  1
#define TAVO_VERSION_MINOR  0
#define TAVO_VERSION_PATCH  0
#define TAVO_VERSION_STRING "1.0.0"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Value types
 * ------------------------------------------------------------------------ */

/* A truth value: any nonzero value is true; the library stores 1 and 0. */
typedef int TAVO_BOOL;

#define TAVO_FALSE 0
#define TAVO_TRUE  1

/* One point: [0] longitude (positive east), [1] latitude, in the caller's
 * unit (degrees, or any unit with a factor to degrees, see tavo_forward). */
typedef double TAVO_COORD[2];

/* One grid node's pair of values, exactly as stored in the file, in the
 * file's GS_TYPE unit: [0] longitude value (positive WEST), [1] latitude
 * value.  Used for both the shifts and their accuracies. */
typedef float TAVO_SHIFT[2];

/* A longitude/latitude window for clipping a binary or GeoTIFF file while
 * it loads.  Degrees, longitude positive east. */
typedef struct tavo_extent {
  double wlon; /* west longitude */
  double slat; /* south latitude */
  double elon; /* east longitude */
  double nlat; /* north latitude */
} TAVO_EXTENT;

/* One row of the library's error table. */
typedef struct tavo_errs {
  int err_num;
  const char *err_msg;
} TAVO_ERRS;

/* ------------------------------------------------------------------------
 * File-record images: the file's records byte for byte in their padded
 * binary layout.  n_ is an 8-byte keyword, s_ 8 bytes of text (both
 * blank-padded, NOT NUL-terminated), i_ a 4-byte integer, p_ the 4 pad bytes
 * after it (always 0 in memory), d_ an 8-byte double, f_ a 4-byte float.
 * Numbers are held in the host's byte order.
 * ------------------------------------------------------------------------ */

/* Overview record, 176 bytes. */
typedef struct tavo_file_ov {
  char n_num_orec[8];
  int i_num_orec;
  int p_num_orec;
  char n_num_srec[8];
  int i_num_srec;
  int p_num_srec;
  char n_num_file[8];
  int i_num_file;
  int p_num_file;
  char n_gs_type[8];
  char s_gs_type[8];
  char n_version[8];
  char s_version[8];
  char n_system_f[8];
  char s_system_f[8];
  char n_system_t[8];
  char s_system_t[8];
  char n_major_f[8];
  double d_major_f;
  char n_minor_f[8];
  double d_minor_f;
  char n_major_t[8];
  double d_major_t;
  char n_minor_t[8];
  double d_minor_t;
} TAVO_FILE_OV;

/* Sub-file header record, 176 bytes.  Longitudes positive west, in the
 * file's GS_TYPE unit. */
typedef struct tavo_file_sf {
  char n_sub_name[8];
  char s_sub_name[8];
  char n_parent[8];
  char s_parent[8];
  char n_created[8];
  char s_created[8];
  char n_updated[8];
  char s_updated[8];
  char n_s_lat[8];
  double d_s_lat;
  char n_n_lat[8];
  double d_n_lat;
  char n_e_lon[8];
  double d_e_lon;
  char n_w_lon[8];
  double d_w_lon;
  char n_lat_inc[8];
  double d_lat_inc;
  char n_lon_inc[8];
  double d_lon_inc;
  char n_gs_count[8];
  int i_gs_count;
  int p_gs_count;
} TAVO_FILE_SF;

/* The header fields of the two records above, in file order, one row each:
 * X(keyword, kind, keyword member, value member).  The keyword is spelled
 * as the file holds it, without the blanks that pad it to 8 bytes; the kind
 * fixes the value's width: TAVO_FIELD_INT a 4-byte integer and 4 pad bytes,
 * TAVO_FIELD_TEXT 8 bytes of text, TAVO_FIELD_DOUBLE an 8-byte double.  Text
 * files give the same fields in the same order, one "KEYWORD value" line
 * each.  Expand a list with a macro X of your own to walk the fields. */
#define TAVO_FIELD_INT    0
#define TAVO_FIELD_TEXT   1
#define TAVO_FIELD_DOUBLE 2

#define TAVO_OV_FIELDS(X)                                \
  X("NUM_OREC", TAVO_FIELD_INT, n_num_orec, i_num_orec)  \
  X("NUM_SREC", TAVO_FIELD_INT, n_num_srec, i_num_srec)  \
  X("NUM_FILE", TAVO_FIELD_INT, n_num_file, i_num_file)  \
  X("GS_TYPE", TAVO_FIELD_TEXT, n_gs_type, s_gs_type)    \
  X("VERSION", TAVO_FIELD_TEXT, n_version, s_version)    \
  X("SYSTEM_F", TAVO_FIELD_TEXT, n_system_f, s_system_f) \
  X("SYSTEM_T", TAVO_FIELD_TEXT, n_system_t, s_system_t) \
  X("MAJOR_F", TAVO_FIELD_DOUBLE, n_major_f, d_major_f)  \
  X("MINOR_F", TAVO_FIELD_DOUBLE, n_minor_f, d_minor_f)  \
  X("MAJOR_T", TAVO_FIELD_DOUBLE, n_major_t, d_major_t)  \
  X("MINOR_T", TAVO_FIELD_DOUBLE, n_minor_t, d_minor_t)

#define TAVO_SF_FIELDS(X)                                \
  X("SUB_NAME", TAVO_FIELD_TEXT, n_sub_name, s_sub_name) \
  X("PARENT", TAVO_FIELD_TEXT, n_parent, s_parent)       \
  X("CREATED", TAVO_FIELD_TEXT, n_created, s_created)    \
  X("UPDATED", TAVO_FIELD_TEXT, n_updated, s_updated)    \
  X("S_LAT", TAVO_FIELD_DOUBLE, n_s_lat, d_s_lat)        \
  X("N_LAT", TAVO_FIELD_DOUBLE, n_n_lat, d_n_lat)        \
  X("E_LONG", TAVO_FIELD_DOUBLE, n_e_lon, d_e_lon)       \
  X("W_LONG", TAVO_FIELD_DOUBLE, n_w_lon, d_w_lon)       \
  X("LAT_INC", TAVO_FIELD_DOUBLE, n_lat_inc, d_lat_inc)  \
  X("LONG_INC", TAVO_FIELD_DOUBLE, n_lon_inc, d_lon_inc) \
  X("GS_COUNT", TAVO_FIELD_INT, n_gs_count, i_gs_count)

/* Grid-shift record, 16 bytes. */
typedef struct tavo_file_gs {
  float f_lat_shift;
  float f_lon_shift; /* positive west */
  float f_lat_accuracy;
  float f_lon_accuracy;
} TAVO_FILE_GS;

/* End record, 16 bytes: "END     " and 8 filler bytes (written as zeros). */
typedef struct tavo_file_end {
  char n_end[8];
  char filler[8];
} TAVO_FILE_END;

/* ------------------------------------------------------------------------
 * In-memory records
 * ------------------------------------------------------------------------ */

/* One sub-file (one rectangular grid).  Records live in one array owned by
 * the handle, in file order; the links point into that array and own
 * nothing.  Node (irow, icol) is entry irow * ncols + icol of shifts and
 * accurs: row 0 lies at lat_min (south), column 0 at lon_max (EAST). */
typedef struct tavo_rec {
  char record_name[12];    /* SUB_NAME, cleaned, 8 chars + NUL           */
  char parent_name[12];    /* PARENT, cleaned; "NONE    " at top level  */
  struct tavo_rec *parent; /* parent record, NULL at top level          */
  struct tavo_rec *sub;    /* first child, NULL when none               */
  struct tavo_rec *next;   /* next sibling (or next top-level record)   */
  TAVO_BOOL active;        /* false once clipped away by an extent      */
  int num_subs;            /* number of active children                 */
  int rec_num;             /* position in the file, from 0              */
  int num;                 /* number of nodes (GS_COUNT; after clipping
                              nrows * ncols).  A record whose num is not
                              nrows * ncols governs no point: the search
                              passes over it and its sub-grids          */
  int nrows;               /* node rows (distinct latitudes)            */
  int ncols;               /* node columns (distinct longitudes)        */
  double lat_min;          /* south row, degrees                        */
  double lat_max;          /* north row, degrees                        */
  double lat_inc;          /* row spacing, degrees                      */
  double lon_min;          /* west column, degrees, positive east       */
  double lon_max;          /* east column, degrees, positive east       */
  double lon_inc;          /* column spacing, degrees                   */
  long offset;             /* file position of the first node record    */
  int sskip;               /* bytes skipped before the first kept row   */
  int nskip;               /* bytes after the last kept row (info only) */
  int wskip;               /* bytes skipped after each kept row part    */
  int eskip;               /* bytes skipped before each kept row part   */
  TAVO_SHIFT *shifts;      /* num shift pairs, or NULL (values in file) */
  TAVO_SHIFT *accurs;      /* num accuracy pairs, or NULL               */
} TAVO_REC;

/* One loaded grid file.  Read its fields freely; change them only through
 * the library's functions.  Handles are made by the library only, so the
 * private fields at the end may grow without moving the others. */
typedef struct tavo_hdr {
  char path[1024];        /* path given to the loader                  */
  int file_type;          /* TAVO_FILE_TYPE_BIN, _ASC or _TIF          */
  int num_recs;           /* NUM_FILE: length of recs and subfiles     */
  int num_parents;        /* number of active top-level records        */
  TAVO_BOOL keep_orig;    /* header images and accuracies were kept    */
  TAVO_BOOL pads_present; /* binary: integers are followed by 4 pads   */
  TAVO_BOOL swap_data;    /* binary: file byte order differs from host */
  int fixed;              /* repairs made while loading (bit set)      */
  double hdr_conv;        /* header unit -> degrees                    */
  double dat_conv;        /* grid value unit -> seconds of arc         */
  char gs_type[12];       /* "SECONDS ", "MINUTES " or "DEGREES "      */
  double lat_min;         /* overall bounds of all sub-files, degrees  */
  double lat_max;
  double lon_min;
  double lon_max;
  TAVO_REC *recs;         /* num_recs records in file order (may be
                               NULL on a handle returned with an error)  */
  TAVO_REC *first_parent; /* first active top-level record             */
  FILE *fp;               /* open file while values are read on demand */
  void *mutex;            /* serialises filling the on-demand cache    */
  TAVO_FILE_OV *overview; /* kept overview image, or NULL              */
  TAVO_FILE_SF *subfiles; /* kept sub-file images, or NULL             */
  /* Blocks of the file read on demand (binary or GeoTIFF, read_data
   * false), or NULL; see TAVO_CACHE_MAX_BYTES. */
  struct tavo_cache *cache;
  /* Private to the library: the search's index over the grids, or NULL. */
  void *grid_index;
  /* Private to the library: per record, nonzero where the file holds no
   * accuracy samples (a GeoTIFF image without them, whose accuracies read
   * as 0); NULL when every record has them. */
  unsigned char *no_accuracy;
  /* Private to the library: the lines that hold the values of the grids of
   * 2 x 2 nodes, or NULL. */
  struct tavo_line_pool *line_pool;
} TAVO_HDR;

/* A binary file loaded with read_data false keeps its values in the file,
 * and a transformation reads them through a cache of 4 KB blocks that the
 * handle owns: at most TAVO_CACHE_MAX_BYTES of memory, or the blocks that
 * the active grids' values occupy when those are fewer, set aside at load
 * and filled as the blocks are first needed.  A block once read whole is
 * not read again, so a change to the file under an open handle is not
 * seen there.  Nothing is kept from a read that fell short (the file
 * shrank or failed after loading): the block is read again when next
 * needed, and a point whose values it lacked is left as given (see
 * tavo_forward). */
#define TAVO_CACHE_MAX_BYTES (4 * 1024 * 1024)

/* A GeoTIFF file loaded with read_data false keeps its values in the file,
 * and a transformation reads them from its strips or tiles, each decoded
 * once, when a point first needs it, into a cache that the handle owns:
 * 16 bytes a node, at most TAVO_TIF_CACHE_MAX_BYTES in all, allocated block
 * by block as they are decoded.  When the active grids' blocks do not fit,
 * blocks replace one another and may be decoded again. */
#define TAVO_TIF_CACHE_MAX_BYTES (64 * 1024 * 1024)

/* Bits of TAVO_HDR.fixed: repairs made while loading.  Never cleared;
 * tavo_validate() lists them. */
#define TAVO_FIX_UNPRINTABLE   0x01 /* a name held a byte < 32 or > 127     */
#define TAVO_FIX_LOWERCASE     0x02 /* GS_TYPE held lower case, upper-cased */
#define TAVO_FIX_NON_ALPHA     0x04 /* GS_TYPE held another char, cut there */
#define TAVO_FIX_PARENT_BLANK  0x08 /* blank parent became "NONE    "     */
#define TAVO_FIX_SUBNAME_BLANK 0x10 /* a sub-file name was blank          */
#define TAVO_FIX_END_MISSING   0x20 /* end record missing                 */
#define TAVO_FIX_END_NAME      0x40 /* end keyword was not "END     "     */
#define TAVO_FIX_END_PAD       0x80 /* end filler not all zero            */

/* ------------------------------------------------------------------------
 * Constants
 * ------------------------------------------------------------------------ */

/* Error codes.  0 is success; every other code falls in one range:
 *     1 to 4     system: no memory, an I/O error, a NULL handle, a file
 *                too large for the platform's file positions;
 *     101        the file loads, but tavo_validate() found repairs needed;
 *     201 to 208 geometry: a sub-grid's bounds or cell increments;
 *     301 to 325 format and usage: header keywords and counts, the linking
 *                of sub-grids, the extent, the file type, a call that
 *                needs data the handle lacks, unreadable text lines, a
 *                number that text cannot hold, a GeoTIFF file in a
 *                library built without GeoTIFF support.
 * tavo_errmsg() gives the text of each code. */
#define TAVO_ERR_OK                  0
#define TAVO_ERR_NO_MEMORY           1
#define TAVO_ERR_IOERR               2
#define TAVO_ERR_NULL_HDR            3
/* A file (or buffer) longer than the largest long, LONG_MAX bytes: record
 * positions (TAVO_REC.offset) are longs, which on 32-bit targets such as
 * WebAssembly (wasm32) and 32-bit Linux hold at most 2 GiB - 1.  Never met
 * where a long has 64 bits. */
#define TAVO_ERR_FILE_TOO_LARGE      4
#define TAVO_ERR_FILE_NEEDS_FIXING   101
#define TAVO_ERR_LAT_MIN_GE_MAX      201
#define TAVO_ERR_LON_MIN_GE_MAX      202
#define TAVO_ERR_INV_LAT_MIN         203
#define TAVO_ERR_INV_LAT_MAX         204
#define TAVO_ERR_INV_LAT_INC         205
#define TAVO_ERR_INV_LON_INC         206
#define TAVO_ERR_INV_LON_MIN         207
#define TAVO_ERR_INV_LON_MAX         208
#define TAVO_ERR_INV_NUM_OREC        301
#define TAVO_ERR_INV_NUM_SREC        302
#define TAVO_ERR_INV_NUM_FILE        303
#define TAVO_ERR_INV_GS_TYPE         304
#define TAVO_ERR_INV_GS_COUNT        305
#define TAVO_ERR_INV_DELTA           306
#define TAVO_ERR_INV_PARENT_NAME     307
#define TAVO_ERR_PARENT_NOT_FOUND    308
#define TAVO_ERR_NO_TOP_LEVEL_PARENT 309
#define TAVO_ERR_PARENT_LOOP         310
#define TAVO_ERR_PARENT_OVERLAP      311
#define TAVO_ERR_SUBFILE_OVERLAP     312
#define TAVO_ERR_INV_EXTENT          313
#define TAVO_ERR_HDRS_NOT_READ       314
#define TAVO_ERR_UNKNOWN_FILE_TYPE   315
#define TAVO_ERR_FILE_NOT_BINARY     316
#define TAVO_ERR_FILE_NOT_ASCII      317
#define TAVO_ERR_NULL_PATHNAME       318
#define TAVO_ERR_ORIG_DATA_NOT_KEPT  319
#define TAVO_ERR_DATA_NOT_READ       320
#define TAVO_ERR_CANNOT_OPEN_FILE    321
#define TAVO_ERR_UNEXPECTED_EOF      322
#define TAVO_ERR_INVALID_LINE        323
#define TAVO_ERR_NOT_FINITE          324 /* a text file cannot hold NaN, inf */
#define TAVO_ERR_NO_GEOTIFF          325

/* File types, by extension (tavo_filetype). */
#define TAVO_FILE_TYPE_UNKNOWN 0
#define TAVO_FILE_TYPE_BIN     1 /* ".gsb", any letter case */
#define TAVO_FILE_TYPE_ASC     2 /* ".gsa", any letter case */
#define TAVO_FILE_TYPE_TIF     3 /* ".tif" or ".tiff", any letter case */

/* Where a point lies in the sub-grid that tavo_find_rec() returns. */
#define TAVO_STATUS_NOT_FOUND  0 /* no grid governs the point            */
#define TAVO_STATUS_INSIDE     1 /* inside; east and south edges included */
#define TAVO_STATUS_NORTH_EDGE 2 /* on the north edge                    */
#define TAVO_STATUS_WEST_EDGE  3 /* on the west edge                     */
#define TAVO_STATUS_NW_CORNER  4 /* on the north-west corner             */
#define TAVO_STATUS_NEAR \
  5                         /* less than one cell outside a
                                    top-level grid                       */
#define TAVO_STATUS_UNSET 6 /* internal start value; never reported */

/* Byte-order choices for tavo_write_file() (binary output). */
#define TAVO_ENDIAN_INPUT_FILE 0 /* that of the loaded file              */
#define TAVO_ENDIAN_BIG        1
#define TAVO_ENDIAN_LITTLE     2
#define TAVO_ENDIAN_NATIVE     3

/* Mode bits of tavo_dump(). */
#define TAVO_DUMP_HDRS_EXT 0x01 /* kept header images                    */
#define TAVO_DUMP_HDRS_INT 0x02 /* handle summary and records            */
#define TAVO_DUMP_SUMMARY \
  0x04                          /* suppress the handle summary and the
                                   per-record sections                   */
#define TAVO_DUMP_DATA     0x10 /* grid values held in memory            */
#define TAVO_DUMP_DATA_ACC 0x20 /* with 0x10: accuracies, not positions  */

/* Mode bit of tavo_list(). */
#define TAVO_LIST_SUMMARY 0x04 /* one line for the whole file            */

/* ------------------------------------------------------------------------
 * Loading and handles
 * ------------------------------------------------------------------------ */

/*
 * tavo_load_file -- load a grid file of any of the three forms.
 *
 *   tavofile   path; its extension picks the reader: ".gsb" binary, ".gsa"
 *              text, ".tif" or ".tiff" GeoTIFF, in any letter case.  At
 *              most 1023 characters.
 *   keep_orig  keep the header images and the accuracies.  Required for
 *              tavo_write_file(), and for the image sections of tavo_dump().
 *   read_data  read every grid value into memory and close the file.  When
 *              false, a binary or GeoTIFF file stays open and values are
 *              read from it on demand (slower, little memory); a text file
 *              has its values skipped, so its handle gives zero shifts.
 *   extent     NULL, or a window (degrees, longitude positive east) to clip
 *              a binary or GeoTIFF file to: sub-grids outside it are
 *              dropped, the others are cut down to the whole cells the
 *              window needs.  A window of zero width or height is ignored.
 *              Text files load whole.
 *   prc        receives 0 or an error code; may be NULL.
 *
 * Returns the handle, or NULL.  Codes stored in *prc:
 *   TAVO_ERR_NULL_PATHNAME (318), TAVO_ERR_UNKNOWN_FILE_TYPE (315) -- NULL;
 *   TAVO_ERR_CANNOT_OPEN_FILE (321; also for a path of 1024 characters or
 *   more), TAVO_ERR_NO_MEMORY (1), TAVO_ERR_FILE_TOO_LARGE (4; a file past
 *   2 GiB where a long has 32 bits) -- NULL;
 *   binary files: header, linking, clipping and data errors (1, 2, 301-305,
 *   307-310, 313) return the handle anyway, with its file closed, so that
 *   it can be inspected; text files: any error (1, 301-305, 307-310, 322,
 *   323) returns NULL; GeoTIFF files: as binary files, with the codes
 *   listed under "GeoTIFF grids" below; TAVO_ERR_NO_GEOTIFF (325) -- NULL,
 *   in a library built without GeoTIFF support.
 * Always test *prc, and release every non-NULL result with tavo_delete().
 *
 * Binary files: one whose end record is missing but whose values are all
 * there loads with code 0 and sets TAVO_FIX_END_MISSING in hdr->fixed, with
 * read_data true or false.  One too short to hold the values of every
 * sub-grid the load keeps (after clipping to extent) fails with
 * TAVO_ERR_IOERR in both modes: with read_data false this is judged from the
 * file's size, before any value is read.  A value that cannot be read later
 * (the file shrank or failed after loading) is never taken as 0.0: the
 * points that need it are left as given and not counted
 * (TAVO_OUTCOME_UNREADABLE, see tavo_transform_ex()).
 *
 * Text files: every header number and node value must be a decimal number
 * in full -- an optional sign, digits with at most one decimal point, and
 * an optional exponent (e or E, optional sign, digits).  Both '.' and ','
 * are read as the decimal point, whatever the locale.  A line holding
 * anything else ("1.0D-01", "1;0", "abc", "nan", "inf", "0x1p3", a value
 * beyond the range of a double, or a node value beyond that of a float)
 * fails with TAVO_ERR_INVALID_LINE, as a data line of other than 2 or 4
 * numbers does.  Integer values (NUM_OREC, NUM_SREC, NUM_FILE, GS_COUNT)
 * are read as atoi reads them ("11.0" is 11).  A data line of 5 or more
 * numbers reads its fourth value from the start of the fourth token and
 * ignores the rest; one of 2 numbers gives zero accuracies.
 *
 * GeoTIFF grids ("tif", "tiff"): a GeoTIFF horizontal offset grid (GDAL
 * metadata TYPE=HORIZONTAL_OFFSET, or no TYPE) of geographic coordinates,
 * in any layout libtiff decodes: strips or tiles, contiguous or separate
 * planes, any compression and predictor, either byte order, BigTIFF; 16-
 * and 32-bit integer samples (with SCALE and OFFSET) or 32- and 64-bit
 * floats.  It loads into the same handle and records as the binary file
 * that tavo_write_file() makes of it, bit for bit:
 *   - each image (IFD) of offsets is a sub-grid, in file order; reduced-
 *     resolution images and masks are skipped, and so are later images of
 *     another TYPE, and images whose samples are described (DESCRIPTION)
 *     with none described as latitude_offset or longitude_offset (an image
 *     of accuracies or other information beside the grid);
 *   - the latitude and longitude offsets are the samples that DESCRIPTION
 *     names latitude_offset and longitude_offset (samples 0 and 1 when none
 *     does); their UNITTYPE is arc-second (also when absent), degree or
 *     radian; positive_value=west turns the sign of the sample described as
 *     longitude_offset, and of no other; accuracies are the samples
 *     described as latitude_offset_accuracy and longitude_offset_accuracy,
 *     converted when their unit is an angle and kept as stored otherwise
 *     (metres, say); without them the accuracies are 0;
 *   - the values are held as the binary form holds them: in seconds (GS_TYPE
 *     "SECONDS "), or in degrees when both offsets are in degrees
 *     ("DEGREES "), longitude positive west; a file this library wrote keeps
 *     the GS_TYPE it was written from;
 *   - the tree: a file this library wrote links by the sub-file names it
 *     holds, as its source did; any other file is linked as PROJ links it:
 *     a sub-grid that names (grid_name, parent_grid_name) a parent that
 *     contains it hangs under it, one with a name but no parent is a top-
 *     level grid, any other goes under the finest grid so far that contains
 *     it, or is a top-level grid.  Sub-grids without a name are named
 *     "GRID1", "GRID2", ... by their image number;
 *   - the header images (keep_orig) are filled as far as the file says: a
 *     file this library wrote gives back every header field of its source
 *     (its NTV2_* metadata items); for any other file NUM_OREC and NUM_SREC
 *     are 11, NUM_FILE the number of sub-grids, VERSION "NTv2.0", SYSTEM_F
 *     "EPSGn" from the GeoKeys' geodetic CRS code (else its citation -- NAME
 *     of GDAL's "GCS Name = NAME|Datum = ...|" -- else "UNKNOWN"), SYSTEM_T
 *     "EPSGn" from the target_crs_epsg_code item (else "UNKNOWN"), MAJOR_F
 *     and MINOR_F the GeoKeys' ellipsoid axes, the semi-minor one computed
 *     from the inverse flattening when only that is given (else 0),
 *     MAJOR_T and MINOR_T 0, CREATED and UPDATED blank, each sub-grid's
 *     bounds and spacing from its tie point and pixel scale (pixel-is-point,
 *     or pixel-is-area when the GeoKeys say so or are silent), GS_COUNT its
 *     width times height.  A GeoTIFF file has no end record: hdr->fixed
 *     holds no end-record bits;
 *   - TAVO_REC.offset and the skips of a GeoTIFF record count positions in
 *     the node values decoded as 16-byte grid-shift records, record after
 *     record in image order, not bytes of the file; swap_data is 0 and
 *     pads_present 1.
 * With read_data false, opening reads the georeferencing and metadata only,
 * no value: each strip or tile is decoded, once, when a point first needs
 * one of its nodes (see TAVO_TIF_CACHE_MAX_BYTES).  A block that cannot be
 * decoded (a file damaged after loading) gives no values -- a point that
 * needs it is left as given -- and is tried again once the file has
 * changed (its size or change time), not at every point.
 * Codes for GeoTIFF files, beside 1 and 321: TAVO_ERR_FILE_NOT_BINARY (316)
 * not a readable TIFF file; TAVO_ERR_INV_GS_TYPE (304) not a geographic
 * grid of horizontal offsets a grid-shift file can hold (another TYPE, a
 * projected or geocentric CRS, an angular unit other than degrees, offsets
 * in another unit, fewer than two samples, samples of another type);
 * TAVO_ERR_INV_DELTA (306) an image without tie point or pixel scale, or no
 * north-up grid of positive spacing; TAVO_ERR_INV_GS_COUNT (305) an image
 * without nodes, or with more than a file of its size can hold at the best
 * ratio of its compression; TAVO_ERR_INV_NUM_FILE (303) no image of
 * offsets, or more than 10000; TAVO_ERR_INV_PARENT_NAME (307) a tree whose
 * names a grid-shift file cannot hold (a parent whose name, cut to 8
 * characters and letter case ignored, marks a top-level grid or is also
 * another sub-grid's); TAVO_ERR_IOERR (2) a damaged file (images after the
 * one that cannot be read, or a block of values that cannot be decoded).
 *
 * Thread rule: loading touches only the new handle; several files may be
 * loaded at once from different threads.
 */
TAVO_EXPORT TAVO_HDR *tavo_load_file(const char *tavofile, TAVO_BOOL keep_orig, TAVO_BOOL read_data,
                                     TAVO_EXTENT *extent, int *prc);

/*
 * tavo_load_buffer -- load a grid file from bytes in memory, through the
 * same readers as tavo_load_file(): no file is made or opened, and the
 * bytes are not copied.
 *
 *   data, size  the bytes of a whole ".gsb" or ".gsa" file.  data may be
 *               NULL only with size 0 (an empty file).
 *   filetype    TAVO_FILE_TYPE_BIN or TAVO_FILE_TYPE_ASC: bytes carry no
 *               extension to tell.
 *   keep_orig, read_data, extent, prc   as for tavo_load_file().
 *
 * Lifetime of the bytes: a binary file loaded with read_data false reads its
 * values from data on demand, so data must stay valid and unchanged until
 * tavo_delete() of the handle.  In every other case (read_data true, or a
 * text file) the handle holds no reference to data once the call returns,
 * and the caller may release the bytes at once.
 *
 * The handle's path is TAVO_BUFFER_PATH, "<buffer>": the reports
 * (tavo_list, tavo_validate, tavo_dump) name it where they name a file,
 * and a GeoTIFF file written from the handle says it was converted from
 * it.  Everything else -- records, values, error codes, repairs -- is what
 * tavo_load_file() gives for a file holding the same bytes.
 *
 * Returns the handle, or NULL, as tavo_load_file() does; the codes are its
 * own, with these for the arguments: TAVO_ERR_NULL_PATHNAME (318) for NULL
 * data with size > 0, TAVO_ERR_UNKNOWN_FILE_TYPE (315) for another
 * filetype, TAVO_ERR_FILE_TOO_LARGE (4) for size past LONG_MAX (2 GiB - 1
 * on 32-bit targets) -- all three NULL; TAVO_ERR_NO_MEMORY (1) when the
 * stream over the bytes cannot be made -- NULL.
 * Thread rule as for tavo_load_file(); on-demand reads of the handle are
 * serialised by its mutex, as for a file.
 */
#define TAVO_BUFFER_PATH "<buffer>"
TAVO_EXPORT TAVO_HDR *tavo_load_buffer(const void *data, size_t size, int filetype,
                                       TAVO_BOOL keep_orig, TAVO_BOOL read_data,
                                       TAVO_EXTENT *extent, int *prc);

/*
 * tavo_delete -- release a handle and everything it owns: the records and
 * their value arrays, the kept images, the open file and the mutex.
 * Accepts NULL (does nothing) and handles in any state a load returns.
 * Must not run while any other call on the same handle is in progress.
 */
TAVO_EXPORT void tavo_delete(TAVO_HDR *hdr);

/*
 * tavo_filetype -- classify a path by its extension: the text after its
 * last '.', compared without regard to case.
 * Returns TAVO_FILE_TYPE_BIN for "gsb", TAVO_FILE_TYPE_ASC for "gsa",
 * TAVO_FILE_TYPE_TIF for "tif" and "tiff" (also in a library built without
 * GeoTIFF support, whose loader then gives TAVO_ERR_NO_GEOTIFF), and
 * TAVO_FILE_TYPE_UNKNOWN otherwise (NULL or empty path, no dot, "x.gsb.bak",
 * "a.gsb/x").  Reads nothing from disk.
 */
TAVO_EXPORT int tavo_filetype(const char *tavofile);

/*
 * tavo_errmsg -- the text of an error code.
 *
 *   msg_buf  NULL, or a buffer of at least 23 bytes: the longest text
 *            ("Original data not kept", 22 characters) with its
 *            terminator; an unknown code takes at most 12 ("-2147483648"
 *            and its terminator).  The text is copied with its terminator.
 *
 * With msg_buf NULL, returns the library's constant text, or "?" for an
 * unknown code.  Otherwise copies the text into msg_buf (an unknown code is
 * written as its decimal number) and returns msg_buf.  Never fails.
 */
TAVO_EXPORT const char *tavo_errmsg(int err_num, char *msg_buf);

/* ------------------------------------------------------------------------
 * Transformation
 * ------------------------------------------------------------------------ */

/*
 * tavo_find_rec -- the sub-grid that governs a point.
 *
 *   lon, lat  the point in degrees, longitude positive east.
 *   pstatus   receives a TAVO_STATUS_* value; may be NULL.
 *
 * Searches the top-level grids in file order: the first grid that holds the
 * point inside (east and south edges count as inside) wins at once;
 * otherwise a grid on whose north edge, west edge or north-west corner the
 * point lies (in that order of preference, the earlier grid on a tie);
 * otherwise, of the top-level grids that the point lies less than one cell
 * increment outside of (TAVO_STATUS_NEAR), the one whose fade keeps the
 * largest share of its edge value there, tavo_near_weight(), and on
 * weights equal within (|a|+|b|)/2 + 1 times 2^-50 the later in file order
 * (bands equally far in a file's decimal bounds stay equal in binary).  So a point just outside one grid takes
 * that grid's edge value even where the bands of other grids overlap it.
 * A grid that holds the point, inside or on its edge, beats every near
 * grid.  From a found grid (other than a near one) the search descends
 * into its sub-grids, one generation at a time: a child that holds the
 * point inside is always taken; a child that has it on an edge or corner
 * is taken only when that status is no worse than the one taken before
 * it.  Coordinates
 * within (|a|+|b|)/2 + 1 times 2^-50 of a bound (about 9e-16 degrees near
 * zero, relative beyond) count as on it.
 *
 * A sub-grid whose node count (GS_COUNT, rec->num) differs from its rows
 * times columns cannot place its values on its nodes, so it governs no
 * point, for tavo_forward() and tavo_inverse() alike: the search passes
 * over it and over all its sub-grids, at the top level and in the descent,
 * as if they had been clipped away (a point inside such a child gets its
 * parent's value).  The file still loads, and tavo_validate(), tavo_dump()
 * and tavo_list() still show the sub-grid.
 *
 * Longitudes 360 degrees apart are the same place: when no grid holds the
 * point inside at lon itself, the search is made at lon - 360 and at
 * lon + 360 too, and the best status wins (inside, then the edges and the
 * corner, then near); on equal status lon as given is preferred, then
 * lon - 360.  So -190 finds a grid over 170 E, 260 one over 100 W, and a
 * grid whose longitudes run from 170 to 190 (or from -190 to -170) is
 * reached from either side of the antimeridian.  Only one turn either way
 * is tried.
 *
 * Returns a pointer into the handle's records (owned by the handle), or
 * NULL with status TAVO_STATUS_NOT_FOUND when no grid governs the point,
 * when hdr is NULL, or when lon or lat is not finite.
 * Only reads the handle: safe to call from many threads at once.
 */
TAVO_EXPORT const TAVO_REC *tavo_find_rec(const TAVO_HDR *hdr, double lon, double lat,
                                          int *pstatus);

/*
 * tavo_near_weight -- the share of a grid's edge value that the fade keeps
 * at a point of the band just outside it (see tavo_forward): the weight by
 * which tavo_find_rec() chooses among near grids, given here so that a
 * caller combining several files ranks their near grids the same way.
 *
 *   rec       a grid; lon, lat  the point, degrees, longitude positive east.
 *
 * Returns (1 - dx) * (1 - dy), where dx is the point's distance outside the
 * grid's longitudes in its own cells, (rec->lon_min - lon) / rec->lon_inc
 * west of it, (lon - rec->lon_max) / rec->lon_inc east of it and 0 within
 * them, and dy likewise for the latitudes with lat_min, lat_max and
 * lat_inc.  Each factor 1 - dx, 1 - dy is held within 0 to 1 (one that is
 * not a number counts as 0).  So 1 on the grid, 0.75 a quarter cell beside
 * it, 0.5625 a quarter cell off both edges of a corner, 0 a whole cell out.
 * Plain comparisons and doubles, each step rounded in the order written.
 * Inline (C99 and C++; not declared for C89): reads rec only.
 */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
static inline double tavo_near_weight(const TAVO_REC *rec, double lon, double lat) {
  double dx = 0.0, dy = 0.0, wx, wy;
  if (lon < rec->lon_min) dx = (rec->lon_min - lon) / rec->lon_inc;
  else if (lon > rec->lon_max) dx = (lon - rec->lon_max) / rec->lon_inc;
  if (lat < rec->lat_min) dy = (rec->lat_min - lat) / rec->lat_inc;
  else if (lat > rec->lat_max) dy = (lat - rec->lat_max) / rec->lat_inc;
  wx = 1.0 - dx;
  wy = 1.0 - dy;
  if (!(wx > 0.0)) wx = 0.0;
  else if (wx > 1.0) wx = 1.0;
  if (!(wy > 0.0)) wy = 0.0;
  else if (wy > 1.0) wy = 1.0;
  return wx * wy;
}
#endif

/*
 * tavo_forward -- carry points from the file's source datum to its target
 * datum, in place.
 *
 *   deg_factor  factor from the caller's unit to degrees (1.0 for degrees,
 *               180/pi for radians); 0 or less means 1.0.
 *   n, coord    the points: coord[i][0] longitude (positive east),
 *               coord[i][1] latitude.
 *
 * Each point is shifted by the value interpolated bilinearly from the four
 * nodes around it in the governing sub-grid (see tavo_find_rec).  A point
 * found 360 degrees away (-190 in a grid over 170 E) takes the shift of the
 * place found, added to its longitude as given: the caller's branch is
 * kept (-190 comes back near -190, not near 170; PROJ and pyproj may give
 * the same place on the other branch).  Behaviour at the edges, which
 * callers may rely on:
 *   - on a grid's north or west edge (or its north-west corner), the shift
 *     comes from the nodes on that edge alone;
 *   - within one cell increment outside a top-level grid, the shift fades
 *     linearly from its value on the grid's edge to zero one cell out
 *     (a quarter cell east of the grid gives 0.75 of the edge value); where
 *     the bands of several grids overlap, the grid whose fade keeps the
 *     most of its edge value wins (tavo_find_rec), so the shift just
 *     outside a grid's edge is that grid's edge value;
 *     tavo_transform_ex() with TAVO_TRANSFORM_NO_FADE leaves such points
 *     as given instead;
 *   - farther out, and for NaN or infinite coordinates, the point is left
 *     unchanged and not counted;
 *   - a grid of a single row or column gives no shift in the band outside
 *     it (the point is still counted);
 *   - a sub-grid whose node count differs from its rows times columns
 *     moves no point, nor do its sub-grids: the point takes the shift of
 *     the grid that governs it without them (see tavo_find_rec), or none;
 *   - a point beyond the last whole cell of a grid whose bounds are off its
 *     own lattice takes the values of the last node row or column.
 * On a handle reading on demand, a point any of whose needed values cannot
 * be read from the file (a short read or an I/O error: the file shrank or
 * failed after loading) is left as given and not counted, in both
 * directions; a later call reads the file again.  A handle whose values
 * were neither read nor kept in the file (a text file loaded with
 * read_data false) has none to read: it gives zero shifts, and its points
 * count as transformed.
 *
 * Points inside a grid whose values are in memory (a lone grid, or any
 * grid of a file of many grids or of nested ones) go two at a time through
 * AVX2, or one per vector through SSE2, where the processor has them
 * (chosen at run time); so do the points inside a lone grid read on demand
 * whose blocks are already in the handle's cache, their nodes read from it
 * where the file's bytes lie (the inverse does so once every block of the
 * grid is read).  The result is the same to the bit on every processor
 * and either way the values are held.  Nothing is allocated.
 *
 * Returns the number of points changed; 0 for a NULL handle or array or
 * n <= 0.  Reads the handle only: many threads may transform different
 * arrays with one handle at the same time, and in memory they take no lock.
 */
TAVO_EXPORT int tavo_forward(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord);

/*
 * tavo_inverse -- carry points from the target datum back to the source
 * datum, in place, by fixed-point iteration of the forward shift (at most
 * 50 corrections, stopping when the forward image of the estimate is within
 * 2^-50 degrees of the given point).  Arguments as for tavo_forward().
 *
 * A point is written back and counted only when the iteration solved it:
 * the forward image of the result lies within 1e-9 degrees of the given
 * point in both coordinates (after the 50th correction that image is
 * computed once more and tested).  A point is left exactly as given and not
 * counted when no grid governs it, when an estimate leaves every grid, when
 * it has not converged after 50 corrections, or when it converges at once
 * (its shift is at most 2^-50 degrees in each component).
 * tavo_transform_ex() tells these cases apart.
 *
 * The iteration runs on the branch of the given longitude, so a point given
 * as -185 in a grid over 175 E comes back near -185.  PROJ (and pyproj) may
 * return the same place on the other branch (near 175).
 *
 * Near the edges: the inverse of a point inside a grid close to its east or
 * north edge may converge to a point in the one-cell band outside the grid,
 * where the forward shift fades to zero (see tavo_forward).  That result is
 * returned: its forward image is the given point, so the round trip is
 * exact.  Software that treats the band as not covered fails such points
 * or gives another result, differing by up to a few 1e-5 degrees on
 * agency grids.
 * Returns the number of points changed.  Thread rule as for tavo_forward().
 */
TAVO_EXPORT int tavo_inverse(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord);

/*
 * tavo_transform -- tavo_inverse() when direction is 0, tavo_forward() for
 * any other value; returns that function's result.
 */
TAVO_EXPORT int tavo_transform(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord,
                               int direction);

/* Flags of tavo_transform_ex().
 *   TAVO_TRANSFORM_NO_FADE  no fade band: a point outside every grid stays
 *                           as given. */
#define TAVO_TRANSFORM_NO_FADE 0x01u

/* What became of one point, as tavo_transform_ex() reports it:
 *   OUTSIDE        no grid governs it (or only a fade band, with
 *                  TAVO_TRANSFORM_NO_FADE): left as given;
 *   INSIDE         transformed inside a grid, or on its edge;
 *   FADED          transformed with the faded shift of the band outside a
 *                  top-level grid;
 *   NOT_CONVERGED  inverse only: not solved within 50 corrections, or an
 *                  estimate left every grid: left as given;
 *   UNREADABLE     a value it needs could not be read from the file: left
 *                  as given. */
#define TAVO_OUTCOME_OUTSIDE       0
#define TAVO_OUTCOME_INSIDE        1
#define TAVO_OUTCOME_FADED         2
#define TAVO_OUTCOME_NOT_CONVERGED 3
#define TAVO_OUTCOME_UNREADABLE    4

/*
 * tavo_transform_ex -- tavo_transform() with flags and a report per point.
 *
 *   direction  0 the inverse, any other value the forward.
 *   flags      0, or TAVO_TRANSFORM_NO_FADE: in both directions the band
 *              one cell wide outside each top-level grid governs nothing,
 *              so points there stay as given (as PROJ treats them).  In
 *              the inverse, an estimate that enters the band then counts
 *              as leaving every grid.  Other bits are ignored.
 *   outcome    NULL, or an array of n bytes owned by the caller: entry i
 *              receives the TAVO_OUTCOME_* value of point i.  Left
 *              untouched when the call returns 0 for a bad argument.
 *
 * A point was transformed (and written back) exactly when its outcome is
 * TAVO_OUTCOME_INSIDE or TAVO_OUTCOME_FADED, with one exception: an
 * inverse point that converges at once (its shift is at most 2^-50
 * degrees) stays unchanged and is not counted, while its outcome says that
 * it was solved.  The forward gives INSIDE or FADED for each governed
 * point and never NOT_CONVERGED; for the inverse, INSIDE or FADED is the
 * status where the solution lies.
 *
 * Returns the number of points changed, by the rules of tavo_forward() and
 * tavo_inverse(); 0 for a NULL handle or array or n <= 0.  Thread rule as
 * for tavo_forward(); the outcome array, like coord, must not be shared
 * between concurrent calls.
 */
TAVO_EXPORT int tavo_transform_ex(const TAVO_HDR *hdr, double deg_factor, int n, TAVO_COORD *coord,
                                  int direction, unsigned int flags, unsigned char *outcome);

/* The values of the grid at one point, as tavo_values() gives them.
 * Shifts and accuracies: longitude positive EAST, latitude positive north.
 * In the fade band outside a top-level grid the shift fades, and the
 * accuracies are those of the nearest point on the grid's edge (see
 * tavo_values).  A field that has no value is NaN. */
typedef struct tavo_values {
  /* The governing sub-grid (owned by the handle), or NULL when no grid
   * governs the point; the point's TAVO_STATUS_* in it; and the
   * TAVO_OUTCOME_OUTSIDE, _INSIDE, _FADED or _UNREADABLE that
   * tavo_forward() meets there. */
  const TAVO_REC *rec;
  int status;
  int outcome;
  /* The accuracies below are the grid's own; false: they are NaN. */
  TAVO_BOOL has_accuracy;
  /* The shift in degrees: the forward's moved point minus the point. */
  double dlon, dlat;
  /* The same in seconds of arc, and in metres east and north. */
  double lon_shift, lat_shift;
  double east, north;
  /* The accuracies in seconds of arc, and in metres east and north. */
  double lon_accuracy, lat_accuracy;
  double east_accuracy, north_accuracy;
} TAVO_VALUES;

/*
 * tavo_values -- the values of the grid at each point: the shift that
 * tavo_forward() applies there, the accuracies interpolated at the same
 * place, the governing sub-grid and the point's status in it.
 *
 *   deg_factor  factor from the caller's unit to degrees, as for
 *               tavo_forward() (0 or less means 1.0).
 *   n, coord    the points (longitude positive east, latitude); only read.
 *   values      an array of n TAVO_VALUES owned by the caller: entry i
 *               receives the values at point i.
 *
 * Each point goes through the forward's own search and interpolation, so
 * rec, status and outcome are those of tavo_transform_ex() forward without
 * flags, and (point + dlon, point + dlat) is, bit for bit, the point that
 * tavo_forward() gives (in degrees; dlon = that longitude minus the point's,
 * the shift as a double at the point's own precision).  lon_shift and
 * lat_shift are dlon and dlat times 3600.  east and north are the shift as
 * metres on the source datum's ellipsoid at the point's latitude, east =
 * dlon * N * cos(lat), north = dlat * M (radians; N the prime vertical and
 * M the meridian radius of curvature): the ellipsoid of the file's MAJOR_F
 * and MINOR_F (semi-axes in metres, kept with keep_orig) when both are
 * finite with 6e6 < MAJOR_F < 7e6 and 6e6 < MINOR_F <= MAJOR_F, and
 * GRS80's (6378137, 6356752.314140356) otherwise -- a handle loaded
 * without keep_orig, or a file whose numbers make no ellipsoid.
 *
 * The accuracies are interpolated from the nodes' accuracy values exactly
 * as the shift is from their shifts: the same cell, the same edge rules and
 * the same arithmetic; in metres they are converted as the shift is (at the
 * point's latitude).  In the fade band outside a top-level grid (status
 * TAVO_STATUS_NEAR, outcome FADED) they do not fade: an accuracy fading
 * to zero would claim a perfect fit where the grid has none.  There they
 * are the accuracies of the nearest point of the grid -- the point clamped
 * onto the grid's rectangle [lon_min, lon_max] x [lat_min, lat_max] --
 * interpolated there with the status that point has in that grid (inside,
 * the north edge, the west edge or the north-west corner).  So a quarter
 * cell east of a grid gives the accuracies on its east edge at the same
 * latitude, and a point off a corner those of the corner node.
 * has_accuracy is false, and the four accuracy fields NaN,
 * where the handle has no accuracy values: a GeoTIFF file without accuracy
 * samples (whose records hold accuracies of 0), a handle loaded with
 * read_data true and keep_orig false (the accuracies were not kept), a
 * text file loaded without its values, or a value that could not be read
 * from the file.  Read on demand, they come from the file.  (A text file
 * whose data lines hold two numbers reads accuracies of 0, which are
 * reported as 0.)
 *
 * A point that no grid governs (outcome OUTSIDE; rec NULL, status
 * TAVO_STATUS_NOT_FOUND), whose coordinates are not finite, or whose shift
 * could not be read from the file (outcome UNREADABLE) has every numeric
 * field NaN and has_accuracy false.
 *
 * Returns the number of points with a shift (outcome INSIDE or FADED); 0,
 * with values untouched, for a NULL handle or array or n <= 0.  Reads the
 * handle only: thread rule as for tavo_forward().
 */
TAVO_EXPORT int tavo_values(const TAVO_HDR *hdr, double deg_factor, int n, const TAVO_COORD *coord,
                            TAVO_VALUES *values);

/* ------------------------------------------------------------------------
 * Writing
 * ------------------------------------------------------------------------ */

/*
 * tavo_write_file -- write a loaded grid as a binary (".gsb"), text (".gsa")
 * or GeoTIFF (".tif", ".tiff") file, by the extension of path.  Converts
 * between any two of the three forms.
 *
 *   byte_order  binary output: TAVO_ENDIAN_INPUT_FILE (that of the loaded
 *               file; host order for a text or GeoTIFF input),
 *               TAVO_ENDIAN_BIG, TAVO_ENDIAN_LITTLE or TAVO_ENDIAN_NATIVE;
 *               other values act as TAVO_ENDIAN_INPUT_FILE.  GeoTIFF
 *               output: TAVO_ENDIAN_BIG a big-endian TIFF file,
 *               TAVO_ENDIAN_NATIVE the host's order, any other value a
 *               little-endian one (the order of published grids).
 *
 * The handle must have been loaded with keep_orig and read_data.  The kept
 * header images are repaired in place first (standard keywords, clean
 * texts).  Records are written in tree order: each grid followed by its
 * sub-grids, depth first; sub-grids clipped away by an extent are left out.
 * Binary output always has the integer pads.  Text output writes '.' as the
 * decimal point whatever the locale, so that a file written in one locale
 * reads back bit for bit in any other.  Each header number of a text file
 * (MAJOR_F ... MINOR_T, S_LAT ... LONG_INC) is written with the fewest
 * digits that read back as the same double: the short form of the reports
 * (at most 16 significant digits, 15 when the 14th and 15th are 00 or 99)
 * when it does, else 16 digits, else 17 -- so 3012.4999999999995 is not
 * written as 3012.5, and a binary -> text -> binary round trip gives the
 * same bytes.  Node values are floats, and the short form brings each back.
 * A text file can hold only finite numbers: a handle with a NaN or an
 * infinity in a header number, or in a node value of an active sub-grid,
 * is refused for text output with TAVO_ERR_NOT_FINITE (324); it can still
 * be written as binary.
 *
 * GeoTIFF output: one image per sub-grid, in tree order, with the samples
 * latitude_offset and longitude_offset (positive east) in arc-seconds as
 * 32-bit floats -- in degrees for a grid in degrees, and as 64-bit floats
 * for one in minutes, so that no value changes -- and the two accuracies
 * as two more samples (their UNITTYPE the shifts' unit) when any accuracy
 * is not zero; separate planes, DEFLATE with the floating-point predictor,
 * 256 x 256 tiles for images larger than that, one strip otherwise,
 * BigTIFF beyond 4 GB.  Tie point and pixel scale at the nodes (pixel-is-
 * point), GeoKeys of a geographic CRS of its own named after SYSTEM_F on
 * the source ellipsoid of the header, and GDAL metadata: TYPE
 * HORIZONTAL_OFFSET, each sample's DESCRIPTION and UNITTYPE,
 * positive_value, grid_name, parent_grid_name, number_of_nested_grids, and
 * NTV2_* items holding every header field the layout has no place for.
 * Loading it back gives the same records, values and header images, so a
 * binary file written from it is the one written from the source.  Every
 * form holds the values of every other (a text or GeoTIFF grid's values
 * are floats, as the binary form's); what GeoTIFF grids of other writers
 * hold beyond floats (64-bit samples, say) is rounded to float on loading.
 * A record that is no whole lattice (GS_COUNT other than rows x columns, or
 * a spacing that is not a positive number) cannot be an image:
 * TAVO_ERR_INV_GS_COUNT (305), with a partial file left.  In a library
 * built without GeoTIFF support: TAVO_ERR_NO_GEOTIFF (325), no file made.
 *
 * Returns 0, or: TAVO_ERR_NULL_HDR (3), TAVO_ERR_NULL_PATHNAME (318),
 * TAVO_ERR_HDRS_NOT_READ (314), TAVO_ERR_ORIG_DATA_NOT_KEPT (319),
 * TAVO_ERR_DATA_NOT_READ (320, also when any active sub-grid lacks values),
 * TAVO_ERR_UNKNOWN_FILE_TYPE (315), TAVO_ERR_NOT_FINITE (324, text output
 * only) -- in all these cases no file is created;
 * TAVO_ERR_CANNOT_OPEN_FILE (321, also for a path of 1024 characters or
 * more), TAVO_ERR_IOERR (2; the file stays as far as it was written),
 * and for GeoTIFF output 305 and 325 as above.
 * Must not overlap any other call on the same handle.
 */
TAVO_EXPORT int tavo_write_file(TAVO_HDR *hdr, const char *path, int byte_order);

/* ------------------------------------------------------------------------
 * Validation and reports
 * ------------------------------------------------------------------------ */

/*
 * tavo_validate -- examine a loaded file and report what is wrong with it.
 *
 *   fp  report stream, or NULL for none.  A report starts with a line
 *       holding the file's path and indents its items by two blanks and
 *       their values by four.  It ends with a blank line, except when a
 *       record fails its own geometry checks: the run then stops after the
 *       record checks.  Nothing is printed for a clean file.
 *
 * Checks the kept header images (wrong keywords and unprintable texts are
 * repaired in place), each record's geometry, overlaps of top-level grids
 * and of sibling sub-grids, the alignment of each sub-grid with its parent,
 * and lists the repairs made while loading (hdr->fixed).  On a GeoTIFF
 * handle the header checks and the end-record repairs do not apply and
 * find nothing: its header images are made from the file's metadata with
 * standard keywords, and it has no end record; its names are checked as
 * any file's, and the geometry checks apply as they stand.
 *
 * Returns 0 when nothing was found; TAVO_ERR_FILE_NEEDS_FIXING (101) when
 * only repairs were needed (a repaired header field counts only when a
 * stream is given); otherwise the code of the last failing check.  The
 * record checks come first and, when one fails, end the run: 201, 202, 205,
 * 206, 305, 306.  Then overlaps of top-level grids (311) and, for each
 * direct sub-grid of a top-level grid, its alignment with its parent (203 to
 * 208) and its overlaps with later siblings (312).
 * TAVO_ERR_NULL_HDR (3) for a NULL handle, with nothing printed.
 * Must not overlap any other call on the same handle.
 */
TAVO_EXPORT int tavo_validate(TAVO_HDR *hdr, FILE *fp);

/*
 * Findings -- what tavo_validate() found, one plain struct per item of its
 * report, for callers that act on the results rather than read the text.
 * The report is printed from these same structs: for each finding, in
 * order, the line "  " line "\n", then for each value "    %-12s= %s\n"
 * with its label and text; before the first, the path line "%s:\n"; after
 * the last, a blank line unless a record failed its own geometry checks.
 */
#define TAVO_FINDING_REPAIR     1 /* code 101: mended, or mended while loading */
#define TAVO_FINDING_FAULT      2 /* a fault in the geometry, counts or tree  */
#define TAVO_FINDING_MAX_VALUES 6

typedef struct tavo_finding_value {
  char label[16]; /* "LAT_MIN", "num cells", ..., NUL-terminated          */
  char text[32];  /* the value as the report prints it, NUL-terminated    */
} TAVO_FINDING_VALUE;

typedef struct tavo_finding {
  int code;           /* the check's code: 101 for a repair, else 201-312 */
  int severity;       /* TAVO_FINDING_REPAIR or TAVO_FINDING_FAULT        */
  int rec;            /* sub-file (record) number; -1: the overview, or a
                         repair made while loading                        */
  int other;          /* the parent (alignment checks) or the later grid
                         (overlaps); -1 otherwise                         */
  int fix;            /* a repair made while loading: its TAVO_FIX_* bit;
                         0 otherwise                                      */
  TAVO_BOOL repaired; /* a header field this run mended in the kept image:
                         field, keyword, before and after say which       */
  TAVO_BOOL keyword;  /* repaired: the field's keyword (true), or its text
                         value (false)                                    */
  char field[12];     /* repaired: the field's keyword without its blanks,
                         as tavo.h lists it ("GS_TYPE"); "" otherwise      */
  char before[8];     /* repaired: the field's 8 bytes as found ...       */
  char after[8];      /* ... and as they now are in the image             */
  char line[128];     /* the report's item line without its indent and
                         newline: "record   1: LAT_MIN >= LAT_MAX"         */
  int num_values;     /* value lines under it, 0 to TAVO_FINDING_MAX_VALUES */
  TAVO_FINDING_VALUE values[TAVO_FINDING_MAX_VALUES];
} TAVO_FINDING;

/*
 * tavo_validate_ex -- tavo_validate(hdr, fp) that also hands back its
 * findings.
 *
 *   fp         report stream, or NULL for none, as for tavo_validate().
 *   pfindings  NULL, or receives an array of the findings in report order
 *              (NULL when there are none), which the caller owns and
 *              releases with tavo_free_findings().
 *   pcount     NULL, or receives the number of findings in *pfindings (0
 *              when pfindings is NULL).
 *
 * Returns tavo_validate()'s code; with pfindings given, a repaired header
 * field counts (101) as it does with a stream.  TAVO_ERR_NO_MEMORY (1)
 * when the array could not be made: *pfindings is then NULL and *pcount 0,
 * while the report on fp and the repairs in place are complete.
 * TAVO_ERR_NULL_HDR (3) for a NULL handle.  The thread rules are
 * tavo_validate()'s.
 *
 * tavo_free_findings -- releases an array tavo_validate_ex() returned;
 *   accepts NULL.
 */
TAVO_EXPORT int tavo_validate_ex(TAVO_HDR *hdr, FILE *fp, TAVO_FINDING **pfindings, int *pcount);
TAVO_EXPORT void tavo_free_findings(TAVO_FINDING *findings);

/*
 * tavo_dump -- print a loaded file in readable form.
 *
 *   mode  a set of TAVO_DUMP_* bits: TAVO_DUMP_HDRS_EXT the kept header
 *         images (overview, then each active sub-file); TAVO_DUMP_HDRS_INT
 *         the handle summary and each active record (in degrees, longitude
 *         positive east), each under a banner line that TAVO_DUMP_HDRS_EXT
 *         drops; TAVO_DUMP_SUMMARY suppresses the handle summary and the
 *         per-record sections, leaving the overview image and the values;
 *         TAVO_DUMP_DATA the grid values held in memory, one block per row;
 *         with TAVO_DUMP_DATA_ACC accuracies instead of node positions, for
 *         records that hold them.  Mode 0 prints nothing.  A record holding
 *         fewer values than its rows times columns prints the values it has
 *         and a line saying how many are missing.
 *
 * Does nothing when hdr or fp is NULL.  Only reads the handle.
 */
TAVO_EXPORT void tavo_dump(const TAVO_HDR *hdr, FILE *fp, int mode);

/*
 * tavo_list -- the file's path, one line per active sub-grid (number in the
 * file, name, parent's number, extent in degrees, increments, rows and
 * columns), a total line with the file's extent when it has more than one
 * sub-grid, and an empty line; or, with mode TAVO_LIST_SUMMARY, one line for
 * the whole file (path, number of sub-grids, extent), so that listings of
 * many files line up under one heading.
 *
 *   do_hdr_line  print the column headings first.
 *
 * Does nothing when hdr or fp is NULL.  Only reads the handle.
 */
TAVO_EXPORT void tavo_list(const TAVO_HDR *hdr, FILE *fp, int mode, TAVO_BOOL do_hdr_line);

/*
 * Reports into strings -- tavo_validate(), tavo_dump() and tavo_list()
 * written into a text that the library allocates, for callers without a
 * FILE * (bindings to other languages, WebAssembly).  Each returns the
 * report's whole text, NUL-terminated (the empty string when the report
 * prints nothing), which the caller owns and releases with tavo_free_str();
 * or NULL when memory ran out, with nothing left to release.  Arguments and
 * thread rules are those of the function each one runs.
 *
 * tavo_validate_str -- *prc (may be NULL) receives tavo_validate()'s code,
 *   or TAVO_ERR_NO_MEMORY (1) with a NULL result.  Repairs of the kept
 *   header images count as with a stream given; they are made in place
 *   even when the text is then lost to a shortage of memory.
 * tavo_dump_str -- tavo_dump(hdr, stream, mode).
 * tavo_list_str -- tavo_list(hdr, stream, mode, do_hdr_line).
 * tavo_free_str -- releases a text these functions returned; accepts NULL.
 */
TAVO_EXPORT char *tavo_validate_str(TAVO_HDR *hdr, int *prc);
TAVO_EXPORT char *tavo_dump_str(const TAVO_HDR *hdr, int mode);
TAVO_EXPORT char *tavo_list_str(const TAVO_HDR *hdr, int mode, TAVO_BOOL do_hdr_line);
TAVO_EXPORT void tavo_free_str(char *str);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_H */
