// geotiff_craft.cpp -- GeoTIFF grids in many layouts (see geotiff_craft.h).

#include "geotiff_craft.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "forms/tif_internal.h"

namespace craft {

namespace {

using Item = TAVO_TIF_ITEM;

constexpr double PI = 3.14159265358979323846;

// Seconds into the variant's unit.
double from_seconds(double v, const std::string &unit) {
  // 3600 seconds become 1 degree or about 0.01745 radian. Every other unit, the empty one
  // included, leaves the number in seconds.
  if (unit == "degree") return v / 3600.0;
  if (unit == "radian") return v / 3600.0 * PI / 180.0;
  return v;
}

// Writes one sample at byte offset at, in the host's byte order; libtiff swaps the bytes itself
// when the file has the other order.
void put_value(std::vector<unsigned char> &buf, size_t at, double v, const Variant &var) {
  // This inverts value = offset + scale * raw: with scale 0.5 and offset 1, a value of 2 is stored
  // as raw 2. Nothing clamps the result, so a variant's scale and offset must bring the values
  // into the range of its integer type.
  if (var.scale != 0) v = std::nearbyint((v - var.offset) / var.scale);
  unsigned char *p = buf.data() + at;
  if (var.format == SAMPLEFORMAT_IEEEFP && var.bits == 32) {
    float f = static_cast<float>(v);
    std::memcpy(p, &f, 4);
  } else if (var.format == SAMPLEFORMAT_IEEEFP) {
    std::memcpy(p, &v, 8);
  } else if (var.bits == 8) {
    *p = static_cast<unsigned char>(v);
  } else if (var.bits == 16 && var.format == SAMPLEFORMAT_INT) {
    int16_t i = static_cast<int16_t>(v);
    std::memcpy(p, &i, 2);
  } else if (var.bits == 16) {
    uint16_t i = static_cast<uint16_t>(v);
    std::memcpy(p, &i, 2);
  } else if (var.format == SAMPLEFORMAT_INT) {
    int32_t i = static_cast<int32_t>(v);
    std::memcpy(p, &i, 4);
  } else {
    uint32_t i = static_cast<uint32_t>(v);
    std::memcpy(p, &i, 4);
  }
}

// An image of the sub-grid's accuracies alone, in metres, of the same type
// and georeferencing: information beside the grid, not a grid.
bool write_info_image(TIFF *tif, const fx::SubFile &s, const Variant &v, int index);

// Writes one complete directory: tags first, then the sample blocks, then the directory itself.
// libtiff fixes the layout when the first block is written, so size, sample, compression and
// tiling tags must all be set before the loops.
bool write_image(TIFF *tif, const fx::SubFile &s, const Variant &v, int index, bool reduced,
                 bool info = false) {
  const int rows = s.nrows(), cols = s.ncols();
  const int step = reduced ? 2 : 1;
  // The division rounds up so that the last node is kept when the count is odd: 5 columns at step
  // 2 give 3 pixels, for columns 0, 2 and 4 from the west.
  const uint32_t w = static_cast<uint32_t>((cols + step - 1) / step);
  const uint32_t h = static_cast<uint32_t>((rows + step - 1) / step);
  const uint16_t spp = v.accuracies ? 4 : 2;
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, reduced ? FILETYPE_REDUCEDIMAGE : 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, v.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, v.format);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  // A MINISBLACK image has one colour sample, so the rest must be declared as extra: 1 of 2
  // samples, or 3 of 4.
  std::vector<uint16_t> extra(spp - 1, EXTRASAMPLE_UNSPECIFIED);
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(spp - 1), extra.data());
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, v.contig ? PLANARCONFIG_CONTIG : PLANARCONFIG_SEPARATE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, v.compression);
  // libtiff knows the predictor tag only once a compression scheme that supports it is set, so
  // this must follow the compression tag.
  if (v.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, v.predictor);
  if (v.tiled) {
    // TIFF requires tile sides to be multiples of 16. Both this size and the strip height below
    // must agree with bw and bh in the write loops.
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3u);
  }
  // Node centres in degrees, longitude positive east.
  double res_x = s.lon_inc / 3600.0 * step, res_y = s.lat_inc / 3600.0 * step;
  // The sub-grid holds seconds with longitude positive west, hence the sign change: a w_lon of
  // 370800 becomes -103 degrees.
  double west = -s.w_lon / 3600.0, north = s.n_lat / 3600.0;
  double half = v.area ? 0.5 : 0.0;
  double scale[3] = {res_x, res_y, 0};
  // The tie point places raster position (0, 0). With pixel-is-area that is the corner of the
  // first pixel, half a cell north-west of its node: for a node at (-103, 52) and 1-degree steps,
  // (-103.5, 52.5). Otherwise it is the node itself.
  double tie[6] = {0, 0, 0, west - half * res_x, north + half * res_y, 0};
  TIFFSetField(tif, TAVO_TAG_PIXEL_SCALE, 3u, scale);
  if (v.tiepoint) TIFFSetField(tif, TAVO_TAG_TIEPOINT, 6u, tie);
  // The first row is the header, whose last number counts the keys that follow; each key row is
  // id, location 0 for a value held in place, count and value. Adding a key means changing that 3
  // and the 16 passed below.
  uint16_t keys[] = {1,    1, 1, 3,
                     1024, 0, 1, static_cast<uint16_t>(v.model),
                     1025, 0, 1, static_cast<uint16_t>(v.area ? 1 : 2),
                     2048, 0, 1, 4326};
  TIFFSetField(tif, TAVO_TAG_GEO_KEYS, 16u, keys);

  if (index == 0 || !v.later_without_metadata) {
    std::vector<Item> items = {{"TYPE", -1, "", v.type}};
    // The overrides touch only the grid's own name. With first_name set, a child still writes the
    // fixture's parent name, which then matches no grid_name in the file.
    std::string name = index == 0 && !v.first_name.empty()    ? v.first_name
                       : index == 1 && !v.second_name.empty() ? v.second_name
                                                              : s.name;
    if (v.names && !info) {
      items.push_back({"grid_name", -1, "", name});
      // A top-level grid is marked by the absence of the item, not by the word NONE.
      if (s.parent != "NONE") items.push_back({"parent_grid_name", -1, "", s.parent});
    }
    int lat = v.lon_first ? 1 : 0, lon = v.lon_first ? 0 : 1;
    if (info) {
      items.push_back({"DESCRIPTION", 0, "description", "latitude_offset_accuracy"});
      items.push_back({"DESCRIPTION", 1, "description", "longitude_offset_accuracy"});
    } else if (v.descriptions) {
      items.push_back({"DESCRIPTION", lat, "description", "latitude_offset"});
      items.push_back({"DESCRIPTION", lon, "description", "longitude_offset"});
    }
    if (!v.unit.empty()) {
      items.push_back({"UNITTYPE", lat, "unittype", info ? "metre" : v.unit});
      items.push_back({"UNITTYPE", lon, "unittype", info ? "metre" : v.unit});
    }
    if (v.west) items.push_back({"positive_value", lon, "", "west"});
    if (v.accuracies) {
      items.push_back({"DESCRIPTION", 2, "description", "latitude_offset_accuracy"});
      items.push_back({"DESCRIPTION", 3, "description", "longitude_offset_accuracy"});
      items.push_back({"UNITTYPE", 2, "unittype", "metre"});
      items.push_back({"UNITTYPE", 3, "unittype", "metre"});
    }
    if (v.scale != 0) {
      for (int k = 0; k < 2; k++) {
        char buf[64];
        // 17 significant digits let a reader recover the exact double.
        std::snprintf(buf, sizeof buf, "%.17g", v.scale);
        items.push_back({"SCALE", k, "scale", buf});
        std::snprintf(buf, sizeof buf, "%.17g", v.offset);
        items.push_back({"OFFSET", k, "offset", buf});
      }
    }
    std::string xml = tavo_tif_metadata_xml(items);
    TIFFSetField(tif, TAVO_TAG_GDAL_METADATA, xml.c_str());
  }

  // Sample values of image node (x, y), x from the west, y from the north.
  auto value = [&](uint32_t x, uint32_t y, int sample) {
    // Nodes start in the south-east corner, going west and then north, while pixels start in the
    // north-west. In a grid of 3 rows and 4 columns, pixel (0, 0) is row 2, column 3, node 11; at
    // step 2, pixel (1, 1) is row 0, column 1, node 1.
    int irow = rows - 1 - static_cast<int>(y) * step, icol = cols - 1 - static_cast<int>(x) * step;
    const fx::Node &n = s.nodes[static_cast<size_t>(irow) * cols + icol];
    int lat = v.lon_first ? 1 : 0;
    if (info) return static_cast<double>(sample == lat ? n.lat_acc : n.lon_acc);
    if (sample == 2) return static_cast<double>(n.lat_acc);
    if (sample == 3) return static_cast<double>(n.lon_acc);
    if (sample == lat) return from_seconds(n.lat_shift, v.unit);
    // Stored longitude shifts are positive west. A stored -0.5 is written as 0.5, or as -0.5 again
    // when the variant is positive west.
    double east = -static_cast<double>(n.lon_shift);
    return from_seconds(v.west ? -east : east, v.unit);
  };
  const size_t bytes = v.bits / 8;
  const uint32_t bw = v.tiled ? 16 : w, bh = v.tiled ? 16 : 3;
  // Separate planes hold one sample each and are written one after the other; a contiguous image
  // is a single plane whose pixels hold all samples.
  const int planes = v.contig ? 1 : spp;
  const size_t per_pixel = v.contig ? bytes * spp : bytes;
  for (int plane = 0; plane < planes; plane++) {
    for (uint32_t y0 = 0; y0 < h; y0 += bh) {
      for (uint32_t x0 = 0; x0 < w; x0 += bw) {
        // Tiles are full size even at the edges, while the last strip holds only the rows left: 5
        // rows make strips of 3 and 2.
        uint32_t block_rows = v.tiled ? bh : std::min(bh, h - y0);
        // The zero fill gives the part of an edge tile beyond the image a defined content.
        std::vector<unsigned char> buf(static_cast<size_t>(bw) * block_rows * per_pixel, 0);
        for (uint32_t y = y0; y < y0 + block_rows && y < h; y++) {
          for (uint32_t x = x0; x < x0 + bw && x < w; x++) {
            // For strips 4 pixels wide with 8 bytes per pixel, the second pixel of the third row
            // starts at (2 * 4 + 1) * 8 = 72.
            size_t at = ((y - y0) * static_cast<size_t>(bw) + (x - x0)) * per_pixel;
            if (v.contig) {
              for (int s2 = 0; s2 < spp; s2++) put_value(buf, at + s2 * bytes, value(x, y, s2), v);
            } else {
              put_value(buf, at, value(x, y, plane), v);
            }
          }
        }
        tmsize_t n = static_cast<tmsize_t>(buf.size());
        uint16_t p = static_cast<uint16_t>(plane);
        // The plane is part of the block number, since the blocks of a later plane are numbered
        // after those of the earlier ones.
        if (v.tiled
                ? TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, p), buf.data(), n) < 0
                : TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, p), buf.data(), n) < 0)
          return false;
      }
    }
  }
  // This also ends the current directory, so the next write_image starts with no tags set.
  return TIFFWriteDirectory(tif) != 0;
}

