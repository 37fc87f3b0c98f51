// tif_read.cpp -- GeoTIFF horizontal offset grids: the reader of their
// images, the decoding of a block of values, and the loader.
//
// Any layout libtiff decodes is read: strips or tiles, contiguous or
// separate planes, any compression and predictor, either byte order,
// BigTIFF; 16- and 32-bit integer samples (with SCALE and OFFSET) and 32-
// and 64-bit floats; offsets in arc-seconds (also when UNITTYPE is
// absent), degrees or radians, in whichever samples DESCRIPTION names.
// The rules are PROJ's: positive_value=west turns only the sample that
// DESCRIPTION names longitude_offset; an image whose samples are described,
// none of them as an offset (accuracies or other information beside the
// grid), is no sub-grid; reduced-resolution images and masks are skipped,
// and so are later images of another TYPE.
//
// The loader reads the georeferencing and metadata of every image, makes
// the header images of a grid-shift file from them (tif_tree.cpp) and
// fills the records from those as the binary loader does, so that a
// GeoTIFF grid and the binary file converted from it load into the same
// records and values.  Each record's nodes get positions in a virtual
// run of 16-byte grid-shift records (TAVO_REC.offset, rec after rec, in
// image order), which clipping trims as it trims a binary file's; values
// are decoded block by block, into memory at load, or on demand through
// the handle's cache (tif_blocks.cpp).  Opening on demand decodes none.
//
// A hostile file costs bounded time and memory: the values a file claims
// are refused when they exceed what its size can hold at the best ratio of
// its compression.

#include <string.h>
#include <sys/stat.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <new>

#include "tavo_test_internal.h"
#include "forms/tif_internal.h"
#include "search/search.h"

