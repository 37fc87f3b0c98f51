// geotiff_off.cpp -- `tavo convert` with a GeoTIFF file, in a tool built
// without libtiff (TAVO_WITH_GEOTIFF=OFF): it says so.

#include "geotiff.h"
#include "tool.h"

namespace tool {

int convert_geotiff(const std::string &in, const std::string &out, int, bool,
                    const GeotiffOptions &) {
  complain(is_geotiff_path(in) ? in : out,
           "this tavo was built without GeoTIFF support (configure with -DTAVO_WITH_GEOTIFF=ON)");
  return EXIT_ERROR;
}

}  // namespace tool
