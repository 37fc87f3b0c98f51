// geotiff_craft.h -- GeoTIFF grids in the layouts other writers use, made
// with libtiff from a grid-shift fixture, for the reader's tests: strips or
// tiles, either planar configuration, any compression and predictor, units,
// signs, sample orders, integer samples with a scale, overviews, either
// byte order, BigTIFF, and the faults a reader must refuse.
#ifndef TAVO_TEST_GEOTIFF_CRAFT_H
#define TAVO_TEST_GEOTIFF_CRAFT_H

#include <tiffio.h>

#include <cstdint>
#include <string>

#include "fixture.h"

namespace craft {

struct Variant {
  std::string name;
  bool tiled = false;  // 16 x 16 tiles, else strips of 3 rows
  bool contig = false;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t predictor = PREDICTOR_NONE;
  std::string unit = "arc-second";  // of both offsets: arc-second, degree, radian; "" none
  bool west = false;                // longitude offsets positive west
  bool descriptions = true;         // DESCRIPTION items (without: positive_value still written)
  bool info_image = false;          // an image of accuracies alone after each sub-grid
  bool lon_first = false;           // sample 0 the longitude offset
  bool names = true;                // grid_name and parent_grid_name
  bool overview = false;            // a reduced-resolution image after each sub-grid
  uint16_t bits = 32, format = SAMPLEFORMAT_IEEEFP;
  double scale = 0;  // integer samples: value = offset + scale * raw
  double offset = 0;
  bool big_endian = false, bigtiff = false;
  bool area = false;                    // pixel-is-area georeferencing
  bool later_without_metadata = false;  // only the first image has GDAL_METADATA
  bool accuracies = false;              // two accuracy samples, in metres
  // Faults.
  std::string type = "HORIZONTAL_OFFSET";
  int model = 2;  // GTModelTypeGeoKey
  bool tiepoint = true;
  std::string first_name, second_name;  // override the fixture's names
};

// The fixture's sub-grids (seconds, parents first), written as the variant
// says.  Returns false when libtiff refuses.
bool write(const fx::Grid &g, const Variant &v, const std::string &path);

// Sets the value of a tag of the first image of a little-endian classic
// TIFF file image (SHORT or LONG values held in the entry).
bool patch_tag(std::string &bytes, uint16_t tag, uint32_t value);

}  // namespace craft

#endif