namespace {

constexpr int MAX_IMAGES = 10000;  // sub-grids a grid-shift file is linked with, quadratically

struct Keys {
  bool present = false;
  int model = 0, raster = 0, crs = 0, angular = 0, projected = 0;
  std::string citation;
  double semi_major = 0, semi_minor = 0, inv_flattening = 0;
};

Keys read_keys(TIFF *tif) {
  Keys k;
  uint32_t n = 0;
  uint16_t *v = nullptr;
  if (TIFFGetField(tif, TAVO_TAG_GEO_KEYS, &n, &v) != 1 || v == nullptr || n < 4) return k;
  k.present = true;
  uint32_t count = 0;
  double *dbl = nullptr;
  if (TIFFGetField(tif, TAVO_TAG_GEO_DOUBLES, &count, &dbl) != 1) dbl = nullptr, count = 0;
  char *ascii = nullptr;
  if (TIFFGetField(tif, TAVO_TAG_GEO_ASCII, &ascii) != 1) ascii = nullptr;
  size_t ascii_len = ascii != nullptr ? strlen(ascii) : 0;
  uint32_t keys = v[3];
  for (uint32_t i = 0; i < keys && 4 + 4 * i + 3 < n; i++) {
    const uint16_t *e = v + 4 + 4 * i;
    int id = e[0], loc = e[1], cnt = e[2], val = e[3];
    if (loc == 0) {
      if (id == TAVO_KEY_MODEL_TYPE) k.model = val;
      if (id == TAVO_KEY_RASTER_TYPE) k.raster = val;
      if (id == TAVO_KEY_GEODETIC_CRS) k.crs = val;
      if (id == TAVO_KEY_ANGULAR_UNITS) k.angular = val;
      if (id == TAVO_KEY_PROJECTED_CRS) k.projected = val;
    } else if (loc == static_cast<int>(TAVO_TAG_GEO_DOUBLES) && dbl != nullptr &&
               static_cast<uint32_t>(val) < count) {
      if (id == TAVO_KEY_SEMI_MAJOR) k.semi_major = dbl[val];
      if (id == TAVO_KEY_SEMI_MINOR) k.semi_minor = dbl[val];
      if (id == TAVO_KEY_INV_FLATTENING) k.inv_flattening = dbl[val];
    } else if (loc == static_cast<int>(TAVO_TAG_GEO_ASCII) && ascii != nullptr &&
               id == TAVO_KEY_GEODETIC_CITATION && static_cast<size_t>(val) < ascii_len) {
      std::string s(ascii + val, std::min<size_t>(cnt, ascii_len - val));
      // GDAL writes "GCS Name = NAME|Datum = ...|...": the CRS is NAME.
      const std::string gcs = "GCS Name = ";
      if (s.compare(0, gcs.size(), gcs) == 0) s = s.substr(gcs.size(), s.find('|') - gcs.size());
      while (!s.empty() && (s.back() == '|' || s.back() == ' ')) s.pop_back();
      k.citation = s;
    }
  }
  // Most writers give an ellipsoid by its semi-major axis and inverse
  // flattening, not its semi-minor axis.
  if (k.semi_minor == 0 && k.semi_major > 0 && k.inv_flattening > 1)
    k.semi_minor = k.semi_major * (1.0 - 1.0 / k.inv_flattening);
  return k;
}

// Seconds of arc per unit of a sample, or 0 when not an angle this reader
// knows.
double seconds_per(const std::string &unit) {
  const TAVO_UNIT *u = tavo_unit_of_tif_name(unit.c_str());
  return u != nullptr ? u->seconds : 0.0;
}

// Seconds of arc per unit of the GS_TYPE gs, one of the three.
double seconds_per_gs(const std::string &gs) {
  const TAVO_UNIT *u = tavo_unit_of_gs_type(gs.data(), gs.size());
  return u != nullptr ? u->seconds : 1.0;
}

bool parse_double(const std::string &s, double *v) {
  const char *first = s.c_str(), *last = first + s.size();
  while (first < last && *first == ' ') first++;
  auto res = std::from_chars(first, last, *v);
  return res.ec == std::errc() && res.ptr == last;
}

TAVO_TIF_RULE rule_for(const std::vector<TAVO_TIF_ITEM> &items, int index, double from, double to,
                       bool negate) {
  TAVO_TIF_RULE r;
  r.index = index;
  double s = 1.0, o = 0.0;
  const std::string *v = tavo_tif_find_item(items, "SCALE", index);
  if (v != nullptr && parse_double(*v, &s) && std::isfinite(s)) r.scale = s;
  v = tavo_tif_find_item(items, "OFFSET", index);
  if (v != nullptr && parse_double(*v, &o) && std::isfinite(o)) r.offset = o;
  r.scaled = r.scale != 1.0 || r.offset != 0.0;
  if (from != to && from != 0.0) {
    r.from = from;
    r.to = to;
  }
  r.negate = negate;
  return r;
}

// The best ratio of decoded to stored bytes that a compression reaches.
double best_ratio(uint16_t compression) {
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

double raw_value(const unsigned char *p, uint16_t format, uint16_t bits) {
  if (format == SAMPLEFORMAT_IEEEFP) {
    if (bits == 32) {
      float f;
      memcpy(&f, p, 4);
      return f;
    }
    double d;
    memcpy(&d, p, 8);
    return d;
  }
  if (bits == 16) {
    if (format == SAMPLEFORMAT_INT) {
      int16_t v;
      memcpy(&v, p, 2);
      return v;
    }
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
  }
  if (format == SAMPLEFORMAT_INT) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// True unless some sample has a DESCRIPTION and none is described as a
// latitude or longitude offset.  Samples without descriptions are taken
// as the latitude and longitude offsets, in that order.
bool has_offsets(const std::vector<TAVO_TIF_ITEM> &items) {
  bool described = false;
  for (const TAVO_TIF_ITEM &it : items) {
    if (it.sample < 0 || it.name != "DESCRIPTION") continue;
    described = true;
    if (it.value == "latitude_offset" || it.value == "longitude_offset") return true;
  }
  return !described;
}

// The TYPE of a first image that is not one of horizontal offsets.
bool type_refused(const std::string &type) { return type != "HORIZONTAL_OFFSET"; }

// Reads the current image's geometry, sample layout and rules into img;
// 0, or the code that refuses it.
int read_image(TIFF *tif, const std::vector<TAVO_TIF_ITEM> &items, const Keys &keys,
               int64_t file_size, double *decoded, TAVO_TIF_SET *set, bool first,
               TAVO_TIF_IMAGE *img) {
  if (keys.model == TAVO_MODEL_PROJECTED || keys.projected != 0) return TAVO_ERR_INV_GS_TYPE;
  if (keys.model == TAVO_MODEL_GEOCENTRIC) return TAVO_ERR_INV_GS_TYPE;
  if (keys.angular != 0 && keys.angular != TAVO_UNIT_DEGREE) return TAVO_ERR_INV_GS_TYPE;

  uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img->height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img->spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img->bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &img->format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  bool type_ok = (img->format == SAMPLEFORMAT_IEEEFP && (img->bits == 32 || img->bits == 64)) ||
                 ((img->format == SAMPLEFORMAT_INT || img->format == SAMPLEFORMAT_UINT) &&
                  (img->bits == 16 || img->bits == 32));
  if (!type_ok || img->spp < 2) return TAVO_ERR_INV_GS_TYPE;
  if (img->width == 0 || img->height == 0) return TAVO_ERR_INV_GS_COUNT;
  const int64_t n = static_cast<int64_t>(img->width) * img->height;
  if (n > INT_MAX) return TAVO_ERR_INV_GS_COUNT;

  img->tiled = TIFFIsTiled(tif) != 0;
  img->separate = planar == PLANARCONFIG_SEPARATE && img->spp > 1;
  uint32_t bw = img->width, bh = 0;
  if (img->tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &bw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &bh);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bh);
    if (bh > img->height) bh = img->height;
  }
  const size_t per_pixel = img->separate ? img->bits / 8 : img->bits / 8 * img->spp;
  const double block_bytes = static_cast<double>(bw) * bh * static_cast<double>(per_pixel);
  if (bw == 0 || bh == 0 || block_bytes > static_cast<double>(1u << 31)) return TAVO_ERR_IOERR;
  img->block_width = bw;
  img->block_height = bh;
  // What decoding every block gives, tiles padded to their whole size (a
  // tile may be larger than its image): more than the file can hold at the
  // best ratio of its compression is a hostile file, refused before any
  // block is decoded.
  *decoded += static_cast<double>(img->blocks_across()) * bw * img->blocks_down() * bh * img->spp *
              (img->bits / 8);
  if (*decoded > best_ratio(compression) * static_cast<double>(file_size) + 65536.0)
    return TAVO_ERR_INV_GS_COUNT;

  // Georeferencing: node centres from the tie point and pixel scale.
  uint32_t cnt = 0;
  double *tie = nullptr, *scale = nullptr;
  if (TIFFGetField(tif, TAVO_TAG_TIEPOINT, &cnt, &tie) != 1 || tie == nullptr || cnt < 6)
    return TAVO_ERR_INV_DELTA;
  if (TIFFGetField(tif, TAVO_TAG_PIXEL_SCALE, &cnt, &scale) != 1 || scale == nullptr || cnt < 2)
    return TAVO_ERR_INV_DELTA;
  img->res_x = scale[0];
  img->res_y = scale[1];
  double half = keys.raster == TAVO_RASTER_PIXEL_IS_POINT ? 0.0 : 0.5;
  img->west = tie[3] + (half - tie[0]) * img->res_x;
  img->north = tie[4] - (half - tie[1]) * img->res_y;
  if (!(img->res_x > 0) || !(img->res_y > 0) || !std::isfinite(img->res_x) ||
      !std::isfinite(img->res_y) || !std::isfinite(img->west) || !std::isfinite(img->north) ||
      !std::isfinite(img->east()) || !std::isfinite(img->south()))
    return TAVO_ERR_INV_DELTA;

  // Which sample is what, in which unit.
  int lat = 0, lon = 1, lat_acc = -1, lon_acc = -1;
  for (int s = 0; s < img->spp; s++) {
    const std::string *d = tavo_tif_find_item(items, "DESCRIPTION", s);
    if (d == nullptr) continue;
    if (*d == "latitude_offset") lat = s;
    if (*d == "longitude_offset") lon = s;
    if (*d == "latitude_offset_accuracy") lat_acc = s;
    if (*d == "longitude_offset_accuracy") lon_acc = s;
    // A projected grid's offsets are lengths, not angles.
    if (*d == "easting_offset" || *d == "northing_offset") return TAVO_ERR_INV_GS_TYPE;
  }
  if (lat == lon) return TAVO_ERR_INV_GS_TYPE;
  if (lat_acc < 0 || lon_acc < 0 || lat_acc == lon_acc) lat_acc = lon_acc = -1;
  std::string units[2];
  for (int i = 0; i < 2; i++) {
    const std::string *u = tavo_tif_find_item(items, "UNITTYPE", i == 0 ? lat : lon);
    units[i] = u != nullptr ? *u : "arc-second";
    if (seconds_per(units[i]) == 0.0) return TAVO_ERR_INV_GS_TYPE;
  }
  // The sign item turns only a sample described as the longitude offset;
  // undescribed samples keep the default, east.
  const std::string *pos = tavo_tif_find_item(items, "positive_value", lon);
  const std::string *lon_desc = tavo_tif_find_item(items, "DESCRIPTION", lon);
  bool west_positive =
      pos != nullptr && *pos == "west" && lon_desc != nullptr && *lon_desc == "longitude_offset";

  if (first) {
    const std::string *gs = tavo_tif_find_item(items, "NTV2_GS_TYPE");
    set->own_metadata = gs != nullptr;
    if (gs != nullptr && !gs->empty() && gs->back() != ' ' &&
        tavo_unit_of_gs_type(gs->data(), gs->size()) != nullptr) {
      set->gs_type = *gs;
    } else {
      // Offsets in degrees stay in degrees, exactly; anything else becomes
      // seconds.
      set->gs_type = units[0] == "degree" && units[1] == "degree" ? "DEGREES" : "SECONDS";
      set->own_metadata = false;
    }
    if (keys.crs > 0 && keys.crs < TAVO_USER_DEFINED) set->source_epsg = keys.crs;
    set->source_name = keys.citation;
    set->semi_major = keys.semi_major;
    set->semi_minor = keys.semi_minor;
  }
  const double to = seconds_per_gs(set->gs_type);
  img->rule[0] = rule_for(items, lat, seconds_per(units[0]), to, false);
  img->rule[1] = rule_for(items, lon, seconds_per(units[1]), to, !west_positive);
  for (int i = 0; i < 2 && lat_acc >= 0; i++) {
    int s = i == 0 ? lat_acc : lon_acc;
    const std::string *u = tavo_tif_find_item(items, "UNITTYPE", s);
    // This library's own files hold the accuracies as the grid-shift file
    // did; others are converted when their unit is an angle.
    double from = set->own_metadata || u == nullptr ? 0.0 : seconds_per(*u);
    img->rule[2 + i] = rule_for(items, s, from, to, false);
  }
  img->items = items;
  return TAVO_ERR_OK;
}

// Every image of horizontal offsets of the file into set; 0 or the code
// that refuses the file.
int read_images(TIFF *tif, int64_t file_size, TAVO_TIF_SET *set) {
  double decoded = 0;
  std::vector<TAVO_TIF_ITEM> first_items;
  Keys first_keys;
  bool have_first = false;
  for (int ifd = 0;; ifd++) {
    uint32_t subfile = 0;
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile) != 1) subfile = 0;
    bool skip = (subfile & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) != 0;
    std::vector<TAVO_TIF_ITEM> items;
    char *xml = nullptr;
    bool has_xml = TIFFGetField(tif, TAVO_TAG_GDAL_METADATA, &xml) == 1 && xml != nullptr;
    if (has_xml) items = tavo_tif_parse_metadata(xml);
    const std::string *type = tavo_tif_find_item(items, "TYPE");
    if (!skip && type != nullptr && type_refused(*type)) {
      if (!have_first) return TAVO_ERR_INV_GS_TYPE;
      skip = true;
    }
    // An image whose samples are described, none of them as an offset
    // (accuracies or other information beside the grid), is no sub-grid.
    if (!skip && has_xml && !has_offsets(items)) skip = true;
    if (!skip) {
      if (set->images.size() >= static_cast<size_t>(MAX_IMAGES)) return TAVO_ERR_INV_NUM_FILE;
      // Sample descriptions and units, when an image has no metadata of its
      // own, are those of the first.
      if (!has_xml && have_first) {
        for (const TAVO_TIF_ITEM &it : first_items)
          if (it.sample >= 0) items.push_back(it);
      }
      Keys keys = read_keys(tif);
      if (!keys.present) keys = first_keys;
      TAVO_TIF_IMAGE img;
      img.ifd = ifd;
      int rc = read_image(tif, items, keys, file_size, &decoded, set, !have_first, &img);
      if (rc != TAVO_ERR_OK) return rc;
      if (!have_first) {
        have_first = true;
        first_items = items;
        first_keys = keys;
      }
      set->images.push_back(std::move(img));
    }
    // A file cut short loses the images after this one: an error, not the
    // end.
    bool last = TIFFLastDirectory(tif) != 0;
    if (TIFFReadDirectory(tif) != 1) {
      if (!last) return TAVO_ERR_IOERR;
      break;
    }
  }
  return set->images.empty() ? TAVO_ERR_INV_NUM_FILE : TAVO_ERR_OK;
}

