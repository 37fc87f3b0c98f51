// geotiff_options.cpp -- the GeoTIFF options of `tavo convert` applied to
// the file the library wrote: each image's GeoKeys name the source CRS by
// its EPSG code, the first image's metadata gets target_crs_epsg_code, and
// the accuracies' UNITTYPE items name the unit asked for (or go, for
// "unknown").  Each image's directory is rewritten in place with libtiff.

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "geotiff.h"

namespace tool {

namespace {

constexpr uint32_t TAG_GEO_KEYS = 34735;
constexpr uint32_t TAG_GEO_DOUBLES = 34736;
constexpr uint32_t TAG_GEO_ASCII = 34737;
constexpr uint32_t TAG_GDAL_METADATA = 42112;

// Arrays counted by a 32-bit count (TIFF_VARIABLE2), texts by their NUL.
const TIFFFieldInfo FIELDS[] = {
    {TAG_GEO_KEYS, -3, -3, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char *>("GeoKeyDirectory")},
    {TAG_GEO_DOUBLES, -3, -3, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char *>("GeoDoubleParams")},
    {TAG_GEO_ASCII, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char *>("GeoASCIIParams")},
    {TAG_GDAL_METADATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char *>("GDALMetadata")},
};

TIFFExtendProc previous_extender = nullptr;

void extend(TIFF *tif) {
  for (const TIFFFieldInfo &f : FIELDS) {
    if (TIFFFindField(tif, f.field_tag, TIFF_ANY) == nullptr) TIFFMergeFieldInfo(tif, &f, 1);
  }
  if (previous_extender != nullptr) previous_extender(tif);
}

int keep_error(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  *static_cast<std::string *>(user) = buf;
  return 1;
}

int drop_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// The library writes one item per line, each as "  <Item ...>value</Item>".
void set_accuracy_unit(std::string &xml, const std::string &unit) {
  for (int sample : {2, 3}) {
    std::string start =
        "  <Item name=\"UNITTYPE\" sample=\"" + std::to_string(sample) + "\" role=\"unittype\">";
    size_t at = xml.find(start);
    if (at == std::string::npos) continue;
    size_t end = xml.find('\n', at);
    if (end == std::string::npos) continue;
    xml.replace(at, end + 1 - at, unit == "unknown" ? std::string() : start + unit + "</Item>\n");
  }
}

void set_target(std::string &xml, int epsg) {
  size_t at = xml.find("  <Item name=\"NTV2_GS_TYPE\">");
  if (at != std::string::npos)
    xml.insert(at, "  <Item name=\"target_crs_epsg_code\">" + std::to_string(epsg) + "</Item>\n");
}

// The GeoTIFF tags that libtiff does not know, made known once.
void register_tags() {
  static std::once_flag once;
  std::call_once(once, [] { previous_extender = TIFFSetTagExtender(extend); });
}

// The TIFF file at path opened for reading, its messages dropped (the
// library has said what it makes of the file); NULL when it cannot be.
TIFF *open_quietly(const std::string &path) {
  register_tags();
  TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, drop_warning, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, drop_warning, nullptr);
  TIFF *tif = TIFFOpenExt(path.c_str(), "r", opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

}  // namespace

bool tiff_has_double_samples(const std::string &path) {
  TIFF *tif = open_quietly(path);
  if (tif == nullptr) return false;
  bool found = false;
  do {
    uint16_t format = SAMPLEFORMAT_UINT, bits = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    found = format == SAMPLEFORMAT_IEEEFP && bits == 64;
  } while (!found && TIFFReadDirectory(tif) == 1);
  TIFFClose(tif);
  return found;
}

std::string tiff_unit_names(const std::string &path) {
  TIFF *tif = open_quietly(path);
  if (tif == nullptr) return std::string();
  // Each UNITTYPE item's text, once, in the order the images give them.
  const std::string start = "<Item name=\"UNITTYPE\"";
  std::vector<std::string> names;
  do {
    char *text = nullptr;
    if (TIFFGetField(tif, TAG_GDAL_METADATA, &text) != 1 || text == nullptr) continue;
    const std::string xml = text;
    for (size_t at = xml.find(start); at != std::string::npos; at = xml.find(start, at + 1)) {
      size_t open_end = xml.find('>', at);
      size_t close = open_end == std::string::npos ? open_end : xml.find("</Item>", open_end);
      if (close == std::string::npos) break;
      std::string name = xml.substr(open_end + 1, close - open_end - 1);
      bool seen = false;
      for (const std::string &n : names) seen = seen || n == name;
      if (!seen) names.push_back(name);
    }
  } while (TIFFReadDirectory(tif) == 1);
  TIFFClose(tif);
  std::string joined;
  for (const std::string &n : names) joined += (joined.empty() ? "" : ", ") + n;
  return joined;
}

int apply_geotiff_options(const std::string &path, const GeotiffLayout &layout) {
  if (!layout.any) return EXIT_OK;
  register_tags();
  std::string error;
  TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) {
    complain(path, "no memory");
    return EXIT_ERROR;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(opts, keep_error, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, drop_warning, nullptr);
  TIFF *tif = TIFFOpenExt(path.c_str(), "r+", opts);
  TIFFOpenOptionsFree(opts);
  bool ok = tif != nullptr;
  const tdir_t images = ok ? TIFFNumberOfDirectories(tif) : 0;
  for (tdir_t d = 0; ok && d < images; d++) {
    ok = TIFFSetDirectory(tif, d) == 1;
    if (!ok) break;
    if (layout.source_epsg != 0) {
      uint16_t keys[] = {1,    1, 1, 3, 1024, 0, 1, 2,
                         1025, 0, 1, 2, 2048, 0, 1, static_cast<uint16_t>(layout.source_epsg)};
      TIFFSetField(tif, TAG_GEO_KEYS, 16u, keys);
      TIFFUnsetField(tif, TAG_GEO_DOUBLES);
      TIFFUnsetField(tif, TAG_GEO_ASCII);
    }
    char *text = nullptr;
    if (TIFFGetField(tif, TAG_GDAL_METADATA, &text) == 1 && text != nullptr) {
      std::string xml = text;
      if (d == 0 && layout.target_epsg != 0) set_target(xml, layout.target_epsg);
      if (!layout.accuracy_unit.empty()) set_accuracy_unit(xml, layout.accuracy_unit);
      TIFFSetField(tif, TAG_GDAL_METADATA, xml.c_str());
    }
    ok = TIFFRewriteDirectory(tif) == 1;
  }
  if (tif != nullptr) TIFFClose(tif);
  if (!ok || !error.empty()) {
    std::remove(path.c_str());
    complain(path, "cannot write the GeoTIFF options" + (error.empty() ? "" : ": " + error));
    return EXIT_ERROR;
  }
  return EXIT_OK;
}

}  // namespace tool
