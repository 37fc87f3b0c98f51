// Fuzz target: the tool's GeoTIFF grid reader.  The fuzzer's bytes become a
// TIFF file; whatever the reader makes of it must come back in bounded time
// and memory, as an error or as a binary grid-shift file, which is then
// loaded and used like any other (exercise.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exercise.h"
#include "geotiff_tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string tif = tavo_exercise::private_path("fuzz-geotiff", ".tif");
  static const std::string gsb = tavo_exercise::private_path("fuzz-geotiff-image", ".gsb");
  static const int cleanup = std::atexit([] {
    std::remove(tif.c_str());
    std::remove(gsb.c_str());
  });
  (void)cleanup;
  if (!tavo_exercise::write_bytes(tif, data, size)) return 0;
  tool::gtiff::ReadResult res;
  // A million nodes: more than any input of the fuzzer's sizes can hold
  // honestly, little enough for its memory limit.
  if (!tool::gtiff::read_geotiff_grid(tif, &res, 1LL << 20)) {
    if (res.why.empty()) {
      std::fprintf(stderr, "tavo fuzz: a refusal without a reason\n");
      std::abort();
    }
    return 0;
  }
  if (!tavo_exercise::write_bytes(gsb, res.image.data(), res.image.size())) return 0;
  tavo_exercise::Report rep;
  tavo_exercise::load_every_way(gsb, rep, "fuzz-geotiff", false);
  if (!rep.problems.empty()) {
    for (const std::string &p : rep.problems) std::fprintf(stderr, "tavo fuzz: %s\n", p.c_str());
    std::abort();
  }
  return 0;
}