bool write_info_image(TIFF *tif, const fx::SubFile &s, const Variant &v, int index) {
  return write_image(tif, s, v, index, false, true);
}

}  // namespace

bool write(const fx::Grid &g, const Variant &v, const std::string &path) {
  std::string error;
  std::string mode = std::string("w") + (v.bigtiff ? "8" : "") + (v.big_endian ? "b" : "l");
  TIFF *tif = tavo_tif_open_write(path.c_str(), mode.c_str(), &error);
  if (tif == nullptr) return false;
  bool ok = true;
  for (size_t i = 0; ok && i < g.subs.size(); i++) {
    // Each sub-grid is followed directly by its overview and then its accuracy image, all under
    // the same index. The first failure stops the loop, but the file is still closed.
    ok = write_image(tif, g.subs[i], v, static_cast<int>(i), false) &&
         (!v.overview || write_image(tif, g.subs[i], v, static_cast<int>(i), true)) &&
         (!v.info_image || write_info_image(tif, g.subs[i], v, static_cast<int>(i)));
  }
  TIFFClose(tif);
  // error is read after TIFFClose because closing can still write, so a message left there at that
  // point also makes the result false.
  return ok && error.empty();
}

bool patch_tag(std::string &bytes, uint16_t tag, uint32_t value) {
  // The casts to unsigned char keep bytes of 0x80 and above from being sign-extended into the
  // higher bits.
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (bytes.size() < 8 || bytes.compare(0, 2, "II") != 0) return false;
  size_t ifd = u32(4);
  if (ifd + 2 > bytes.size()) return false;
  uint32_t n = u16(ifd);
  // A directory is a 2-byte count followed by 12-byte entries. With ifd at 8 the first entry
  // covers bytes 10 to 21 and its value starts at 18; the bound stops the loop before an entry cut
  // off by the end of the data.
  for (uint32_t i = 0; i < n && ifd + 2 + 12 * (i + 1) <= bytes.size(); i++) {
    size_t e = ifd + 2 + 12 * i;
    if (u16(e) != tag) continue;
    uint32_t type = u16(e + 2);
    size_t size = type == TIFF_SHORT ? 2 : 4;
    // Bytes go in lowest first: 258 is stored as 2, 1. A SHORT takes only the low 16 bits of
    // value, and the other two bytes of its field stay as they were.
    for (size_t b = 0; b < size; b++)
      bytes[e + 8 + b] = static_cast<char>((value >> (8 * b)) & 0xff);
    return true;
  }
  return false;
}

}  // namespace craft
