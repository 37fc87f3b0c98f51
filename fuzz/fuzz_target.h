// fuzz_target.h -- the body of both fuzz targets: the fuzzer's bytes become
// a grid file of the given kind, which is then loaded every way and put
// through every operation (exercise.h).
#ifndef TAVO_FUZZ_TARGET_H
#define TAVO_FUZZ_TARGET_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exercise.h"

namespace tavo_exercise {

inline int fuzz_one(const uint8_t *data, size_t size, const char *ext) {
  // The loader takes a path, so the bytes go to a file of this process's
  // own, rewritten for every input and removed when the fuzzer exits.
  static const std::string path = private_path(std::string("fuzz-") + (ext + 1), ext);
  static const int cleanup = std::atexit([] { std::remove(path.c_str()); });
  (void)cleanup;
  if (!write_bytes(path, data, size)) return 0;
  Report rep;
  load_every_way(path, rep, std::string("fuzz-") + (ext + 1));
  if (!rep.problems.empty()) {
    for (const std::string &p : rep.problems) std::fprintf(stderr, "tavo fuzz: %s\n", p.c_str());
    std::abort();  // a broken promise is a finding, like a crash
  }
  return 0;
}

}  // namespace tavo_exercise

#endif
