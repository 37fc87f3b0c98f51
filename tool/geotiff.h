// geotiff.h -- what `tavo convert` adds to the library's GeoTIFF writer:
// the source and target CRS and the unit of the accuracies, which a
// grid-shift file does not say.  The library writes the file
// (tavo_write_file to a .tif path); the options then rewrite its GeoKeys
// and two of its metadata items in place.
#ifndef TAVO_TOOL_GEOTIFF_H
#define TAVO_TOOL_GEOTIFF_H

#include <string>

#include "tool.h"

namespace tool {

// The options as checked.
struct GeotiffLayout {
  bool any = false;
  int source_epsg = 0, target_epsg = 0;  // 0: not given
  std::string accuracy_unit;             // empty: not given
};

// Checks the options (the output must be a GeoTIFF file for any of them);
// false, having said why, when they are wrong.
bool parse_geotiff_options(const GeotiffOptions &opt, bool tif_output, GeotiffLayout *layout);

// True when the TIFF file at path is big-endian.
bool tiff_is_big_endian(const std::string &path);

// The units that the UNITTYPE items of the TIFF file at path name, each
// once, joined by ", "; empty when it names none or cannot be read.
std::string tiff_unit_names(const std::string &path);

// True when an image of the TIFF file at path holds 64-bit floating-point
// samples, which the library reads as the 32-bit floats of a grid-shift
// file; false when none does or the file cannot be read.
bool tiff_has_double_samples(const std::string &path);

// Rewrites the GeoTIFF file the library wrote at path as the options ask;
// the exit status, having said why when it fails.
int apply_geotiff_options(const std::string &path, const GeotiffLayout &layout);

}  // namespace tool

#endif
