// tif_write.cpp -- a loaded grid written as a GeoTIFF grid.
//
// One image per active sub-grid, parents before their children (the tree
// order of the binary writer), each with
//   - samples: latitude offset, longitude offset (positive east), and the
//     two accuracies when any accuracy is not zero; separate planes, DEFLATE
//     with the floating-point predictor, 256 x 256 tiles when larger than one
//     tile, else one strip.  Samples are 32-bit floats in arc-seconds, the
//     values exactly; a grid in degrees keeps them in degrees, and one in
//     minutes gets 64-bit samples in arc-seconds, so that neither loses a bit;
//   - georeferencing: tie point at the north-west node, pixel scale the node
//     spacing, pixel-is-point, geographic CRS keys: a CRS of its own, named
//     after SYSTEM_F, on the source ellipsoid when the header gives one;
//   - GDAL_METADATA: TYPE, the sample descriptions and units, grid_name,
//     parent_grid_name, number_of_nested_grids, and NTV2_* items with the
//     header fields the layout has no place for, so that reading the file
//     back gives the same records and header images.
// Node (x, y) of an image, x east from the west column and y south from the
// north row, is node (nrows-1-y, ncols-1-x) of the record.

#include <string.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "check/check.h"
#include "forms/tif_internal.h"

namespace {

constexpr uint32_t TILE = 256;

std::string text8(const char *field) {
  std::string s(field, 8);
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string number(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// The sub-grids in the order they are written: each parent, then its
// children depth first, top-level grids in the order of the parent list.
void tree_order(const TAVO_REC *r, std::vector<const TAVO_REC *> &out) {
  for (; r != nullptr; r = r->next) {
    out.push_back(r);
    tree_order(r->sub, out);
  }
}

struct Layout {
  bool minutes = false;   // MINUTES: samples as doubles in arc-seconds, exactly
  bool degrees = false;   // DEGREES: samples in degrees, as stored
  bool accuracy = false;  // accuracy samples present
  std::string acc_unit;   // their UNITTYPE
  int source_epsg = 0, target_epsg = 0;
  uint16_t samples() const { return accuracy ? 4 : 2; }
  uint16_t bits() const { return minutes ? 64 : 32; }
};

void put_geokeys(TIFF *tif, const TAVO_HDR *hdr, const Layout &lay) {
  std::vector<uint16_t> keys = {1, 1, 1, 0};
  std::vector<double> doubles;
  std::string ascii;
  auto key = [&keys](int id, int loc, int count, int value) {
    keys.insert(keys.end(), {static_cast<uint16_t>(id), static_cast<uint16_t>(loc),
                             static_cast<uint16_t>(count), static_cast<uint16_t>(value)});
  };
  key(TAVO_KEY_MODEL_TYPE, 0, 1, TAVO_MODEL_GEOGRAPHIC);
  key(TAVO_KEY_RASTER_TYPE, 0, 1, TAVO_RASTER_PIXEL_IS_POINT);
  if (lay.source_epsg != 0) {
    key(TAVO_KEY_GEODETIC_CRS, 0, 1, lay.source_epsg);
  } else {
    // A CRS of its own: named by SYSTEM_F, on the source ellipsoid when the
    // header gives a sensible one.
    const TAVO_FILE_OV *ov = hdr->overview;
    std::string name = text8(ov->s_system_f);
    if (name.empty()) name = "unnamed";
    ascii = name + "|";
    double a = ov->d_major_f, b = ov->d_minor_f;
    bool ellipsoid = std::isfinite(a) && std::isfinite(b) && b > 0 && a >= b && a < 1e8;
    key(TAVO_KEY_GEODETIC_CRS, 0, 1, TAVO_USER_DEFINED);
    key(TAVO_KEY_GEODETIC_CITATION, TAVO_TAG_GEO_ASCII, static_cast<int>(ascii.size()), 0);
    if (ellipsoid) {
      key(TAVO_KEY_GEODETIC_DATUM, 0, 1, TAVO_USER_DEFINED);
      key(TAVO_KEY_PRIME_MERIDIAN, 0, 1, TAVO_GREENWICH);
    }
    key(TAVO_KEY_ANGULAR_UNITS, 0, 1, TAVO_UNIT_DEGREE);
    if (ellipsoid) {
      key(TAVO_KEY_ELLIPSOID, 0, 1, TAVO_USER_DEFINED);
      key(TAVO_KEY_SEMI_MAJOR, TAVO_TAG_GEO_DOUBLES, 1, 0);
      key(TAVO_KEY_SEMI_MINOR, TAVO_TAG_GEO_DOUBLES, 1, 1);
      doubles = {a, b};
    }
  }
  keys[3] = static_cast<uint16_t>(keys.size() / 4 - 1);
  TIFFSetField(tif, TAVO_TAG_GEO_KEYS, static_cast<uint32_t>(keys.size()), keys.data());
  if (!doubles.empty())
    TIFFSetField(tif, TAVO_TAG_GEO_DOUBLES, static_cast<uint32_t>(doubles.size()), doubles.data());
  if (!ascii.empty()) TIFFSetField(tif, TAVO_TAG_GEO_ASCII, ascii.c_str());
}

// The metadata items of header fields first to last - 1, each named for its
// keyword after NTV2_, with its text or its number.
void put_field_items(std::vector<TAVO_TIF_ITEM> &it, const void *image, const TAVO_FIELD *fields,
                     int first, int last) {
  for (int i = first; i < last; i++) {
    const TAVO_FIELD *f = &fields[i];
    const void *v = tavo_field_cvalue(image, f);
    std::string value;
    if (f->kind == TAVO_FIELD_TEXT) {
      value = text8(static_cast<const char *>(v));
    } else {
      double d;
      memcpy(&d, v, sizeof d);
      value = number(d);
    }
    it.push_back({tavo_tif_item_name(*f), -1, "", value});
  }
}

std::vector<TAVO_TIF_ITEM> items_of(const TAVO_HDR *hdr, const TAVO_REC *r, bool first,
                                    const Layout &lay) {
  std::vector<TAVO_TIF_ITEM> it;
  it.push_back({"TYPE", -1, "", "HORIZONTAL_OFFSET"});
  const TAVO_FILE_SF *sf = &hdr->subfiles[r->rec_num];
  std::string name = text8(sf->s_sub_name);
  it.push_back({"grid_name", -1, "", name});
  if (r->parent != nullptr) {
    std::string parent = text8(hdr->subfiles[r->parent->rec_num].s_sub_name);
    it.push_back({"parent_grid_name", -1, "", parent});
    // The child's own text, when it names its parent differently (in
    // another letter case): kept for the way back.
    if (memcmp(sf->s_parent, hdr->subfiles[r->parent->rec_num].s_sub_name, 8) != 0)
      it.push_back({tavo_tif_parent_item(), -1, "", text8(sf->s_parent)});
  }
  if (r->num_subs > 0)
    it.push_back({"number_of_nested_grids", -1, "", std::to_string(r->num_subs)});
  if (first) {
    const TAVO_FILE_OV *ov = hdr->overview;
    if (lay.target_epsg != 0)
      it.push_back({"target_crs_epsg_code", -1, "", std::to_string(lay.target_epsg)});
    put_field_items(it, ov, tavo_ov_fields, TAVO_TIF_OV_ITEMS_FIRST, TAVO_TIF_OV_ITEMS_END);
  }
  if (memcmp(sf->s_parent, "NONE    ", 8) != 0 && r->parent == nullptr)
    it.push_back({tavo_tif_parent_item(), -1, "", text8(sf->s_parent)});
  put_field_items(it, sf, tavo_sf_fields, TAVO_TIF_SF_ITEMS_FIRST, TAVO_TIF_SF_ITEMS_END);

  const char *unit = lay.degrees ? "degree" : "arc-second";
  it.push_back({"DESCRIPTION", 0, "description", "latitude_offset"});
  it.push_back({"UNITTYPE", 0, "unittype", unit});
  it.push_back({"DESCRIPTION", 1, "description", "longitude_offset"});
  it.push_back({"UNITTYPE", 1, "unittype", unit});
  it.push_back({"positive_value", 1, "", "east"});
  if (lay.accuracy) {
    it.push_back({"DESCRIPTION", 2, "description", "latitude_offset_accuracy"});
    if (lay.acc_unit != "unknown") it.push_back({"UNITTYPE", 2, "unittype", lay.acc_unit});
    it.push_back({"DESCRIPTION", 3, "description", "longitude_offset_accuracy"});
    if (lay.acc_unit != "unknown") it.push_back({"UNITTYPE", 3, "unittype", lay.acc_unit});
  }
  return it;
}

// The value of sample s at record node k, as the image holds it: the
// samples are the node's four values in file order, the longitude offset
// positive east, the offsets in the image's unit.
double sample_value(const TAVO_REC *r, int k, int s, const Layout &lay) {
  float v[4];
  tavo_node_to_file(r, k, v);
  if (s >= 2) return v[s == 2 ? 2 : 3];
  // A float times 60 is exact in a double, and so is the way back.
  double f = lay.minutes ? 60.0 : 1.0;
  return (s == 1 ? -static_cast<double>(v[1]) : static_cast<double>(v[0])) * f;
}

// Fills buf with block (x0, y0, w x h, in a block of bw x bh) of sample s.
void fill_block(const TAVO_REC *r, int s, uint32_t x0, uint32_t y0, uint32_t bw, uint32_t bh,
                const Layout &lay, std::vector<unsigned char> &buf) {
  size_t size = lay.bits() / 8;
  buf.assign(static_cast<size_t>(bw) * bh * size, 0);
  uint32_t ncols = static_cast<uint32_t>(r->ncols), nrows = static_cast<uint32_t>(r->nrows);
  for (uint32_t y = y0; y < y0 + bh && y < nrows; y++) {
    for (uint32_t x = x0; x < x0 + bw && x < ncols; x++) {
      int k = static_cast<int>((nrows - 1 - y) * ncols + (ncols - 1 - x));
      double v = sample_value(r, k, s, lay);
      unsigned char *p = buf.data() + ((y - y0) * static_cast<size_t>(bw) + (x - x0)) * size;
      if (lay.minutes) {
        memcpy(p, &v, 8);
      } else {
        float fv = static_cast<float>(v);  // exact: v came from a float
        memcpy(p, &fv, 4);
      }
    }
  }
}

bool write_image(TIFF *tif, const TAVO_HDR *hdr, const TAVO_REC *r, bool first, const Layout &lay,
                 const std::string &description) {
  uint32_t w = static_cast<uint32_t>(r->ncols), h = static_cast<uint32_t>(r->nrows);
  uint16_t n = lay.samples();
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, lay.bits());
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, n);
  std::vector<uint16_t> extra(n - 1, EXTRASAMPLE_UNSPECIFIED);
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(n - 1), extra.data());
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // libtiff's floating-point predictor, writing a file of the other byte
  // order than the host's, stores bytes that neither it nor GDAL reads back
  // as written: such a file goes without the predictor.
  TIFFSetField(tif, TIFFTAG_PREDICTOR,
               TIFFIsByteSwapped(tif) ? PREDICTOR_NONE : PREDICTOR_FLOATINGPOINT);
  TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 6);
  bool tiled = w > TILE || h > TILE;
  if (tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, TILE);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, TILE);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  }
  if (first && !description.empty())
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  double scale[3] = {r->lon_inc, r->lat_inc, 0.0};
  double tie[6] = {0.0, 0.0, 0.0, r->lon_min, r->lat_max, 0.0};
  TIFFSetField(tif, TAVO_TAG_PIXEL_SCALE, 3u, scale);
  TIFFSetField(tif, TAVO_TAG_TIEPOINT, 6u, tie);
  put_geokeys(tif, hdr, lay);
  std::string xml = tavo_tif_metadata_xml(items_of(hdr, r, first, lay));
  TIFFSetField(tif, TAVO_TAG_GDAL_METADATA, xml.c_str());

  std::vector<unsigned char> buf;
  if (tiled) {
    for (uint32_t y = 0; y < h; y += TILE) {
      for (uint32_t x = 0; x < w; x += TILE) {
        for (uint16_t s = 0; s < n; s++) {
          fill_block(r, s, x, y, TILE, TILE, lay, buf);
          if (TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, s), buf.data(),
                                   static_cast<tmsize_t>(buf.size())) < 0)
            return false;
        }
      }
    }
  } else {
    for (uint16_t s = 0; s < n; s++) {
      fill_block(r, s, 0, 0, w, h, lay, buf);
      if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, 0, s), buf.data(),
                                static_cast<tmsize_t>(buf.size())) < 0)
        return false;
    }
  }
  return TIFFWriteDirectory(tif) != 0;
}

