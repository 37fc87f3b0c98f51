/*
 * tavo_test_internal.h -- the tests' way into the library's internals.
 *
 * A test reaches the library through include/tavo.h or through this header,
 * which brings in the folders' headers (base/base.h, check/check.h, and
 * forms/, model/ and search/ with what the files of each share among
 * themselves) and declares the internal functions that only the tests call
 * from outside the file that defines them.  The headers of the vector
 * kernel (search/kernel.h, with search/cell.h) and of the GeoTIFF form
 * (forms/tif_internal.h) are included by the tests of those parts
 * themselves.  The tests link the static library, so none of these is
 * exported from the shared one (tests/check_exports.cmake checks that only
 * the public functions are).
 *
 * The library's own files use the functions below only within their
 * defining file, which includes this header so that each definition has the
 * declaration (and C linkage) the tests see.  Each block names the source
 * file that defines it.
 */
#ifndef TAVO_TEST_INTERNAL_H
#define TAVO_TEST_INTERNAL_H

#include "base/base.h"
#include "check/check.h"
#include "forms/forms_internal.h"
#include "model/model_internal.h"
#include "search/search_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * utils.cpp
 * ------------------------------------------------------------------------ */

/* 1 while a thread holds the mutex, else 0. */
int tavo_mutex_count(void *mp);

/* ------------------------------------------------------------------------
 * handle.cpp
 * ------------------------------------------------------------------------ */

/* The error table, in code order, ended by a row of code -1 and no text. */
extern const TAVO_ERRS tavo_errlist[];

/* ------------------------------------------------------------------------
 * interp.cpp
 * ------------------------------------------------------------------------ */

/* Node (icol, irow), component coord_type, from the record's array, from
 * the file (through the cache), or from whichever holds it; 0.0 where none
 * does. */
double tavo_get_shift_from_data(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow,
                                int coord_type);
double tavo_get_shift_from_file(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow,
                                int coord_type);
double tavo_get_shift(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow, int coord_type);
/* One component of the shift across the cell at (icol, irow), in degrees,
 * the longitude positive west as stored: the gather, edge copies, fade and
 * kernel of tavo_calculate_shifts, for given indices and fractions. */
double tavo_calculate_one_shift(const TAVO_HDR *hdr, const TAVO_REC *rec, int status, int icol,
                                int irow, int move_shifts_horz, int move_shifts_vert,
                                double x_cellfrac, double y_cellfrac, int coord_type);

/* ------------------------------------------------------------------------
 * tif_blocks.cpp (tif_off.cpp without GeoTIFF support)
 * ------------------------------------------------------------------------ */

/* The strips or tiles a GeoTIFF handle read on demand has decoded so far;
 * 0 for any other handle. */
int64_t tavo_tif_decoded_blocks(const TAVO_HDR *hdr);

/* tif_read.cpp: tavo_load_file_tif with a cache of cache_bytes in place of
 * TAVO_TIF_CACHE_MAX_BYTES (tif_off.cpp: TAVO_ERR_NO_GEOTIFF). */
TAVO_HDR *tavo_load_file_tif_cached(const char *tavofile, TAVO_BOOL keep_orig, TAVO_BOOL read_data,
                                    TAVO_EXTENT *extent, int64_t cache_bytes, int *prc);

/* ------------------------------------------------------------------------
 * text.cpp
 * ------------------------------------------------------------------------ */

/* The text of str without leading and trailing whitespace (str is
 * terminated in place after its last non-blank). */
char *tavo_strip(char *str);
/* Copies at most n - 1 characters of str into buf and terminates it;
 * returns the number copied. */
int tavo_strncpy(char *buf, const char *str, int n);
/* Cuts line into at most maxtoks tokens (1..64; others mean 64), delimited
 * by whitespace when delims is empty, else by its first character; returns
 * the number of tokens. */
int tavo_str_tokenize(TAVO_TOKEN *ptoks, const char *line, const char *delims, int maxtoks);
/* The next line of fp that holds more than a comment, trimmed, inside buf;
 * NULL at end of file. */
char *tavo_read_line(FILE *fp, char *buf, size_t buflen);
/* The leading number of s with '.' as its decimal point in any locale (s is
 * changed in place); 0.0 when there is none.  The lenient reading: the
 * loaders use tavo_parse_decimal. */
double tavo_atod(char *s);

/* ------------------------------------------------------------------------
 * clip.cpp
 * ------------------------------------------------------------------------ */

/* True when extent is NULL or of zero width or height. */
TAVO_BOOL tavo_extent_is_empty(const TAVO_EXTENT *extent);
/* Makes rec and its subtree inactive; returns nrecs less the records it
 * changed. */
int tavo_inactivate(TAVO_HDR *hdr, TAVO_REC *rec, int nrecs);

/* ------------------------------------------------------------------------
 * gsa_write.cpp
 * ------------------------------------------------------------------------ */

/* Writes the handle to path as text, whatever its extension, without the
 * checks of tavo_write_file and tavo_write_file_text (tavo_write_file_bin
 * in forms/forms_internal.h is the binary writer, which has none of its
 * own). */
int tavo_write_file_asc(TAVO_HDR *hdr, const char *path);

/* ------------------------------------------------------------------------
 * repair.cpp
 * ------------------------------------------------------------------------ */

/* The 8 bytes of str as a terminated string with unprintable bytes shown
 * as '.'; buf holds at least 9 bytes. */
char *tavo_printable(char *buf, const char *str);
/* Checks one 8-byte field of the overview image: against the keyword name,
 * or with name NULL for unprintable bytes.  A bad field is repaired in
 * place and, with a stream, reported; returns the running code rc, or 101
 * for a reported repair while rc is 0. */
int tavo_validate_ov_field(TAVO_HDR *hdr, FILE *fp, char *str, const char *name, int rc);
/* The same for a field of sub-file n. */
int tavo_validate_sf_field(TAVO_HDR *hdr, FILE *fp, int n, char *str, const char *name, int rc);

/* ------------------------------------------------------------------------
 * validate.cpp
 * ------------------------------------------------------------------------ */

/* True when the two records' areas overlap by more than an edge. */
TAVO_BOOL tavo_overlap(const TAVO_REC *r1, const TAVO_REC *r2);
/* Checks the alignment of sub-grid sub with its parent par; returns the
 * running code rc or the code of the last failing check. */
int tavo_validate_subfile(TAVO_HDR *hdr, const TAVO_REC *par, const TAVO_REC *sub, FILE *fp,
                          int rc);

/* ------------------------------------------------------------------------
 * dump.cpp
 * ------------------------------------------------------------------------ */

/* The sections of tavo_dump: the handle summary, sub-file image n, record
 * n and the grid values of record n. */
void tavo_dump_hdr(const TAVO_HDR *hdr, FILE *fp, int mode);
void tavo_dump_sf(const TAVO_HDR *hdr, FILE *fp, int n, int mode);
void tavo_dump_rec(const TAVO_HDR *hdr, FILE *fp, int n, int mode);
void tavo_dump_data(const TAVO_HDR *hdr, FILE *fp, int n, int mode);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_TEST_INTERNAL_H */
