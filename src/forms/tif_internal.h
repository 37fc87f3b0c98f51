/*
 * tif_internal.h -- what the GeoTIFF reader (tif_read.cpp, tif_tree.cpp,
 * tif_blocks.cpp) and writer (tif_write.cpp) share: the GeoTIFF and GDAL
 * tags, opening a file through libtiff with its messages caught, the items
 * of the GDAL_METADATA tag, and the description of one image of offsets.
 *
 * A GeoTIFF horizontal offset grid holds one image (IFD) per sub-grid:
 * the latitude and longitude offsets at each node (and optionally their
 * accuracies) as samples, georeferenced by a tie point and a pixel scale,
 * with the grid's type, the samples' meanings and units, the names of the
 * sub-grid tree and, in files this library wrote, the header fields of the
 * grid-shift format in the GDAL_METADATA tag.  Image node (x, y), x
 * eastward from the west column and y southward from the north row, is
 * node (nrows - 1 - y, ncols - 1 - x) of the record.
 *
 * C++ only; built only with libtiff (TAVO_WITH_GEOTIFF).
 */
#ifndef TAVO_TIF_INTERNAL_H
#define TAVO_TIF_INTERNAL_H

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/base.h"
#include "forms/forms_internal.h"
#include "model/model.h"

/* ------------------------------------------------------------------------
 * tif_tags.cpp -- tags, files and metadata
 * ------------------------------------------------------------------------ */

// Tags of GeoTIFF (georeferencing, keys) and of GDAL (metadata, no-data).
constexpr uint32_t TAVO_TAG_PIXEL_SCALE = 33550;
constexpr uint32_t TAVO_TAG_TIEPOINT = 33922;
constexpr uint32_t TAVO_TAG_TRANSFORMATION = 34264;
constexpr uint32_t TAVO_TAG_GEO_KEYS = 34735;
constexpr uint32_t TAVO_TAG_GEO_DOUBLES = 34736;
constexpr uint32_t TAVO_TAG_GEO_ASCII = 34737;
constexpr uint32_t TAVO_TAG_GDAL_METADATA = 42112;
constexpr uint32_t TAVO_TAG_GDAL_NODATA = 42113;

// GeoKeys used here, and their values.
constexpr int TAVO_KEY_MODEL_TYPE = 1024;   // 1 projected, 2 geographic, 3 geocentric
constexpr int TAVO_KEY_RASTER_TYPE = 1025;  // 1 pixel is area, 2 pixel is point
constexpr int TAVO_KEY_GEODETIC_CRS = 2048;
constexpr int TAVO_KEY_GEODETIC_CITATION = 2049;
constexpr int TAVO_KEY_GEODETIC_DATUM = 2050;
constexpr int TAVO_KEY_PRIME_MERIDIAN = 2051;
constexpr int TAVO_KEY_ANGULAR_UNITS = 2054;
constexpr int TAVO_KEY_ELLIPSOID = 2056;
constexpr int TAVO_KEY_SEMI_MAJOR = 2057;
constexpr int TAVO_KEY_SEMI_MINOR = 2058;
constexpr int TAVO_KEY_INV_FLATTENING = 2059;
constexpr int TAVO_KEY_PROJECTED_CRS = 3072;
constexpr int TAVO_MODEL_PROJECTED = 1;
constexpr int TAVO_MODEL_GEOGRAPHIC = 2;
constexpr int TAVO_MODEL_GEOCENTRIC = 3;
constexpr int TAVO_RASTER_PIXEL_IS_POINT = 2;
constexpr int TAVO_USER_DEFINED = 32767;
constexpr int TAVO_UNIT_DEGREE = 9102;
constexpr int TAVO_GREENWICH = 8901;

// One item of the GDAL_METADATA tag: dataset-wide when sample is -1.
typedef struct tavo_tif_item {
  std::string name;
  int sample = -1;
  std::string role;
  std::string value;
} TAVO_TIF_ITEM;

// The XML text of the tag, and its reading.  The reader takes what it can
// from any text and ignores the rest; it never fails.
std::string tavo_tif_metadata_xml(const std::vector<TAVO_TIF_ITEM> &items);
std::vector<TAVO_TIF_ITEM> tavo_tif_parse_metadata(const std::string &xml);
// The value of the first item of that name and sample, or nullptr.
const std::string *tavo_tif_find_item(const std::vector<TAVO_TIF_ITEM> &items,
                                      const std::string &name, int sample = -1);

// The header fields that files this library writes carry as items of their
// own, each named NTV2_ and the field's keyword: the overview's fields
// first to end - 1 (GS_TYPE to MINOR_T) and the sub-file's (CREATED to
// LONG_INC); the GeoTIFF layout holds the others itself (the counts, the
// names, GS_COUNT).  A child whose PARENT text differs from its parent's
// name carries it as the item of the PARENT field.
constexpr int TAVO_TIF_OV_ITEMS_FIRST = 3;
constexpr int TAVO_TIF_OV_ITEMS_END = TAVO_NUM_FIELDS;
constexpr int TAVO_TIF_SF_ITEMS_FIRST = 2;
constexpr int TAVO_TIF_SF_ITEMS_END = TAVO_NUM_FIELDS - 1;
inline std::string tavo_tif_item_name(const TAVO_FIELD &f) {
  return std::string("NTV2_") + f.keyword;
}
inline std::string tavo_tif_parent_item() { return tavo_tif_item_name(tavo_sf_fields[1]); }