// The records from the header images, as the binary loader makes them,
// each at its place in the virtual run of grid-shift records; linked, and
// checked against the tree the file describes.
int make_records(TAVO_HDR *hdr, const TAVO_TIF_SET &set, const TAVO_FILE_OV &ov,
                 std::vector<TAVO_FILE_SF> &sfs, const std::vector<int> &parents) {
  int rc = tavo_set_gs_type(hdr, ov.s_gs_type);
  if (rc != TAVO_ERR_OK) return rc;
  const int n = static_cast<int>(sfs.size());
  hdr->num_recs = n;
  hdr->pads_present = 1;  // as in the binary file converted from it
  rc = tavo_alloc_recs(hdr, n, &ov);
  if (rc != TAVO_ERR_OK) return rc;
  if (hdr->subfiles != nullptr) memcpy(hdr->subfiles, sfs.data(), n * sizeof(TAVO_FILE_SF));
  // An image without accuracy samples gives accuracies of 0 in the records
  // (as the binary file made from it holds them); the handle notes which,
  // so that the values at a point can say that there are none.
  for (int i = 0; i < n; i++) {
    if (set.images[i].rule[2].index >= 0) continue;
    if (hdr->no_accuracy == nullptr) {
      hdr->no_accuracy = static_cast<unsigned char *>(tavo_memalloc(static_cast<size_t>(n)));
      if (hdr->no_accuracy == nullptr) return TAVO_ERR_NO_MEMORY;
      memset(hdr->no_accuracy, 0, static_cast<size_t>(n));
    }
    hdr->no_accuracy[i] = 1;
  }
  int64_t offset = 0;
  for (int i = 0; i < n; i++) {
    tavo_sf_to_rec(hdr, &sfs[i], i);
    TAVO_REC *r = &hdr->recs[i];
    r->offset = static_cast<long>(offset);
    offset += static_cast<int64_t>(r->num) * TAVO_GS_BYTES;
    // The lattice the header describes is the image's.
    const TAVO_TIF_IMAGE &img = set.images[i];
    if (r->nrows != static_cast<int>(img.height) || r->ncols != static_cast<int>(img.width))
      return TAVO_ERR_INV_GS_COUNT;
  }
  rc = tavo_fix_ptrs(hdr);
  if (rc != TAVO_ERR_OK) return rc;
  // The library links sub-grids by name; the names were chosen so that it
  // builds the tree the file describes.  Make sure it did.
  for (size_t i = 0; i < parents.size(); i++) {
    const TAVO_REC *p = hdr->recs[i].parent;
    if ((p != nullptr ? p->rec_num : -1) != parents[i]) return TAVO_ERR_INV_PARENT_NAME;
  }
  return TAVO_ERR_OK;
}

