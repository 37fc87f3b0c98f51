/*
 * forms/forms_internal.h -- what only the files of forms/ share: each
 * form's loader and writer, which the table of forms names, and the
 * opening and closing of an output file that the writers of a stream
 * share; the size of a binary record and the host's byte order, the
 * GeoTIFF names of the units, the keywords written into an image, the
 * lines, tokens and numbers of text grid files, and a node's four values
 * in file order made into a record's pairs and back.
 */
#ifndef TAVO_FORMS_INTERNAL_H
#define TAVO_FORMS_INTERNAL_H

#include "forms/forms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * gsb_read.cpp, gsb_write.cpp, gsa_read.cpp, gsa_write.cpp, tif_read.cpp,
 * tif_write.cpp -- each form's loader and writer, of the shapes of
 * TAVO_FORM's load and write (tif_off.cpp in a build without libtiff: the
 * GeoTIFF loader and writer give TAVO_ERR_NO_GEOTIFF)
 * ------------------------------------------------------------------------ */

/* The binary loader; on an error after the handle exists the handle is
 * returned with its file closed. */
TAVO_HDR *tavo_load_file_bin(const char *tavofile, FILE *fp, TAVO_BOOL keep_orig,
                             TAVO_BOOL read_data, TAVO_EXTENT *extent, int *prc);
/* The text loader (extent not used); on any error returns NULL. */
TAVO_HDR *tavo_load_file_asc(const char *tavofile, FILE *fp, TAVO_BOOL keep_orig,
                             TAVO_BOOL read_data, TAVO_EXTENT *extent, int *prc);
/* The GeoTIFF loader, which reads no stream: one given is closed and
 * refused with TAVO_ERR_UNKNOWN_FILE_TYPE.  On an error after the handle
 * exists the handle is returned with its file closed. */
TAVO_HDR *tavo_load_file_tif(const char *tavofile, FILE *fp, TAVO_BOOL keep_orig,
                             TAVO_BOOL read_data, TAVO_EXTENT *extent, int *prc);

/* The binary writer: the repaired images and the values in memory, in the
 * byte order byte_order names (TAVO_ENDIAN_*, TAVO_ENDIAN_INPUT_FILE: the
 * loaded file's), the file opened "wb". */
int tavo_write_file_bin(TAVO_HDR *hdr, const char *path, int byte_order);
/* The text writer (byte_order not used): TAVO_ERR_NOT_FINITE, with no file
 * made, when a number it would write is a NaN or an infinity, which a text
 * file cannot hold; else the file opened "w", numbers with '.' as the
 * point. */
int tavo_write_file_text(TAVO_HDR *hdr, const char *path, int byte_order);
/* The GeoTIFF writer (byte order TAVO_ENDIAN_BIG gives a big-endian file,
 * any other a little-endian one, native: the host's); 0,
 * TAVO_ERR_CANNOT_OPEN_FILE, TAVO_ERR_IOERR, or TAVO_ERR_INV_GS_COUNT for a
 * record that is no whole lattice. */
int tavo_write_file_tif(TAVO_HDR *hdr, const char *path, int byte_order);

/* What the binary and text writers share: opens path with mode, lets put
 * write the whole file onto the stream, and closes it.  The stream's sticky
 * error indicator collects every failed write and the close flushes the
 * last buffer, whose failure counts the same (TAVO_ERR_IOERR); a file cut
 * short by an error stays as far as it was written.  A path longer than a
 * handle could hold, or one that cannot be opened, gives
 * TAVO_ERR_CANNOT_OPEN_FILE. */
int tavo_write_stream_file(TAVO_HDR *hdr, const char *path, const char *mode,
                           void (*put)(FILE *fp, TAVO_HDR *hdr, int byte_order), int byte_order);

/* ------------------------------------------------------------------------
 * gsb_read.cpp, gsb_write.cpp, tif_write.cpp -- the binary form's sizes
 * and byte order
 * ------------------------------------------------------------------------ */

/* Size of a binary record, in bytes. */
#define TAVO_REC_BYTES 176

/* True on a big-endian host (defined in gsb_write.cpp). */
TAVO_BOOL tavo_is_big_endian(void);

/* ------------------------------------------------------------------------
 * fields.cpp -- the GeoTIFF names of the units, the keywords of an image
 * ------------------------------------------------------------------------ */

/* The unit whose GeoTIFF name is name; NULL for any other. */
const TAVO_UNIT *tavo_unit_of_tif_name(const char *name);
/* Every keyword of the image written blank-padded to 8 bytes. */
void tavo_put_ov_keywords(TAVO_FILE_OV *ov);
void tavo_put_sf_keywords(TAVO_FILE_SF *sf);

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
 * decimal.cpp -- the numbers of text grid files read
 * ------------------------------------------------------------------------ */

/* The double nearest to the number s, which tavo_parse_decimal has found
 * well formed, ties to the even neighbour (as a correctly rounded strtod
 * gives it, in any locale): +-infinity beyond the largest double, a
 * subnormal or a zero below the smallest normal one. */
double tavo_decimal_nearest(const char *s);

/* ------------------------------------------------------------------------
 * format.cpp -- the numbers of text grid files
 * ------------------------------------------------------------------------ */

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
 * A node as every form holds it: the four values of one grid-shift record,
 * in file order -- latitude shift, longitude shift (positive west), latitude
 * accuracy, longitude accuracy.  A record's arrays hold the longitude value
 * in element 0 of each pair.
 * ------------------------------------------------------------------------ */

/* Node k of rec from the four values v; the accuracies only when rec holds
 * them. */
static inline void tavo_node_from_file(TAVO_REC *rec, int64_t k, const float v[4]) {
  rec->shifts[k][0] = v[1];
  rec->shifts[k][1] = v[0];
  if (rec->accurs != NULL) {
    rec->accurs[k][0] = v[3];
    rec->accurs[k][1] = v[2];
  }
}

/* The four values of node k of rec into v; accuracies 0 when rec holds
 * none. */
static inline void tavo_node_to_file(const TAVO_REC *rec, int64_t k, float v[4]) {
  v[0] = rec->shifts[k][1];
  v[1] = rec->shifts[k][0];
  v[2] = rec->accurs != NULL ? rec->accurs[k][1] : 0.0f;
  v[3] = rec->accurs != NULL ? rec->accurs[k][0] : 0.0f;
}

#ifdef __cplusplus
}
#endif

#endif /* TAVO_FORMS_INTERNAL_H */
