// geotiff_read.cpp -- the images of a GeoTIFF horizontal offset grid read
// into sub-grids, in every layout libtiff decodes: strips or tiles,
// contiguous or separate planes, any compression and predictor, either
// byte order; 16- and 32-bit integer samples (with SCALE and OFFSET) and
// 32- and 64-bit floats; offsets in arc-seconds, degrees or radians, the
// longitude positive east or west, in whichever samples DESCRIPTION names.
// Reduced-resolution images and masks are skipped, and so are later images
// of another TYPE.
//
// A hostile file costs bounded time and memory: the values a file claims
// are refused when they exceed what its size can hold at the best ratio of
// its compression, or the caller's limit of nodes.

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "geotiff_read.h"

namespace tool::gtiff {

namespace {

// Turns the images of one TIFF file into sub-grids and passes them on as the bytes of a binary
// grid-shift file. Control starts in read_geotiff_grid, which opens the file and has read_images
// walk its directories in order. Each image kept is checked for type, size, georeferencing and
// sample meaning before its arrays are allocated, and then read_values decodes the blocks, sending
// each number through a SampleRule. The first image kept sets the unit of the shifts and the
// source CRS for the whole set, so later images are converted to match it. Only when every image
// has been read does build_image lay out the result.
constexpr int MAX_IMAGES = 10000;  // sub-grids a grid-shift file is linked with, quadratically

// Zero in a number means that the key was not given; present tells a file without a key directory
// from one whose directory lacks the keys wanted here. The values are copies, so they outlast the
// directory they were read from.
struct Keys {
  bool present = false;
  int model = 0, raster = 0, crs = 0, angular = 0, projected = 0;
  std::string citation;
  double semi_major = 0, semi_minor = 0;
};

// The key directory is an array of shorts: a header of four, whose last is the number of keys,
// then four per key: id, location, count and value. Missing or short directories give a Keys with
// present false.
Keys read_keys(TIFF *tif) {
  Keys k;
  uint32_t n = 0;
  uint16_t *v = nullptr;
  if (TIFFGetField(tif, TAG_GEO_KEYS, &n, &v) != 1 || v == nullptr || n < 4) return k;
  k.present = true;
  uint32_t count = 0;
  double *dbl = nullptr;
  if (TIFFGetField(tif, TAG_GEO_DOUBLES, &count, &dbl) != 1) dbl = nullptr, count = 0;
  char *ascii = nullptr;
  if (TIFFGetField(tif, TAG_GEO_ASCII, &ascii) != 1) ascii = nullptr;
  size_t ascii_len = ascii != nullptr ? std::strlen(ascii) : 0;
  uint32_t keys = v[3];
  // The declared number of keys is not enough: an entry is read only if its four shorts lie inside
  // the n that libtiff returned. With n = 12, entries 0 and 1 fit (shorts 4 to 11) and a third is
  // ignored.
  for (uint32_t i = 0; i < keys && 4 + 4 * i + 3 < n; i++) {
    const uint16_t *e = v + 4 + 4 * i;
    int id = e[0], loc = e[1], cnt = e[2], val = e[3];
    // Location 0 means that the value itself is in the entry. Otherwise the location is the tag
    // holding the value, and val is an index into that tag's array.
    if (loc == 0) {
      if (id == KEY_MODEL_TYPE) k.model = val;
      if (id == KEY_RASTER_TYPE) k.raster = val;
      if (id == KEY_GEODETIC_CRS) k.crs = val;
      if (id == KEY_ANGULAR_UNITS) k.angular = val;
      if (id == KEY_PROJECTED_CRS) k.projected = val;
    } else if (loc == static_cast<int>(TAG_GEO_DOUBLES) && dbl != nullptr &&
               static_cast<uint32_t>(val) < count) {
      if (id == KEY_SEMI_MAJOR) k.semi_major = dbl[val];
      if (id == KEY_SEMI_MINOR) k.semi_minor = dbl[val];
    } else if (loc == static_cast<int>(TAG_GEO_ASCII) && ascii != nullptr &&
               id == KEY_GEODETIC_CITATION && static_cast<size_t>(val) < ascii_len) {
      // The count is cut to what is left of the string after val. The trailing '|' that GeoTIFF
      // puts after each text is then stripped, with any blanks.
      std::string s(ascii + val, std::min<size_t>(cnt, ascii_len - val));
      while (!s.empty() && (s.back() == '|' || s.back() == ' ')) s.pop_back();
      k.citation = s;
    }
  }
  return k;
}

// Seconds of arc per unit of an offset sample, or 0 when not an angle this
// reader knows.
double seconds_per(const std::string &unit) {
  if (unit == "arc-second") return 1.0;
  if (unit == "degree") return 3600.0;
  // A half turn is pi radians, or 180 * 3600 = 648000 seconds, so one radian is about 206264.8
  // seconds.
  if (unit == "radian") return 648000.0 / 3.14159265358979323846;
  return 0.0;
}

// Anything but DEGREES and MINUTES counts as seconds; read_images stores no other names than these
// and SECONDS in gs_type.
double seconds_per_gs(const std::string &gs) {
  return gs == "DEGREES" ? 3600.0 : gs == "MINUTES" ? 60.0 : 1.0;
}

// Accepts leading blanks, but the number must then run to the end of the text: "0.01 m" is
// refused. std::from_chars ignores the locale, so the decimal point is a point everywhere.
bool parse_double(const std::string &s, double *v) {
  const char *first = s.c_str(), *last = first + s.size();
  while (first < last && *first == ' ') first++;
  auto res = std::from_chars(first, last, *v);
  return res.ec == std::errc() && res.ptr == last;
}

// How one sample becomes a value of the grid-shift file.
struct SampleRule {
  // The sample's position within a node, counted from 0; read_values uses it as the plane number
  // when the planes are separate.
  int index = -1;
  double scale = 1.0, offset = 0.0;
  bool scaled = false;
  double from = 0.0, to = 0.0;  // seconds per unit of the sample and of the file; 0: as stored
  bool negate = false;
};

// A SCALE or OFFSET that is missing, malformed or not finite leaves the neutral 1 or 0. The units
// are set only when they differ and from is known, so values already in the file's unit skip the
// arithmetic and keep their exact bits.
SampleRule rule_for(const std::vector<Item> &items, int index, double from, double to,
                    bool negate) {
  SampleRule r;
  r.index = index;
  double s = 1.0, o = 0.0;
  const std::string *v = find_item(items, "SCALE", index);
  if (v != nullptr && parse_double(*v, &s) && std::isfinite(s)) r.scale = s;
  v = find_item(items, "OFFSET", index);
  if (v != nullptr && parse_double(*v, &o) && std::isfinite(o)) r.offset = o;
  r.scaled = r.scale != 1.0 || r.offset != 0.0;
  if (from != to && from != 0.0) {
    r.from = from;
    r.to = to;
  }
  r.negate = negate;
  return r;
}

// The order matters: scale and offset first, since the unit is that of the scaled value, then the
// unit, then the sign. A raw 250 with SCALE 0.001, in degrees, for a file in seconds and with
// negate set, becomes 0.25, then 900, then -900.
float apply(const SampleRule &r, double raw) {
  double v = r.scaled ? r.offset + r.scale * raw : raw;
  // A unit conversion goes through seconds, so that a float that was
  // widened and multiplied by 60 or 3600 comes back exactly.
  if (r.from != 0.0) v = v * r.from / r.to;
  if (r.negate) v = -v;
  return static_cast<float>(v);
}

// The best ratio of decoded to stored bytes that a compression reaches.
double best_ratio(uint16_t compression) {
  // PackBits makes at most 128 bytes out of 2, hence 64. Deflate cannot pass about 1032 to 1, so
  // 1100 leaves some room. A compression not named here gets a very wide limit rather than a
  // refusal.
  switch (compression) {
    case COMPRESSION_NONE:
      return 1.0;
    case COMPRESSION_PACKBITS:
      return 64.0;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1100.0;
    case COMPRESSION_LZW:
      return 4096.0;
    default:
      return 32768.0;
  }
}

// Expects one of the combinations that read_images lets through: a float of 32 or 64 bits, or an
// integer of 16 or 32. The bytes are already in the machine's order, because libtiff swaps them
// when it decodes. They are copied with memcpy since p need not be aligned, and a double holds
// every one of these integers exactly.
double raw_value(const unsigned char *p, uint16_t format, uint16_t bits) {
  if (format == SAMPLEFORMAT_IEEEFP) {
    if (bits == 32) {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  if (bits == 16) {
    if (format == SAMPLEFORMAT_INT) {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  if (format == SAMPLEFORMAT_INT) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The starting values are the ones TIFF gives to tags that are absent. One-bit samples are refused
// later, so an image that does not state its sample size is not read.
struct Shape {
  uint32_t width = 0, height = 0;
  uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
};

// Reads the samples the rules name into the sub-grid's arrays.
bool read_values(TIFF *tif, const Shape &sh,
                 const std::vector<std::pair<SampleRule, std::vector<float> *>> &want,
                 std::string *why) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  uint32_t bw = sh.width, bh = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &bw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &bh);
  } else {
    // Without the tag, libtiff gives the largest 32-bit number, meaning one strip for the whole
    // image. Cutting it to the height keeps the buffer to the rows that exist.
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bh);
    if (bh > sh.height) bh = sh.height;
  }
  if (bw == 0 || bh == 0) {
    *why = "its tiles or strips have no size";
    return false;
  }
  const size_t bytes = sh.bits / 8;
  // With a single sample per node the two planar layouts are the same, so only real separate
  // planes get a plane number.
  const bool separate = sh.planar == PLANARCONFIG_SEPARATE && sh.spp > 1;
  const size_t per_pixel = separate ? bytes : bytes * sh.spp;
  const size_t block_bytes = static_cast<size_t>(bw) * bh * per_pixel;
  // Dividing back shows whether the product overflowed. The limit of 2 GiB then holds for the one
  // buffer that all blocks share.
  if (block_bytes / per_pixel / bw != bh || block_bytes > (size_t(1) << 31)) {
    *why = "its tiles or strips are too large";
    return false;
  }
  std::vector<unsigned char> buf(block_bytes);
  const uint32_t w = sh.width, h = sh.height;
  // Each rule makes its own pass over the image, so contiguous samples have their blocks decoded
  // once per rule. In return, one block buffer is enough.
  for (const auto &[rule, out] : want) {
    uint16_t plane = separate ? static_cast<uint16_t>(rule.index) : 0;
    // In contiguous data the samples of a node lie side by side: sample 1 of 32-bit floats starts
    // 4 bytes into the node. In separate planes the block holds this sample alone.
    size_t in_pixel = separate ? 0 : rule.index * bytes;
    for (uint32_t y0 = 0; y0 < h; y0 += bh) {
      for (uint32_t x0 = 0; x0 < w; x0 += bw) {
        // Tiles at the right and bottom edges are padded to full size, and the last strip may be
        // short. Only the part inside the image is copied, while the step from row to row stays
        // bw.
        uint32_t rows = std::min(bh, h - y0), cols = std::min(bw, w - x0);
        tmsize_t got, need;
        if (tiled) {
          got = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, plane), buf.data(),
                                    static_cast<tmsize_t>(block_bytes));
          need = static_cast<tmsize_t>(block_bytes);
        } else {
          got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, plane), buf.data(),
                                     static_cast<tmsize_t>(block_bytes));
          need = static_cast<tmsize_t>(static_cast<size_t>(rows) * bw * per_pixel);
        }
        // A full tile is always expected, but a strip only needs the rows it really has. libtiff's
        // error value of -1 fails this test too.
        if (got < need) {
          *why = std::string("its ") + (tiled ? "tile" : "strip") + " at row " +
                 std::to_string(y0) + ", column " + std::to_string(x0) + " cannot be read";
          return false;
        }
        for (uint32_t y = 0; y < rows; y++) {
          const unsigned char *row = buf.data() + static_cast<size_t>(y) * bw * per_pixel;
          // TIFF rows run from north to south and west to east; the sub-grid's arrays start at the
          // south-east corner and run west, then north. In an image 4 wide and 3 high, the first
          // pixel goes to 2 * 4 + 3 = 11 and the last to 0. That is why k counts down along a row.
          size_t k = static_cast<size_t>(h - 1 - (y0 + y)) * w + (w - 1 - x0);
          for (uint32_t x = 0; x < cols; x++, k--)
            (*out)[k] = apply(rule, raw_value(row + x * per_pixel + in_pixel, sh.format, sh.bits));
        }
      }
    }
  }
  return true;
}

