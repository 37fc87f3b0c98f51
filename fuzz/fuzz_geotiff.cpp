// Fuzz target: the library's GeoTIFF grid reader.  The fuzzer's bytes become
// a .tif file; whatever the loader makes of it must come back in bounded
// time and memory, as an error or as a handle, which is then used like any
// other, in memory and on demand, whole and clipped (exercise.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string tif = tavo_exercise::private_path("fuzz-geotiff", ".tif");
  static const int cleanup = std::atexit([] { std::remove(tif.c_str()); });
  (void)cleanup;
  if (!tavo_exercise::write_bytes(tif, data, size)) return 0;
  tavo_exercise::Report rep;
  tavo_exercise::load_every_way(tif, rep, "fuzz-geotiff", false);
  if (!rep.problems.empty()) {
    for (const std::string &p : rep.problems) std::fprintf(stderr, "tavo fuzz: %s\n", p.c_str());
    std::abort();
  }
  return 0;
}
