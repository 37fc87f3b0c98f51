/*
 * forms/forms.h -- the file forms (binary .gsb, text .gsa, GeoTIFF .tif) as
 * the rest of the library calls them.  Each form is one entry of a table
 * (TAVO_FORM: its type, extensions, flags, loader and writer, all three
 * forms' functions of one shape); model/load.cpp and model/write.cpp ask
 * the table for the form of a path or a type and call its loader or
 * writer, and no other folder of the library calls a form's own functions
 * (forms_internal.h declares them).  A
 * loader makes the handle, fills its records and either reads the values
 * or leaves them in the file for the block cache, which asks the GeoTIFF
 * form for the values of its decoded blocks.  The one table of header
 * fields and units of angle, the cleaning of header texts and the text of
 * numbers are here too: the checks and the reports read the header images
 * through them.
 */
#ifndef TAVO_FORMS_H
#define TAVO_FORMS_H

#include "tavo.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * forms.cpp -- the file forms, one entry each, and the lookup by type and
 * by path
 * ------------------------------------------------------------------------ */

/* One file form: what the rest of the library knows of it.  Every form
 * loads and writes through functions of one shape; what differs between
 * the forms is in those functions, or in the flags below. */
typedef struct tavo_form {
  /* TAVO_FILE_TYPE_BIN, _ASC or _TIF. */
  int type;
  /* The extensions that name the form, with their dot, matched in any
   * letter case against the whole text from a path's last dot; the unused
   * slots are NULL. */
  const char *extensions[3];
  /* TAVO_TRUE when load can read a stream over bytes in memory in place of
   * the file (tavo_load_buffer takes only such forms). */
  TAVO_BOOL reads_stream;
  /* TAVO_TRUE when a handle can leave the values in the file and read them
   * on demand: such a handle is made with a mutex (tavo_create_stream). */
  TAVO_BOOL reads_on_demand;
  /* Loads the file at path, or with fp not NULL (a form that reads_stream
   * only) the stream fp in its place, which the loader takes over; path is
   * then the handle's name.  Sets *prc (prc not NULL) and returns the
   * handle: NULL, or on some errors the handle with its file closed, as
   * tavo_load_file describes.  extent clips the records as there (the text
   * form loads whole and does not use it). */
  TAVO_HDR *(*load)(const char *path, FILE *fp, TAVO_BOOL keep_orig, TAVO_BOOL read_data,
                    TAVO_EXTENT *extent, int *prc);
  /* Writes the handle's active records at path, after tavo_write_file's
   * checks, in the byte order byte_order names (TAVO_ENDIAN_*; the text form
   * has none); 0 or the error code, as tavo_write_file describes. */
  int (*write)(TAVO_HDR *hdr, const char *path, int byte_order);
} TAVO_FORM;

/* The form of file type type (TAVO_FILE_TYPE_*); NULL for any other. */
const TAVO_FORM *tavo_form_of_type(int type);
/* The form that the extension of path names (see tavo_filetype); NULL for
 * a NULL or empty path and one with no extension of a form. */
const TAVO_FORM *tavo_form_of_path(const char *path);

/* ------------------------------------------------------------------------
 * tif_blocks.cpp -- the values of a GeoTIFF grid read on demand (tif_off.cpp:
 * no handle ever has blocks to gather from)
 * ------------------------------------------------------------------------ */

/* The on-demand values of a GeoTIFF handle: tavo_cache_gather for a cache
 * made by tavo_cache_create_tif; and their release. */
struct tavo_tif_blocks;
void tavo_tif_gather(const TAVO_HDR *hdr, struct tavo_tif_blocks *blocks, int count,
                     const int64_t *pos, int n, unsigned char *dst, int *got);
/* tavo_cache_cells and tavo_cache_own_slots for such a cache. */
void tavo_tif_cells(const struct tavo_tif_blocks *blocks, const TAVO_REC *rec, int n,
                    const int *icol, const int *irow, unsigned char *dst, unsigned char *got);
TAVO_BOOL tavo_tif_own_slots(const struct tavo_tif_blocks *blocks);
void tavo_tif_blocks_delete(struct tavo_tif_blocks *blocks);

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

/* ------------------------------------------------------------------------
 * names.cpp -- header text normalisation
 * ------------------------------------------------------------------------ */

/* Cleans the 8 bytes of str into tgt (8 bytes, no terminator), ORs the
 * repair bits into hdr->fixed and returns them. */
int tavo_cleanup_str(TAVO_HDR *hdr, char *tgt, const char *str, TAVO_BOOL is_user_data);

/* ------------------------------------------------------------------------
 * text.cpp, format.cpp -- header texts and numbers as text
 * ------------------------------------------------------------------------ */

/* An 8-byte header text (blank-padded, not terminated) as a trimmed string
 * inside buf, which holds at least 9 bytes. */
char *tavo_text8(char *buf, const char *field);
/* dnum as the shortest text of at most 16 significant digits, with the
 * locale's decimal point, for what people read; buf must hold at least 25
 * characters (callers pass 32). */
char *tavo_dtoa(char *buf, double dnum);

/* ------------------------------------------------------------------------
 * digits.cpp -- a double as printf's %f, %e and %g write it
 * ------------------------------------------------------------------------ */

/* The largest precision tavo_format_double writes; a larger one counts as
 * this. */
#define TAVO_FORMAT_MAX_PREC 100

/* v as printf writes it with "%*.*f", "%*.*e" or "%*.*g" (conv 'f', 'e' or
 * 'g'), the same bytes, with point as the decimal point (NULL: the
 * locale's, as printf's): right-justified in width, prec digits after the point (%e, %f) or
 * significant (%g, trailing zeros dropped), 6 for a prec below 0; exact
 * decimal cuts, a value halfway between two rounding to the even one;
 * "inf", "nan" and their negatives for the values that are no number.
 * Returns the length of the whole text; buf receives at most size - 1
 * characters of it and a terminating '\0', as from snprintf. */
int tavo_format_double(char *buf, size_t size, char conv, int width, int prec, double v,
                       const char *point);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_FORMS_H */