// The values of every active record into memory, block by block; a
// clipped record keeps the nodes within its cut.
int read_values(TIFF *tif, TAVO_HDR *hdr, const TAVO_TIF_SET &set) {
  std::vector<unsigned char> scratch;
  std::vector<float> block;
  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_REC *rec = &hdr->recs[i];
    if (!rec->active) continue;
    const TAVO_TIF_IMAGE &img = set.images[i];
    int rc = tavo_alloc_values(hdr, rec);
    if (rc != TAVO_ERR_OK) return rc;
    // The kept rows and columns of the image's lattice (clip.cpp's skips
    // count 16-byte records of the whole lattice).
    const int64_t w = img.width;
    const int64_t row0 = rec->sskip / (TAVO_GS_BYTES * w), col0 = rec->eskip / TAVO_GS_BYTES;
    const int64_t nrows = rec->nrows, ncols = rec->ncols;
    // Image rows y run from the north: kept record rows row0 .. row0+nrows-1
    // are image rows h-1-row0-nrows+1 .. h-1-row0; likewise the columns.
    const int64_t h = img.height;
    const int64_t y_lo = h - row0 - nrows, y_hi = h - 1 - row0;
    const int64_t x_lo = w - col0 - ncols, x_hi = w - 1 - col0;
    block.resize(static_cast<size_t>(img.block_width) * img.block_height * 4);
    scratch.resize(img.encoded_bytes());
    for (uint32_t by = static_cast<uint32_t>(y_lo / img.block_height);
         by <= static_cast<uint32_t>(y_hi / img.block_height); by++) {
      for (uint32_t bx = static_cast<uint32_t>(x_lo / img.block_width);
           bx <= static_cast<uint32_t>(x_hi / img.block_width); bx++) {
        if (!tavo_tif_decode_block(tif, img, bx, by, block.data(), scratch.data()))
          return TAVO_ERR_IOERR;
        for (uint32_t yy = 0; yy < img.block_height; yy++) {
          int64_t y = static_cast<int64_t>(by) * img.block_height + yy;
          if (y < y_lo || y > y_hi) continue;
          for (uint32_t xx = 0; xx < img.block_width; xx++) {
            int64_t x = static_cast<int64_t>(bx) * img.block_width + xx;
            if (x < x_lo || x > x_hi) continue;
            const float *v = block.data() + (static_cast<size_t>(yy) * img.block_width + xx) * 4;
            int64_t k = (h - 1 - y - row0) * ncols + (w - 1 - x - col0);
            tavo_node_from_file(rec, k, v);
          }
        }
      }
    }
  }
  return TAVO_ERR_OK;
}

