// grids.cpp -- the subcommands that look at grid files: find, list, dump,
// validate and convert, and the loading they share.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tool.h"

namespace tool {

void complain(const std::string &what, const std::string &text) {
  std::fprintf(stderr, "tavo: %s: %s\n", what.c_str(), text.c_str());
}

TAVO_HDR *load_grid(const std::string &path, bool keep_orig, bool read_data, TAVO_EXTENT *extent) {
  int rc = 0;
  errno = 0;
  TAVO_HDR *hdr = tavo_load_file(path.c_str(), keep_orig ? TAVO_TRUE : TAVO_FALSE,
                                 read_data ? TAVO_TRUE : TAVO_FALSE, extent, &rc);
  int err = errno;  // why the file could not be opened, if it could not
  if (rc == 0 && hdr != nullptr) return hdr;
  // A binary file that failed comes back with its handle, for inspection;
  // the tool has no use for a half-loaded grid.
  tavo_delete(hdr);
  std::string text = tavo_errmsg(rc, nullptr);
  if (rc == TAVO_ERR_UNKNOWN_FILE_TYPE) text += " (a grid file name ends in .gsb or .gsa)";
  if (rc == TAVO_ERR_INV_EXTENT) text += " (no sub-grid lies in the window)";
  if (rc == TAVO_ERR_CANNOT_OPEN_FILE && err != 0)
    text += std::string(" (") + std::strerror(err) + ")";
  complain(path, text);
  return nullptr;
}

namespace {

// The record name as the record holds it is 8 characters, blank-padded.
std::string trimmed(const char *name) {
  std::string s(name);
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

const char *status_words(int status) {
  switch (status) {
    case TAVO_STATUS_INSIDE:
      return "inside";
    case TAVO_STATUS_NORTH_EDGE:
      return "north edge";
    case TAVO_STATUS_WEST_EDGE:
      return "west edge";
    case TAVO_STATUS_NW_CORNER:
      return "north-west corner";
    case TAVO_STATUS_NEAR:
      return "within one cell outside";
    default:
      return "not found";
  }
}

int finish_output(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    complain("standard output", std::string("write error: ") + std::strerror(errno));
    return EXIT_ERROR;
  }
  return status;
}

}  // namespace

int run_find(const std::string &grid, const std::string &lon_text, const std::string &lat_text) {
  double lon = 0.0, lat = 0.0;
  if (!parse_number(lon_text.data(), lon_text.data() + lon_text.size(), &lon)) {
    complain(lon_text, "not a longitude in degrees");
    return EXIT_ERROR;
  }
  if (!parse_number(lat_text.data(), lat_text.data() + lat_text.size(), &lat)) {
    complain(lat_text, "not a latitude in degrees");
    return EXIT_ERROR;
  }
  // The search reads headers only: no values are needed.
  TAVO_HDR *hdr = load_grid(grid, false, false, nullptr);
  if (hdr == nullptr) return EXIT_ERROR;
  int status = TAVO_STATUS_NOT_FOUND;
  const TAVO_REC *rec = tavo_find_rec(hdr, lon, lat, &status);
  if (rec != nullptr) {
    std::printf("%s %s\n", trimmed(rec->record_name).c_str(), status_words(status));
  } else {
    std::printf("%s\n", status_words(TAVO_STATUS_NOT_FOUND));
  }
  tavo_delete(hdr);
  return finish_output(rec != nullptr ? EXIT_OK : EXIT_FINDING);
}

int run_list(const std::vector<std::string> &files, bool summary, bool header) {
  int status = EXIT_OK;
  bool first = true;
  for (const std::string &f : files) {
    TAVO_HDR *hdr = load_grid(f, false, false, nullptr);
    if (hdr == nullptr) {
      status = EXIT_ERROR;
      continue;
    }
    // One heading over all the files, so that their lines line up.
    tavo_list(hdr, stdout, summary ? TAVO_LIST_SUMMARY : 0, header && first);
    first = false;
    tavo_delete(hdr);
  }
  return finish_output(status);
}

int run_dump(const std::string &file, int mode) {
  // The header images are kept for the image sections; the values are read
  // only when asked for (a binary file is otherwise left in place).
  bool values = (mode & TAVO_DUMP_DATA) != 0;
  TAVO_HDR *hdr = load_grid(file, true, values, nullptr);
  if (hdr == nullptr) return EXIT_ERROR;
  tavo_dump(hdr, stdout, mode);
  tavo_delete(hdr);
  return finish_output(EXIT_OK);
}

int run_validate(const std::vector<std::string> &files) {
  int status = EXIT_OK;
  for (const std::string &f : files) {
    // Values are read too: a file whose grid records are cut short cannot
    // be loaded, and is reported so, rather than only missing its end.
    TAVO_HDR *hdr = load_grid(f, true, true, nullptr);
    if (hdr == nullptr) {
      status = EXIT_ERROR;
      continue;
    }
    int rc = tavo_validate(hdr, stdout);
    if (rc != 0 && status == EXIT_OK) status = EXIT_FINDING;
    tavo_delete(hdr);
  }
  return finish_output(status);
}

namespace {

// A text file always loads whole.  To clip one, it is written to a
// temporary binary file first, which then loads clipped.
TAVO_HDR *load_clipped_text(const std::string &in, TAVO_EXTENT *extent) {
  TAVO_HDR *whole = load_grid(in, true, true, nullptr);
  if (whole == nullptr) return nullptr;
  const char *dir = std::getenv("TMPDIR");
  std::string tmp = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tavo-XXXXXX.gsb";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkstemps(name.data(), 4);
  if (fd < 0) {
    complain(tmp, std::string("cannot create a temporary file: ") + std::strerror(errno));
    tavo_delete(whole);
    return nullptr;
  }
  close(fd);
  int rc = tavo_write_file(whole, name.data(), TAVO_ENDIAN_NATIVE);
  tavo_delete(whole);
  TAVO_HDR *hdr = nullptr;
  if (rc != 0) {
    complain(name.data(), tavo_errmsg(rc, nullptr));
  } else {
    hdr = load_grid(name.data(), true, true, extent);
  }
  std::remove(name.data());
  return hdr;
}

}  // namespace

int run_convert(const std::string &in, const std::string &out, int byte_order,
                const TAVO_EXTENT *extent) {
  TAVO_EXTENT window = {0.0, 0.0, 0.0, 0.0};
  TAVO_EXTENT *clip = nullptr;
  if (extent != nullptr) {
    window = *extent;
    clip = &window;
  }
  // Check the output name before the work: the library would refuse it
  // only after loading the whole input.
  if (tavo_filetype(out.c_str()) == TAVO_FILE_TYPE_UNKNOWN) {
    complain(out, std::string(tavo_errmsg(TAVO_ERR_UNKNOWN_FILE_TYPE, nullptr)) +
                      " (a grid file name ends in .gsb or .gsa)");
    return EXIT_ERROR;
  }
  TAVO_HDR *hdr = (clip != nullptr && tavo_filetype(in.c_str()) == TAVO_FILE_TYPE_ASC)
                      ? load_clipped_text(in, clip)
                      : load_grid(in, true, true, clip);
  if (hdr == nullptr) return EXIT_ERROR;
  errno = 0;
  int rc = tavo_write_file(hdr, out.c_str(), byte_order);
  int err = errno;
  tavo_delete(hdr);
  if (rc != 0) {
    std::string text = tavo_errmsg(rc, nullptr);
    if (rc == TAVO_ERR_CANNOT_OPEN_FILE && err != 0)
      text += std::string(" (") + std::strerror(err) + ")";
    complain(out, text);
    return EXIT_ERROR;
  }
  return EXIT_OK;
}

}  // namespace tool
