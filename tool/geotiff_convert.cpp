// geotiff_convert.cpp -- `tavo convert` from a GeoTIFF grid, and what both
// directions share: the file names and the temporary outputs.
//
// The GeoTIFF file is read into the bytes of a binary grid-shift file,
// which the library then loads and writes in the form the output names, so
// that its own checks and writers serve.  Every output is written to a
// temporary file beside it and renamed into place once complete.

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "geotiff.h"
#include "geotiff_tiff.h"
#include "tool.h"

namespace tool {

namespace {

// Removes the file when it goes out of scope, unless released.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

}  // namespace

int convert_geotiff(const std::string &in, const std::string &out, int byte_order, bool clip,
                    const GeotiffOptions &opt) {
  bool from = is_geotiff_path(in), to = is_geotiff_path(out);
  if (from && to) {
    complain(out, "both files are GeoTIFF; one of them must be a grid-shift file (.gsb or .gsa)");
    return EXIT_ERROR;
  }
  if (!from && !to) {
    complain("--source-crs, --target-crs, --accuracy-unit", "apply only to a GeoTIFF output");
    return EXIT_ERROR;
  }
  if (clip) {
    complain("--extent", "not with GeoTIFF files: clip the grid-shift file first");
    return EXIT_ERROR;
  }
  if (from && !opt.empty()) {
    complain("--source-crs, --target-crs, --accuracy-unit", "apply only to a GeoTIFF output");
    return EXIT_ERROR;
  }
  return from ? convert_from_geotiff(in, out, byte_order) : convert_to_geotiff(in, out, opt);
}

namespace gtiff {

std::string temp_beside(const std::string &out, const std::string &suffix, std::string *why) {
  size_t slash = out.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : out.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
  std::string pattern = dir + "." + base + ".XXXXXX" + suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    *why = std::string("cannot create a file in its directory: ") + std::strerror(errno);
    return std::string();
  }
  // The permissions of any new file, not mkstemps' private ones.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  return name.data();
}

}  // namespace gtiff

int convert_from_geotiff(const std::string &in, const std::string &out, int byte_order) {
  int out_type = tavo_filetype(out.c_str());
  if (out_type == TAVO_FILE_TYPE_UNKNOWN) {
    complain(out, std::string(tavo_errmsg(TAVO_ERR_UNKNOWN_FILE_TYPE, nullptr)) +
                      " (a grid file name ends in .gsb or .gsa)");
    return EXIT_ERROR;
  }
  gtiff::ReadResult res;
  if (!gtiff::read_geotiff_grid(in, &res)) {
    complain(in, res.why);
    return EXIT_ERROR;
  }
  std::string why;
  TempFile image;
  image.path = gtiff::temp_beside(out, ".gsb", &why);
  if (image.path.empty()) {
    complain(out, why);
    return EXIT_ERROR;
  }
  FILE *fp = std::fopen(image.path.c_str(), "wb");
  bool written =
      fp != nullptr && std::fwrite(res.image.data(), 1, res.image.size(), fp) == res.image.size();
  if (fp != nullptr && std::fclose(fp) != 0) written = false;
  if (!written) {
    complain(out, std::string("cannot write a temporary file beside it: ") + std::strerror(errno));
    return EXIT_ERROR;
  }
  int rc = 0;
  TAVO_HDR *hdr = tavo_load_file(image.path.c_str(), TAVO_TRUE, TAVO_TRUE, nullptr, &rc);
  if (rc != 0 || hdr == nullptr) {
    tavo_delete(hdr);
    complain(in, std::string("its sub-grids do not make a grid-shift file: ") +
                     tavo_errmsg(rc, nullptr));
    return EXIT_ERROR;
  }
  // The library links sub-grids by name; the names were chosen so that it
  // builds the tree the file describes.  Make sure it did.
  for (size_t i = 0; i < res.parents.size() && static_cast<int>(i) < hdr->num_recs; i++) {
    const TAVO_REC *p = hdr->recs[i].parent;
    int got = p != nullptr ? p->rec_num : -1;
    if (got != res.parents[i]) {
      tavo_delete(hdr);
      complain(in, "sub-grid " + std::to_string(i + 1) +
                       ": its place in the tree cannot be named in a grid-shift file");
      return EXIT_ERROR;
    }
  }
  if (byte_order == TAVO_ENDIAN_INPUT_FILE)
    byte_order = res.big_endian ? TAVO_ENDIAN_BIG : TAVO_ENDIAN_LITTLE;
  TempFile result;
  result.path = gtiff::temp_beside(out, out_type == TAVO_FILE_TYPE_BIN ? ".gsb" : ".gsa", &why);
  if (result.path.empty()) {
    tavo_delete(hdr);
    complain(out, why);
    return EXIT_ERROR;
  }
  errno = 0;
  rc = tavo_write_file(hdr, result.path.c_str(), byte_order);
  int err = errno;
  tavo_delete(hdr);
  if (rc != 0) {
    std::string text = tavo_errmsg(rc, nullptr);
    if (err != 0) text += std::string(" (") + std::strerror(err) + ")";
    complain(out, text);
    return EXIT_ERROR;
  }
  if (std::rename(result.path.c_str(), out.c_str()) != 0) {
    complain(out, std::string("cannot rename the temporary file: ") + std::strerror(errno));
    return EXIT_ERROR;
  }
  result.path.clear();
  return EXIT_OK;
}

}  // namespace tool