int load_tif(TAVO_HDR *hdr, TAVO_BOOL read_data, TAVO_EXTENT *extent, int64_t cache_bytes) {
  struct stat st;
  if (fstat(fileno(hdr->fp), &st) != 0 || !S_ISREG(st.st_mode)) return TAVO_ERR_CANNOT_OPEN_FILE;
  // The source outlives the load when the values are read on demand.
  TAVO_TIF_SOURCE *src = static_cast<TAVO_TIF_SOURCE *>(tavo_memalloc(sizeof(TAVO_TIF_SOURCE)));
  if (src == nullptr) return TAVO_ERR_NO_MEMORY;
  memset(src, 0, sizeof *src);
  src->fd = fileno(hdr->fp);
  src->size = static_cast<int64_t>(st.st_size);
  TIFF *tif = tavo_tif_open_read(src);
  if (tif == nullptr) {
    tavo_memdealloc(src);
    return TAVO_ERR_FILE_NOT_BINARY;
  }
  TAVO_TIF_SET set;
  set.big_endian = TIFFIsBigEndian(tif) != 0;
  int rc = read_images(tif, src->size, &set);
  TAVO_FILE_OV ov;
  std::vector<TAVO_FILE_SF> sfs;
  std::vector<int> parents;
  if (rc == TAVO_ERR_OK) rc = tavo_tif_headers(set, &ov, &sfs, &parents);
  if (rc == TAVO_ERR_OK) rc = make_records(hdr, set, ov, sfs, parents);
  if (rc == TAVO_ERR_OK && extent != nullptr) rc = tavo_process_extent(hdr, extent);
  if (rc == TAVO_ERR_OK && read_data) rc = read_values(tif, hdr, set);
  if (rc != TAVO_ERR_OK || read_data) {
    TIFFClose(tif);
    tavo_memdealloc(src);
    return rc;
  }
  return tavo_tif_blocks_create(hdr, tif, src, set.images, cache_bytes);
}

}  // namespace