// True unless some sample has a DESCRIPTION and none is described as a
// latitude or longitude offset.  Samples without descriptions are taken
// as the latitude and longitude offsets, in that order.
bool has_offsets(const std::vector<Item> &items) {
  bool described = false;
  for (const Item &it : items) {
    if (it.sample < 0 || it.name != "DESCRIPTION") continue;
    described = true;
    if (it.value == "latitude_offset" || it.value == "longitude_offset") return true;
  }
  return !described;
}

// The vertical types are matched by their beginning, so any TYPE that continues VERTICAL_OFFSET
// gets the same message.
std::string type_refusal(const std::string &type) {
  if (type.rfind("VERTICAL_OFFSET", 0) == 0 || type == "ELLIPSOIDAL_HEIGHT_OFFSET")
    return "it is a vertical grid (TYPE=" + type +
           "); a grid-shift file holds horizontal offsets only";
  if (type == "GEOGRAPHIC_3D_OFFSET")
    return "it holds height offsets too (TYPE=" + type +
           "), which a grid-shift file has no place for";
  return "its TYPE is " + type + ", not HORIZONTAL_OFFSET";
}

}  // namespace

bool read_images(TIFF *tif, long long file_size, long long max_nodes, GridSet *set,
                 std::string *why) {
  long long nodes = 0;
  double decoded = 0;
  std::vector<Item> first_items;
  Keys first_keys;
  bool have_first = false;
  for (int ifd = 0;; ifd++) {
    std::string where = "image " + std::to_string(ifd + 1);
    auto refuse = [&](const std::string &text) {
      *why = where + ": " + text;
      return false;
    };
    uint32_t subfile = 0;
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile) != 1) subfile = 0;
    bool skip = (subfile & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) != 0;
    std::vector<Item> items;
    char *xml = nullptr;
    bool has_xml = TIFFGetField(tif, TAG_GDAL_METADATA, &xml) == 1 && xml != nullptr;
    if (has_xml) items = parse_metadata(xml);
    const std::string *type = find_item(items, "TYPE");
    if (!skip && !have_first && type != nullptr && *type != "HORIZONTAL_OFFSET")
      return refuse(type_refusal(*type));
    if (!skip && have_first && type != nullptr && *type != "HORIZONTAL_OFFSET") skip = true;
    // An image whose samples are described, none of them as an offset
    // (accuracies or other information beside the grid), is no sub-grid.
    if (!skip && has_xml && !has_offsets(items)) skip = true;
    if (!skip) {
      if (set->grids.size() >= MAX_IMAGES)
        return refuse("more than " + std::to_string(MAX_IMAGES) + " sub-grids");
      // Sample descriptions and units, when an image has no metadata of its
      // own, are those of the first.
      if (!has_xml && have_first) {
        for (const Item &it : first_items)
          if (it.sample >= 0) items.push_back(it);
      }
      Keys keys = read_keys(tif);
      if (!keys.present) keys = first_keys;
      if (keys.model == MODEL_PROJECTED || keys.projected != 0)
        return refuse("it is a projected grid; a grid-shift file holds geographic grids only");
      if (keys.model == MODEL_GEOCENTRIC)
        return refuse("its CRS is geocentric; a grid-shift file holds geographic grids only");
      if (keys.angular != 0 && keys.angular != UNIT_DEGREE)
        return refuse("its angular unit is EPSG:" + std::to_string(keys.angular) +
                      "; only degrees are read");

      Shape sh;
      TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &sh.width);
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &sh.height);
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &sh.spp);
      TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &sh.bits);
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sh.format);
      TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &sh.planar);
      uint16_t compression = COMPRESSION_NONE;
      TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
      bool type_ok = (sh.format == SAMPLEFORMAT_IEEEFP && (sh.bits == 32 || sh.bits == 64)) ||
                     ((sh.format == SAMPLEFORMAT_INT || sh.format == SAMPLEFORMAT_UINT) &&
                      (sh.bits == 16 || sh.bits == 32));
      if (!type_ok)
        return refuse("its samples are " + std::to_string(sh.bits) + "-bit " +
                      (sh.format == SAMPLEFORMAT_IEEEFP ? "floats"
                       : sh.format == SAMPLEFORMAT_INT  ? "signed integers"
                       : sh.format == SAMPLEFORMAT_UINT ? "unsigned integers"
                                                        : "values of an unknown format") +
                      "; a grid holds 16- or 32-bit integers, or 32- or 64-bit floats");
      if (sh.spp < 2) return refuse("it has fewer than two samples per node");
      if (sh.width == 0 || sh.height == 0) return refuse("it has no nodes");
      long long n = static_cast<long long>(sh.width) * sh.height;
      nodes += n;
      decoded += static_cast<double>(n) * sh.spp * (sh.bits / 8);
      if (n > 0x7fffffffLL || nodes > max_nodes)
        return refuse(std::to_string(sh.width) + " x " + std::to_string(sh.height) +
                      " nodes are more than this tool reads (" + std::to_string(max_nodes) +
                      " in all)");
      if (decoded > best_ratio(compression) * static_cast<double>(file_size) + 65536.0)
        return refuse(std::to_string(sh.width) + " x " + std::to_string(sh.height) +
                      " nodes are more than a file of " + std::to_string(file_size) +
                      " bytes can hold");

      // Georeferencing: node centres from the tie point and pixel scale.
      uint32_t cnt = 0;
      double *tie = nullptr, *scale = nullptr;
      if (TIFFGetField(tif, TAG_TIEPOINT, &cnt, &tie) != 1 || tie == nullptr || cnt < 6)
        return refuse("it has no tie point (ModelTiepointTag)");
      if (TIFFGetField(tif, TAG_PIXEL_SCALE, &cnt, &scale) != 1 || scale == nullptr || cnt < 2)
        return refuse("it has no pixel scale (ModelPixelScaleTag)");
      SubGrid g;
      g.ifd = ifd;
      g.width = static_cast<int>(sh.width);
      g.height = static_cast<int>(sh.height);
      g.res_x = scale[0];
      g.res_y = scale[1];
      double half = keys.raster == RASTER_PIXEL_IS_POINT ? 0.0 : 0.5;
      g.west = tie[3] + (half - tie[0]) * g.res_x;
      g.north = tie[4] - (half - tie[1]) * g.res_y;
      if (!(g.res_x > 0) || !(g.res_y > 0) || !std::isfinite(g.res_x) || !std::isfinite(g.res_y) ||
          !std::isfinite(g.west) || !std::isfinite(g.north) || !std::isfinite(g.east()) ||
          !std::isfinite(g.south()))
        return refuse("its georeferencing is no north-up grid of positive spacing");

      // Which sample is what, in which unit.
      int lat = 0, lon = 1, lat_acc = -1, lon_acc = -1;
      for (int s = 0; s < sh.spp; s++) {
        const std::string *d = find_item(items, "DESCRIPTION", s);
        if (d == nullptr) continue;
        if (*d == "latitude_offset") lat = s;
        if (*d == "longitude_offset") lon = s;
        if (*d == "latitude_offset_accuracy") lat_acc = s;
        if (*d == "longitude_offset_accuracy") lon_acc = s;
        if (*d == "easting_offset" || *d == "northing_offset")
          return refuse("it is a projected grid (" + *d +
                        "); a grid-shift file holds geographic grids only");
      }
      if (lat == lon) return refuse("its latitude and longitude offsets are the same sample");
      if (lat_acc < 0 || lon_acc < 0 || lat_acc == lon_acc) lat_acc = lon_acc = -1;
      std::string units[2];
      for (int i = 0; i < 2; i++) {
        const std::string *u = find_item(items, "UNITTYPE", i == 0 ? lat : lon);
        units[i] = u != nullptr ? *u : "arc-second";
        if (seconds_per(units[i]) == 0.0)
          return refuse("its " + std::string(i == 0 ? "latitude" : "longitude") +
                        " offsets are in '" + units[i] +
                        "'; a grid-shift file holds arc-seconds, degrees or radians");
      }
      // The sign item turns only a sample described as the longitude
      // offset; undescribed samples keep the default, east.
      const std::string *pos = find_item(items, "positive_value", lon);
      const std::string *lon_desc = find_item(items, "DESCRIPTION", lon);
      bool west_positive = pos != nullptr && *pos == "west" && lon_desc != nullptr &&
                           *lon_desc == "longitude_offset";

      if (!have_first) {
        have_first = true;
        first_items = items;
        first_keys = keys;
        const std::string *gs = find_item(items, "NTV2_GS_TYPE");
        set->own_metadata = gs != nullptr;
        if (gs != nullptr && (*gs == "SECONDS" || *gs == "MINUTES" || *gs == "DEGREES")) {
          set->gs_type = *gs;
        } else {
          // Offsets in degrees stay in degrees, exactly; anything else
          // becomes seconds.
          set->gs_type = units[0] == "degree" && units[1] == "degree" ? "DEGREES" : "SECONDS";
          set->own_metadata = false;
        }
        if (keys.crs > 0 && keys.crs < USER_DEFINED) set->source_epsg = keys.crs;
        set->source_name = keys.citation;
        set->semi_major = keys.semi_major;
        set->semi_minor = keys.semi_minor;
      }
      double to = seconds_per_gs(set->gs_type);
      std::vector<std::pair<SampleRule, std::vector<float> *>> want;
      g.lat.resize(n);
      g.lon.resize(n);
      want.push_back({rule_for(items, lat, seconds_per(units[0]), to, false), &g.lat});
      want.push_back({rule_for(items, lon, seconds_per(units[1]), to, !west_positive), &g.lon});
      if (lat_acc >= 0) {
        g.lat_acc.resize(n);
        g.lon_acc.resize(n);
        for (int i = 0; i < 2; i++) {
          int s = i == 0 ? lat_acc : lon_acc;
          const std::string *u = find_item(items, "UNITTYPE", s);
          // The tool's own files hold the accuracies as the grid-shift file
          // did; others are converted when their unit is an angle.
          double from = set->own_metadata || u == nullptr ? 0.0 : seconds_per(*u);
          want.push_back({rule_for(items, s, from, to, false), i == 0 ? &g.lat_acc : &g.lon_acc});
        }
      }
      if (!read_values(tif, sh, want, why)) return refuse(*why);
      g.items = std::move(items);
      set->grids.push_back(std::move(g));
    }
    // A file cut short loses the images after this one: an error, not
    // the end.
    bool last = TIFFLastDirectory(tif) != 0;
    if (TIFFReadDirectory(tif) != 1) {
      if (!last) {
        *why = "the file is damaged after image " + std::to_string(ifd + 1);
        return false;
      }
      break;
    }
  }
  if (set->grids.empty()) {
    *why = "no image of horizontal offsets";
    return false;
  }
  return true;
}

}  // namespace tool::gtiff

