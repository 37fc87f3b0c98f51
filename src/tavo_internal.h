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
 * utils.cpp -- memory and the recursive mutex
 * ------------------------------------------------------------------------ */

void *tavo_memalloc(size_t n);
void tavo_memdealloc(void *p);

void *tavo_mutex_create(void);
void tavo_mutex_enter(void *mp);
void tavo_mutex_leave(void *mp);
void tavo_mutex_delete(void *mp);
/* Recursion depth of the current holder (for tests). */
int tavo_mutex_count(void *mp);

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
 * the handle is returned with its file closed. */
TAVO_HDR *tavo_load_file_bin(const char *tavofile, TAVO_BOOL keep_orig, TAVO_BOOL read_data,
                             TAVO_EXTENT *extent, int *prc);
/* Loads a text file (extent not used); on any error returns NULL. */
TAVO_HDR *tavo_load_file_asc(const char *tavofile, TAVO_BOOL keep_orig, TAVO_BOOL read_data,
                             TAVO_EXTENT *extent, int *prc);

/* ------------------------------------------------------------------------
 * clip.cpp -- extent clipping
 * ------------------------------------------------------------------------ */

/* Clips the records to extent: records outside become inactive, the others
 * are trimmed to the whole cells it needs; 0, or TAVO_ERR_INV_EXTENT when
 * nothing is left.  Does nothing for an empty extent. */
int tavo_process_extent(TAVO_HDR *hdr, TAVO_EXTENT *extent);

/* ------------------------------------------------------------------------
 * interp.cpp -- shift interpolation (tavo_find_rec is in find.cpp,
 * forward/inverse in transform.cpp)
 * ------------------------------------------------------------------------ */

/* The shift at a point inside a whole cell whose values are in memory:
 * south points at the cell's south-east node (its south-west neighbour is
 * south[1], the north row starts ncols entries on).  Both components go
 * through the bilinear steps side by side, as the two lanes of one vector
 * of the compiler's; each lane rounds exactly as the scalar steps
 * b, c, d, ((b x + lr) + c y) + (d x) y, then (dat_conv * shift) / 3600 do,
 * so the result is bit-identical to interpolating each component alone.
 * Inline: it is the hot path of the in-memory transform. */
static inline void tavo_shift_in_cell(const TAVO_SHIFT *south, int ncols, double x_cellfrac,
                                      double y_cellfrac, double dat_conv, double *plon_shift,
                                      double *plat_shift) {
  typedef double pair __attribute__((vector_size(2 * sizeof(double))));
  const TAVO_SHIFT *north = south + ncols;
  pair lr = {south[0][0], south[0][1]};
  pair ll = {south[1][0], south[1][1]};
  pair ur = {north[0][0], north[0][1]};
  pair ul = {north[1][0], north[1][1]};
  pair b = ll - lr;
  pair c = ur - lr;
  pair d = (ul - ll) - (ur - lr);
  pair shift = ((b * x_cellfrac + lr) + c * y_cellfrac) + (d * x_cellfrac) * y_cellfrac;
  pair degrees = (dat_conv * shift) / 3600.0;
  *plon_shift = -degrees[0]; /* files count longitude shifts positive west */
  *plat_shift = degrees[1];
}

double tavo_get_shift_from_data(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow,
                                int coord_type);
double tavo_get_shift_from_file(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow,
                                int coord_type);
double tavo_get_shift(const TAVO_HDR *hdr, const TAVO_REC *rec, int icol, int irow, int coord_type);
double tavo_calculate_one_shift(const TAVO_HDR *hdr, const TAVO_REC *rec, int status, int icol,
                                int irow, int move_shifts_horz, int move_shifts_vert,
                                double x_cellfrac, double y_cellfrac, int coord_type);
void tavo_calculate_shifts(const TAVO_HDR *hdr, const TAVO_REC *rec, double lon, double lat,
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

/* The text of str without leading and trailing whitespace (str is
 * terminated in place after its last non-blank). */
char *tavo_strip(char *str);
/* Trims str in place and moves the text to its start; returns str. */
char *tavo_strip_buf(char *str);
/* Tokenises the next meaningful line of fp into ptok (at most maxtoks
 * tokens, the last taking the rest of the line); -1 at end of file. */
int tavo_read_toks(FILE *fp, TAVO_TOKEN *ptok, int maxtoks);
/* Reads s, which must be a decimal number in full (sign, digits with at
 * most one decimal separator, '.' or ',' in every locale, optional exponent),
 * into *value; false, *value untouched, for any other text or a value
 * beyond the range of a double. */
TAVO_BOOL tavo_parse_decimal(const char *s, double *value);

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