bool tavo_tif_decode_block(TIFF *tif, const TAVO_TIF_IMAGE &img, uint32_t bx, uint32_t by,
                           float *out, unsigned char *scratch) {
  const tdir_t dir = static_cast<tdir_t>(img.ifd);
  if (TIFFCurrentDirectory(tif) != dir && TIFFSetDirectory(tif, dir) != 1) return false;
  const uint32_t bw = img.block_width, bh = img.block_height;
  const size_t bytes = img.bits / 8;
  const size_t per_pixel = img.separate ? bytes : bytes * img.spp;
  const size_t block_bytes = img.encoded_bytes();
  const uint32_t x0 = bx * bw, y0 = by * bh;
  if (x0 >= img.width || y0 >= img.height) return false;
  const uint32_t rows = std::min(bh, img.height - y0);
  const uint32_t cols = std::min(bw, img.width - x0);
  // Only the pixels within the image are ever read from out: those past
  // its edge (in a tile that overhangs it) are left as they are, and a
  // value without a sample (no accuracies) is 0.  Separate planes are read
  // one per value; a contiguous block once.
  bool read_once = false;
  for (int v = 0; v < 4; v++) {
    const TAVO_TIF_RULE &rule = img.rule[v];
    if (rule.index < 0) {
      for (uint32_t y = 0; y < rows; y++)
        for (uint32_t x = 0; x < cols; x++) out[(static_cast<size_t>(y) * bw + x) * 4 + v] = 0.0f;
      continue;
    }
    const uint16_t plane = img.separate ? static_cast<uint16_t>(rule.index) : 0;
    const size_t in_pixel = img.separate ? 0 : rule.index * bytes;
    if (img.separate || !read_once) {
      tmsize_t got, need;
      if (img.tiled) {
        got = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, plane), scratch,
                                  static_cast<tmsize_t>(block_bytes));
        need = static_cast<tmsize_t>(block_bytes);
      } else {
        got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, plane), scratch,
                                   static_cast<tmsize_t>(block_bytes));
        need = static_cast<tmsize_t>(static_cast<size_t>(rows) * bw * per_pixel);
      }
      if (got < need) return false;
      read_once = true;
    }
    for (uint32_t y = 0; y < rows; y++) {
      const unsigned char *row = scratch + static_cast<size_t>(y) * bw * per_pixel;
      float *to = out + static_cast<size_t>(y) * bw * 4 + v;
      for (uint32_t x = 0; x < cols; x++)
        to[4 * x] =
            tavo_tif_apply(rule, raw_value(row + x * per_pixel + in_pixel, img.format, img.bits));
    }
  }
  return true;
}

