// geotiff_off.cpp -- the GeoTIFF options in a tool built without libtiff
// (TAVO_WITH_GEOTIFF=OFF): the library writes no GeoTIFF file, so there is
// never one to rewrite.

#include "geotiff.h"

namespace tool {

int apply_geotiff_options(const std::string &, const GeotiffLayout &) { return EXIT_OK; }

std::string tiff_unit_names(const std::string &) { return std::string(); }

bool tiff_has_double_samples(const std::string &) { return false; }

}  // namespace tool
