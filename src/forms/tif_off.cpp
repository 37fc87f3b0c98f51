// tif_off.cpp -- GeoTIFF grids in a library built without libtiff
// (TAVO_WITH_GEOTIFF=OFF): a .tif file is neither loaded nor written, and
// says why.

#include "forms/forms_internal.h"
#include "tavo_test_internal.h"

TAVO_HDR *tavo_load_file_tif(const char *, FILE *fp, TAVO_BOOL, TAVO_BOOL, TAVO_EXTENT *,
                             int *prc) {
  // A stream given in place of the file is the loader's, as in a build with
  // GeoTIFF support.
  if (fp != nullptr) fclose(fp);
  *prc = TAVO_ERR_NO_GEOTIFF;
  return nullptr;
}

int tavo_write_file_tif(TAVO_HDR *, const char *, int) { return TAVO_ERR_NO_GEOTIFF; }

// No handle has GeoTIFF blocks: there is nothing to gather from or release.
void tavo_tif_gather(const TAVO_HDR *, struct tavo_tif_blocks *, int count, const int64_t *, int,
                     unsigned char *, int *got) {
  for (int k = 0; k < count; k++) got[k] = 0;
}

TAVO_BOOL tavo_tif_own_slots(const struct tavo_tif_blocks *) { return TAVO_FALSE; }

void tavo_tif_cells(const struct tavo_tif_blocks *, const TAVO_REC *, int n, const int *,
                    const int *, unsigned char *, unsigned char *got) {
  for (int k = 0; k < n; k++) got[k] = 0;
}

void tavo_tif_blocks_delete(struct tavo_tif_blocks *) {}

int64_t tavo_tif_decoded_blocks(const TAVO_HDR *) { return 0; }

TAVO_HDR *tavo_load_file_tif_cached(const char *, TAVO_BOOL, TAVO_BOOL, TAVO_EXTENT *, int64_t,
                                    int *prc) {
  *prc = TAVO_ERR_NO_GEOTIFF;
  return nullptr;
}