// Where libtiff reads a file from: the bytes of an open descriptor, read
// with positioned reads (so that the descriptor's offset is never used),
// or bytes in memory.  pos is libtiff's position in them; error keeps
// libtiff's last message.  It must outlive the TIFF read from it.
typedef struct tavo_tif_source {
  int fd;
  const unsigned char *data;
  int64_t size;
  int64_t pos;
  char error[256];
} TAVO_TIF_SOURCE;

// A TIFF file open for reading (from a source) or writing (to a path);
// libtiff's messages are kept (the last error) instead of printed, and its
// own allocations are bounded.  nullptr on failure.
TIFF *tavo_tif_open_read(TAVO_TIF_SOURCE *src);
TIFF *tavo_tif_open_write(const char *path, const char *mode, std::string *error);

/* ------------------------------------------------------------------------
 * tif_read.cpp -- the images of offsets
 * ------------------------------------------------------------------------ */

// How one sample becomes a value of the grid-shift format (the file's
// GS_TYPE unit, longitude positive west): scale and offset, then a unit
// change through seconds of arc, then the sign.
typedef struct tavo_tif_rule {
  int index = -1;  // the sample, or -1: none (the value is 0)
  double scale = 1.0, offset = 0.0;
  bool scaled = false;
  double from = 0.0, to = 0.0;  // seconds per unit of the sample and of the file; 0: as stored
  bool negate = false;
} TAVO_TIF_RULE;

// The value a raw sample becomes.
float tavo_tif_apply(const TAVO_TIF_RULE &r, double raw);

// One image of offsets: where its values are and how to decode them.  The
// rules are those of the four values of a grid-shift record, in its order:
// latitude shift, longitude shift, latitude accuracy, longitude accuracy.
typedef struct tavo_tif_image {
  int ifd = 0;  // number of the image in the file, from 0
  uint32_t width = 0, height = 0;
  uint32_t block_width = 0, block_height = 0;  // of a tile, or width and rows per strip
  bool tiled = false;
  bool separate = false;  // one plane per sample
  uint16_t spp = 1, bits = 32, format = SAMPLEFORMAT_IEEEFP;
  TAVO_TIF_RULE rule[4];
  // Georeferencing: node centres, degrees, longitude positive east.
  double west = 0, north = 0, res_x = 0, res_y = 0;
  std::vector<TAVO_TIF_ITEM> items;  // its GDAL_METADATA
  double east() const { return west + (width - 1) * res_x; }
  double south() const { return north - (height - 1) * res_y; }
  uint32_t blocks_across() const { return (width + block_width - 1) / block_width; }
  uint32_t blocks_down() const { return (height + block_height - 1) / block_height; }
  // Bytes of one block as libtiff decodes it (one plane when separate).
  size_t encoded_bytes() const {
    return static_cast<size_t>(block_width) * block_height * (bits / 8) * (separate ? 1 : spp);
  }
} TAVO_TIF_IMAGE;

// What the whole file says.
typedef struct tavo_tif_set {
  std::vector<TAVO_TIF_IMAGE> images;
  std::string gs_type;        // "SECONDS", "MINUTES" or "DEGREES"
  bool own_metadata = false;  // written by this library: NTV2_* items are there
  int source_epsg = 0;        // GeodeticCRS key, when an EPSG code
  std::string source_name;    // its citation, when user-defined
  double semi_major = 0, semi_minor = 0;
  bool big_endian = false;
} TAVO_TIF_SET;

// Decodes block (bx, by) of an image: for each of its block_width x
// block_height pixels, row by row from the north-west one, the four values
// of a grid-shift record (TAVO_TIF_IMAGE) into out.  scratch holds at least
// img.encoded_bytes().  False when a block cannot be read.  Not
// thread-safe: the TIFF is used.
bool tavo_tif_decode_block(TIFF *tif, const TAVO_TIF_IMAGE &img, uint32_t bx, uint32_t by,
                           float *out, unsigned char *scratch);

/* ------------------------------------------------------------------------
 * tif_tree.cpp -- the sub-grid tree, names and header images
 * ------------------------------------------------------------------------ */

// The header images of a grid-shift file for the images of set (the
// overview, one sub-file header per image in image order), and the tree
// the records must link to (parent of each, -1 at the top; empty for this
// library's own files, whose names link as they linked before).  0, or
// TAVO_ERR_INV_PARENT_NAME when the tree cannot be named in a grid-shift
// file.
int tavo_tif_headers(const TAVO_TIF_SET &set, TAVO_FILE_OV *ov, std::vector<TAVO_FILE_SF> *sfs,
                     std::vector<int> *parents);

/* ------------------------------------------------------------------------
 * tif_blocks.cpp -- the decoded blocks of a handle read on demand
 * ------------------------------------------------------------------------ */

// Takes over tif and src (allocated with tavo_memalloc, tif opened on it)
// and the images of the handle's records (images[i] for record i), and
// makes the handle's cache read their values on demand.  0, or
// TAVO_ERR_NO_MEMORY.  Both are released with the handle, or here when
// the cache cannot be made.
int tavo_tif_blocks_create(TAVO_HDR *hdr, TIFF *tif, TAVO_TIF_SOURCE *src,
                           const std::vector<TAVO_TIF_IMAGE> &images, int64_t max_bytes);

#endif /* TAVO_TIF_INTERNAL_H */
