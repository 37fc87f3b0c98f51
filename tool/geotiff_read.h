// geotiff_read.h -- the images of a GeoTIFF horizontal offset grid, read
// into sub-grids of node values (geotiff_read.cpp), and those sub-grids put
// into a tree and laid out as a binary grid-shift file (geotiff_tree.cpp).
#ifndef TAVO_TOOL_GEOTIFF_READ_H
#define TAVO_TOOL_GEOTIFF_READ_H

#include <string>
#include <vector>

#include "geotiff_tiff.h"

namespace tool::gtiff {

// One image of offsets, its values already in the grid-shift file's unit and
// sign (longitude positive west) and in its node order (rows south to north,
// each row east to west).
struct SubGrid {
  int ifd = 0;  // number of the image in the file, from 0
  int width = 0, height = 0;
  double west = 0, north = 0, res_x = 0, res_y = 0;  // node centres, degrees
  std::vector<Item> items;                           // its GDAL_METADATA
  std::vector<float> lat, lon, lat_acc, lon_acc;     // accuracies may be empty
  double east() const { return west + (width - 1) * res_x; }
  double south() const { return north - (height - 1) * res_y; }
};

// What the whole file says.
struct GridSet {
  std::vector<SubGrid> grids;
  std::string gs_type;        // "SECONDS", "MINUTES" or "DEGREES"
  bool own_metadata = false;  // written by this tool: NTV2_* items are there
  int source_epsg = 0;        // GeodeticCRS key, when an EPSG code
  std::string source_name;    // its citation, when user-defined
  double semi_major = 0, semi_minor = 0;
};

// Reads every horizontal offset image; false with *why when the file cannot
// be read, or holds what a grid-shift file cannot express.
bool read_images(TIFF *tif, long long file_size, long long max_nodes, GridSet *set,
                 std::string *why);

// The tree of the sub-grids (parent of each, -1 at the top; left empty for
// the tool's own files, whose names the library links as it linked their
// source), their names, and the binary grid-shift file; false with *why
// when the tree cannot be named in a grid-shift file.
bool build_image(const GridSet &set, std::string *image, std::vector<int> *parents,
                 std::string *why);

}  // namespace tool::gtiff

#endif
