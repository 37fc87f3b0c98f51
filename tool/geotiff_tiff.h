// geotiff_tiff.h -- what the GeoTIFF writer and reader share: the GeoTIFF
// and GDAL tags libtiff does not know by itself, opening a file with the
// library's messages caught, the GDAL_METADATA items, and the reader of a
// GeoTIFF grid into the bytes of a binary grid-shift file.
#ifndef TAVO_TOOL_GEOTIFF_TIFF_H
#define TAVO_TOOL_GEOTIFF_TIFF_H

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tool::gtiff {

// Tags of GeoTIFF (georeferencing, keys) and of GDAL (metadata, no-data).
constexpr uint32_t TAG_PIXEL_SCALE = 33550;
constexpr uint32_t TAG_TIEPOINT = 33922;
constexpr uint32_t TAG_TRANSFORMATION = 34264;
constexpr uint32_t TAG_GEO_KEYS = 34735;
constexpr uint32_t TAG_GEO_DOUBLES = 34736;
constexpr uint32_t TAG_GEO_ASCII = 34737;
constexpr uint32_t TAG_GDAL_METADATA = 42112;
constexpr uint32_t TAG_GDAL_NODATA = 42113;

// GeoKeys used here, and their values.
constexpr int KEY_MODEL_TYPE = 1024;   // 1 projected, 2 geographic, 3 geocentric
constexpr int KEY_RASTER_TYPE = 1025;  // 1 pixel is area, 2 pixel is point
constexpr int KEY_GEODETIC_CRS = 2048;
constexpr int KEY_GEODETIC_CITATION = 2049;
constexpr int KEY_GEODETIC_DATUM = 2050;
constexpr int KEY_PRIME_MERIDIAN = 2051;
constexpr int KEY_ANGULAR_UNITS = 2054;
constexpr int KEY_ELLIPSOID = 2056;
constexpr int KEY_SEMI_MAJOR = 2057;
constexpr int KEY_SEMI_MINOR = 2058;
constexpr int KEY_PROJECTED_CRS = 3072;
constexpr int KEY_VERTICAL_CRS = 4096;
constexpr int MODEL_PROJECTED = 1;
constexpr int MODEL_GEOGRAPHIC = 2;
constexpr int MODEL_GEOCENTRIC = 3;
constexpr int RASTER_PIXEL_IS_AREA = 1;
constexpr int RASTER_PIXEL_IS_POINT = 2;
constexpr int USER_DEFINED = 32767;
constexpr int UNIT_DEGREE = 9102;
constexpr int GREENWICH = 8901;

// One item of the GDAL_METADATA tag: dataset-wide when sample is -1.
struct Item {
  std::string name;
  int sample = -1;
  std::string role;
  std::string value;
};

// The XML text of the tag, and its reading.  The reader takes what it can
// from any text and ignores the rest; it never fails.
std::string metadata_xml(const std::vector<Item> &items);
std::vector<Item> parse_metadata(const std::string &xml);
// The value of the first item of that name and sample, or nullptr.
const std::string *find_item(const std::vector<Item> &items, const std::string &name,
                             int sample = -1);

// A TIFF file open for reading or writing; libtiff's messages are kept
// (the last error, for the message the user sees) instead of printed.
struct TiffFile {
  TIFF *tif = nullptr;
  std::string error;  // libtiff's last error message, or empty
  TiffFile() = default;
  TiffFile(const TiffFile &) = delete;
  TiffFile &operator=(const TiffFile &) = delete;
  ~TiffFile() { close(); }
  // mode as for TIFFOpen ("r", "wl", "w8l"); false with error set on failure.
  bool open(const std::string &path, const char *mode, int64_t max_single_alloc);
  void close();
};

// A GeoTIFF horizontal offset grid read into the bytes of a binary
// grid-shift file (overview, sub-files in the order of the images, end),
// in the host's byte order.  On failure, *why tells the user why.
struct ReadResult {
  std::string image;         // the binary grid-shift file
  std::vector<int> parents;  // the tree it must link to (see geotiff_read.h)
  bool big_endian = false;   // the TIFF file's byte order
  std::string why;           // the reason, when reading failed
};
// max_nodes bounds the nodes of all sub-grids together.
constexpr long long MAX_NODES = 1LL << 28;
bool read_geotiff_grid(const std::string &path, ReadResult *result,
                       long long max_nodes = MAX_NODES);

// A new empty file in the directory of `out`, named after it and ending in
// suffix, with the permissions a new file gets; "" with *why on failure.
// Outputs are written there and renamed into place once complete.
std::string temp_beside(const std::string &out, const std::string &suffix, std::string *why);

}  // namespace tool::gtiff

#endif