namespace tool::gtiff {

// On false, result->why holds the reason, and the other members are not to be used. On success,
// image holds the grid-shift file's bytes and parents the record number of each sub-grid's parent,
// or -1, which convert_from_geotiff compares with the tree the library builds.
bool read_geotiff_grid(const std::string &path, ReadResult *result, long long max_nodes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    result->why = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  // Pipes and devices have no size to hold the claims of the file against, and opening a pipe
  // could wait for ever.
  if (!S_ISREG(st.st_mode)) {
    result->why = "not a regular file";
    return false;
  }
  TiffFile file;
  // libtiff's own buffers (tag arrays, compressed blocks) stay modest.
  if (!file.open(path, "r", 256LL << 20)) {
    result->why = "not a readable TIFF file (" + file.error + ")";
    return false;
  }
  // Kept for the caller, which writes the output in this order when it is asked to follow the
  // input file.
  result->big_endian = TIFFIsBigEndian(file.tif) != 0;
  GridSet set;
  std::string why;
  if (!read_images(file.tif, static_cast<long long>(st.st_size), max_nodes, &set, &why)) {
    result->why = why;
    // libtiff's own message, when there is one, is added to say why a block or a directory failed.
    if (!file.error.empty()) result->why += " (" + file.error + ")";
    return false;
  }
  if (!build_image(set, &result->image, &result->parents, &why)) {
    result->why = why;
    return false;
  }
  return true;
}

}  // namespace tool::gtiff
