// Fuzz target: text grid files (".gsa"), every loader option, every
// operation on the result.
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return tavo_exercise::fuzz_one(data, size, ".gsa");
}
