// geotiff.cpp -- the GeoTIFF options of `tavo convert`, checked.

#include "geotiff.h"

#include <strings.h>

#include <charconv>
#include <cstdio>

namespace tool {

namespace {

// "EPSG:n" (any letter case) with n a code a GeoKey can hold (below the
// user-defined 32767); 0 for "".
bool parse_epsg(const std::string &text, int *code) {
  *code = 0;
  if (text.empty()) return true;
  // The minimum of six characters asks for at least one after the five of the prefix, so a bare
  // "EPSG:" fails here.
  if (text.size() < 6 || strncasecmp(text.c_str(), "EPSG:", 5) != 0) return false;
  int v = 0;
  const char *first = text.c_str() + 5, *last = text.c_str() + text.size();
  auto res = std::from_chars(first, last, v);
  // from_chars skips no blanks and stops at the first non-digit, so "EPSG:4326x" parses 4326 but
  // leaves the pointer short of the end and is refused.
  if (res.ec != std::errc() || res.ptr != last || v < 1 || v >= 32767) return false;
  *code = v;
  return true;
}

const char *const ACCURACY_UNITS[] = {"metre", "arc-second", "arc-minute", "degree", "unknown"};

}  // namespace

// With no option given, succeeds and leaves the layout untouched. A failure can leave it partly
// filled, since each code is stored as it is parsed; the flag set last marks a complete pass.
bool parse_geotiff_options(const GeotiffOptions &opt, bool tif_output, GeotiffLayout *layout) {
  if (opt.empty()) return true;
  if (!tif_output) {
    complain("--source-crs, --target-crs, --accuracy-unit", "apply only to a GeoTIFF output");
    return false;
  }
  if (!parse_epsg(opt.source_crs, &layout->source_epsg)) {
    complain("--source-crs", "expected EPSG:n, n a code from 1 to 32766");
    return false;
  }
  if (!parse_epsg(opt.target_crs, &layout->target_epsg)) {
    complain("--target-crs", "expected EPSG:n, n a code from 1 to 32766");
    return false;
  }
  if (!opt.accuracy_unit.empty()) {
    bool known = false;
    // Compared exactly, so "Metre" is refused although "epsg:" in lower case passes.
    for (const char *u : ACCURACY_UNITS) known = known || opt.accuracy_unit == u;
    if (!known) {
      complain("--accuracy-unit", "expected metre, arc-second, arc-minute, degree or unknown");
      return false;
    }
    layout->accuracy_unit = opt.accuracy_unit;
  }
  layout->any = true;
  return true;
}

// True if the file starts with "MM", TIFF's big-endian mark; a file that cannot be opened or is
// shorter than two bytes gives false, just as a little-endian one does.
bool tiff_is_big_endian(const std::string &path) {
  char head[2] = {0, 0};
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  size_t n = std::fread(head, 1, 2, f);
  std::fclose(f);
  return n == 2 && head[0] == 'M' && head[1] == 'M';
}

}  // namespace tool
