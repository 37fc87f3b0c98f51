/*
 * forms/forms.h -- the file forms (binary .gsb, text .gsa, GeoTIFF .tif) as
 * the rest of the library calls them.  model/load.cpp and model/write.cpp
 * pick the form by the file's extension and call its loader or writer; a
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
 * gsb_read.cpp, gsb_write.cpp, gsa_read.cpp, gsa_write.cpp, tif_read.cpp,
 * tif_write.cpp -- each form's loader and writer (tif_off.cpp in a build
 * without libtiff: the GeoTIFF loader and writer give TAVO_ERR_NO_GEOTIFF)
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

/* Writes the whole binary file onto fp, which tavo_write_file opens and
 * closes: the repaired images and the values in memory, in the byte order
 * byte_order names (TAVO_ENDIAN_*). */
void tavo_write_bin(FILE *fp, TAVO_HDR *hdr, int byte_order);
/* Writes the whole text file onto fp, numbers with '.' as the point. */
void tavo_write_asc(FILE *fp, TAVO_HDR *hdr);

/* ------------------------------------------------------------------------
 * tif_blocks.cpp -- the values of a GeoTIFF grid read on demand (tif_off.cpp:
 * no handle ever has blocks to gather from)
 * ------------------------------------------------------------------------ */

/* The on-demand values of a GeoTIFF handle: tavo_cache_gather for a cache
 * made by tavo_cache_create_tif; and their release. */
struct tavo_tif_blocks;
void tavo_tif_gather(const TAVO_HDR *hdr, struct tavo_tif_blocks *blocks, int count,
                     const int64_t *pos, int n, unsigned char *dst, int *got);
/* tavo_cache_gather_cell for such a cache. */
void tavo_tif_gather_cell(const TAVO_HDR *hdr, struct tavo_tif_blocks *blocks, int64_t lr_pos,
                          int64_t north, unsigned char *dst, int *got);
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

#ifdef __cplusplus
}
#endif

#endif /* TAVO_FORMS_H */