// What a record needs to be an image: whole rows and columns of nodes,
// held in memory.
bool fits_an_image(const TAVO_REC *r) {
  if (!(r->lat_inc > 0) || !(r->lon_inc > 0) || !std::isfinite(r->lat_inc) ||
      !std::isfinite(r->lon_inc))
    return false;
  if (r->nrows < 1 || r->ncols < 1) return false;
  return static_cast<long long>(r->nrows) * r->ncols == r->num && r->shifts != nullptr;
}

int write_tif(TAVO_HDR *hdr, const char *path, int byte_order) {
  Layout lay;
  // The header texts as the binary writer would write them: keywords in
  // place, no unprintable bytes.
  tavo_validate_ov(hdr, nullptr, 0);
  const TAVO_UNIT *unit = tavo_unit_of_gs_type(hdr->gs_type, 8);
  if (unit == nullptr) unit = tavo_unit_of_tif_name("arc-second");
  lay.minutes = unit->seconds == 60.0;
  lay.degrees = unit->seconds == 3600.0;
  lay.acc_unit = unit->tif_name;

  std::vector<const TAVO_REC *> order;
  tree_order(hdr->first_parent, order);
  double raw_bytes = 0;
  for (const TAVO_REC *r : order) {
    if (!fits_an_image(r)) return TAVO_ERR_INV_GS_COUNT;
    tavo_validate_sf(hdr, nullptr, r->rec_num, 0);
    for (int k = 0; r->accurs != nullptr && k < r->num && !lay.accuracy; k++) {
      uint32_t bits[2];
      memcpy(bits, r->accurs[k], sizeof bits);
      lay.accuracy = (bits[0] | bits[1]) != 0;
    }
  }
  for (const TAVO_REC *r : order)
    raw_bytes += static_cast<double>(r->num) * lay.samples() * lay.bits() / 8;
  // Classic TIFF addresses 4 GiB; beyond (allowing for incompressible data
  // and the directories) the file is BigTIFF.
  bool big = raw_bytes * 1.01 + 65536.0 * static_cast<double>(order.size()) > 4.0e9;
  bool big_endian =
      byte_order == TAVO_ENDIAN_BIG || (byte_order == TAVO_ENDIAN_NATIVE && tavo_is_big_endian());
  std::string mode = std::string("w") + (big ? "8" : "") + (big_endian ? "b" : "l");

  std::string error;
  TIFF *tif = tavo_tif_open_write(path, mode.c_str(), &error);
  if (tif == nullptr) return TAVO_ERR_CANNOT_OPEN_FILE;
  const char *slash = strrchr(hdr->path, '/');
  std::string description = text8(hdr->overview->s_system_f) + " to " +
                            text8(hdr->overview->s_system_t) + ", converted from " +
                            (slash != nullptr ? slash + 1 : hdr->path);
  bool ok = true;
  for (size_t i = 0; ok && i < order.size(); i++)
    ok = write_image(tif, hdr, order[i], i == 0, lay, description);
  TIFFClose(tif);  // flushes; an error shows in error
  return ok && error.empty() ? TAVO_ERR_OK : TAVO_ERR_IOERR;
}

}  // namespace

int tavo_write_file_tif(TAVO_HDR *hdr, const char *path, int byte_order) {
  if (strlen(path) > TAVO_MAX_PATH) return TAVO_ERR_CANNOT_OPEN_FILE;
  try {
    return write_tif(hdr, path, byte_order);
  } catch (const std::bad_alloc &) {
    return TAVO_ERR_NO_MEMORY;
  }
}
