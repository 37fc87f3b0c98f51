// geotiff.h -- grid-shift files to and from GeoTIFF grids.
//
// A GeoTIFF grid holds one image (IFD) per sub-grid: two samples per node,
// the latitude and the longitude offset (arc-seconds, longitude positive
// east), optionally their accuracies, georeferenced by a tie point and a
// pixel scale at the node centres, with the names of the sub-grid tree and
// the grid's type in the GDAL_METADATA tag.  This is the layout that PROJ
// reads for its hgridshift operation and that GDAL shows.  The header
// fields of the grid-shift format that a GeoTIFF grid has no place for go
// into the same metadata, as NTV2_* items, so that the way back restores
// them.
//
// The conversions are part of the tool, not of the library: they need
// libtiff, and they use the library only through tavo.h.
#ifndef TAVO_TOOL_GEOTIFF_H
#define TAVO_TOOL_GEOTIFF_H

#include <strings.h>

#include <string>

namespace tool {

// The options of `tavo convert` that concern GeoTIFF outputs.
struct GeotiffOptions {
  std::string source_crs;     // "EPSG:n", or empty: a CRS built from the header
  std::string target_crs;     // "EPSG:n", or empty
  std::string accuracy_unit;  // unit of the accuracies, or empty: the shifts' unit
  bool empty() const { return source_crs.empty() && target_crs.empty() && accuracy_unit.empty(); }
};

// True when the path names a GeoTIFF file: its name ends in .tif or .tiff,
// in any letter case.
inline bool is_geotiff_path(const std::string &path) {
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const char *ext : {".tif", ".tiff"}) {
    size_t n = std::char_traits<char>::length(ext);
    if (base.size() > n && strcasecmp(base.c_str() + base.size() - n, ext) == 0) return true;
  }
  return false;
}

// `tavo convert` when the input or the output is a GeoTIFF file, or when a
// GeoTIFF option is given: IN.gsb|IN.gsa OUT.tif, or IN.tif OUT.gsb|OUT.gsa
// (byte_order as for tavo_write_file; TAVO_ENDIAN_INPUT_FILE: that of the
// TIFF file).  clip: --extent was given, which GeoTIFF conversions refuse.
// Returns the exit status, says why on standard error when it fails, and
// never leaves a partial output.
int convert_geotiff(const std::string &in, const std::string &out, int byte_order, bool clip,
                    const GeotiffOptions &opt);

// The two directions.
int convert_to_geotiff(const std::string &in, const std::string &out, const GeotiffOptions &opt);
int convert_from_geotiff(const std::string &in, const std::string &out, int byte_order);

}  // namespace tool

#endif
