// A client of the installed library, in C++.
#include <tavo.h>

#include <cstdio>
#include <memory>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  int rc = 0;
  // The smart pointer hands the handle to tavo_delete at each return below, so no path frees it by
  // hand. A null handle from a failed load is skipped, as unique_ptr calls no deleter on null.
  std::unique_ptr<TAVO_HDR, decltype(&tavo_delete)> hdr(
      tavo_load_file(argv[1], TAVO_TRUE, TAVO_TRUE, nullptr, &rc), &tavo_delete);
  if (rc != TAVO_ERR_OK) {
    std::fprintf(stderr, "%s: %s\n", argv[1], tavo_errmsg(rc, nullptr));
    return 1;
  }
  const TAVO_REC *top = hdr->first_parent;
  TAVO_COORD pt = {(top->lon_min + top->lon_max) / 2.0, (top->lat_min + top->lat_max) / 2.0};
  if (tavo_transform(hdr.get(), 1.0, 1, &pt, 1) != 1) return 1;
  std::printf("c++: forward to %.10f %.10f\n", pt[0], pt[1]);
  return 0;
}