float tavo_tif_apply(const TAVO_TIF_RULE &r, double raw) {
  double v = r.scaled ? r.offset + r.scale * raw : raw;
  // A unit conversion goes through seconds, so that a float that was
  // widened and multiplied by 60 or 3600 comes back exactly.
  if (r.from != 0.0) v = v * r.from / r.to;
  if (r.negate) v = -v;
  return static_cast<float>(v);
}

TAVO_HDR *tavo_load_file_tif(const char *tavofile, FILE *fp, TAVO_BOOL keep_orig,
                             TAVO_BOOL read_data, TAVO_EXTENT *extent, int *prc) {
  // libtiff reads the file by its path: a stream over bytes cannot stand in
  // for it (the form says so: reads_stream is false).
  if (fp != nullptr) {
    fclose(fp);
    *prc = TAVO_ERR_UNKNOWN_FILE_TYPE;
    return nullptr;
  }
  return tavo_load_file_tif_cached(tavofile, keep_orig, read_data, extent, TAVO_TIF_CACHE_MAX_BYTES,
                                   prc);
}

TAVO_HDR *tavo_load_file_tif_cached(const char *tavofile, TAVO_BOOL keep_orig, TAVO_BOOL read_data,
                                    TAVO_EXTENT *extent, int64_t cache_bytes, int *prc) {
  TAVO_HDR *hdr = tavo_create(tavofile, TAVO_FILE_TYPE_TIF, prc);
  if (hdr == nullptr) return nullptr;
  hdr->keep_orig = keep_orig ? 1 : 0;
  int rc;
  try {
    rc = load_tif(hdr, read_data, extent, cache_bytes);
  } catch (const std::bad_alloc &) {
    rc = TAVO_ERR_NO_MEMORY;
  }
  // The file stays open only for on-demand reads of a good load.
  if (rc != TAVO_ERR_OK || read_data) {
    fclose(hdr->fp);
    hdr->fp = nullptr;
  }
  if (rc == TAVO_ERR_OK) tavo_index_build(hdr);
  *prc = rc;
  return hdr;
}
