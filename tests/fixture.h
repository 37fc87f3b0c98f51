// fixture.h -- the test support: the grid files of grid_files.h, temporary
// files, reports as strings, the agency grids and the oracles, locales, and
// the comparison of loaded handles.
#ifndef TAVO_TEST_FIXTURE_H
#define TAVO_TEST_FIXTURE_H

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "grid_files.h"
#include "tavo_test_internal.h"

namespace fx {

// Files in a private temporary directory of this test process.
std::string temp_path(const std::string &file_name);
void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
// Writes the image to temp_path(file_name) and returns the path.
std::string put(const std::string &file_name, const std::string &bytes);

// A handle holding hand-made records and nothing else, for the tests of
// linking and of the search.  Either built from (name, parent) pairs in file
// order, unlinked until link() (with keep, the sub-file images hold the
// parent names too), or grown by add(), which links each grid as it comes.
struct Forest {
  TAVO_HDR hdr;
  std::vector<TAVO_REC> recs;
  std::vector<TAVO_FILE_SF> images;

  using Names = std::vector<std::pair<std::string, std::string>>;
  Forest(std::initializer_list<std::pair<std::string, std::string>> names, bool keep = false)
      : Forest(Names(names), keep) {}
  explicit Forest(const Names &names, bool keep = false);
  // Room for capacity grids from add(), whose pointers stay valid.
  explicit Forest(size_t capacity);

  // Adds a grid (degrees, longitude positive east) under parent, or at the
  // top level when parent is null; chains keep the order of addition.
  TAVO_REC *add(const char *name, double lat_min, double lat_max, double lon_min, double lon_max,
                double inc, TAVO_REC *parent = nullptr);
  TAVO_REC *r(int i) { return &recs[static_cast<size_t>(i)]; }
  // Links the records by their parent names (tavo_fix_ptrs).
  int link() { return tavo_fix_ptrs(&hdr); }
  // s blank-padded or cut to 8 characters, terminated, in field.
  static void pad(char *field, std::string s);
};

// Everything a report function prints to a stream, as a string.
std::string capture(const std::function<void(FILE *)> &print);

// Path of a real agency grid from the system's PROJ data folder, or "" when
// it is not installed (the test should then GTEST_SKIP).  When the
// environment variable TAVO_REQUIRE_ORACLES is set, a missing grid is a test
// failure instead.
std::string real_grid(const std::string &name);

// The agency grids the tests read, by file name for real_grid: Germany's,
// Switzerland's three and its older CHENYX06a, France's and New Zealand's.
// Every stage that sets TAVO_REQUIRE_ORACLES installs all of them.
inline constexpr const char *AGENCY_GRIDS[] = {"BETA2007.gsb",      "CHENYX06.gsb",
                                               "CHENYX06_etrs.gsb", "CHENYX06a.gsb",
                                               "ntf_r93.gsb",       "nzgd2kgrid0005.gsb"};
// One grid per agency, for the tests that need a grid of each layout and
// not its variants.
inline constexpr const char *ONE_GRID_PER_AGENCY[] = {"BETA2007.gsb", "CHENYX06.gsb", "ntf_r93.gsb",
                                                      "nzgd2kgrid0005.gsb"};

// True when the environment variable TAVO_REQUIRE_ORACLES is set (and not
// "0"): every oracle, real grid and locale is installed, so a missing one is
// a test failure rather than a skipped test.
bool oracles_required();

// For the life of the object, the process runs in the named locale;
// restore() or the end of the object puts "C" back.  ok() is false when the
// locale is not installed (the test should then skip; with
// TAVO_REQUIRE_ORACLES set it has already failed).
class ScopedLocale {
 public:
  explicit ScopedLocale(const char *name);
  ~ScopedLocale() { restore(); }
  ScopedLocale(const ScopedLocale &) = delete;
  ScopedLocale &operator=(const ScopedLocale &) = delete;
  bool ok() const { return switched; }
  void restore();

 protected:
  bool switched;
};

// A ScopedLocale whose decimal point is ',': de_DE.UTF-8.
class CommaLocale : public ScopedLocale {
 public:
  CommaLocale();
};

// True when a program is on PATH (PROJ's cct, GDAL's gdalinfo, ...); with
// TAVO_REQUIRE_ORACLES set, a missing program is a test failure.
bool have_program(const std::string &name);

// Runs a shell command, returns its standard output; *status gets the exit
// status when given.
std::string run(const std::string &command, int *status = nullptr);

// Expects record n of two handles to agree in everything that comes from the
// file: names, flags, counts, bounds, links (as record numbers), and the
// shift and accuracy arrays byte for byte.  Offsets and skips are left out,
// since they depend on the representation and on clipping.
void expect_same_record(const TAVO_HDR *a, const TAVO_HDR *b, int n);

// Loads a file through the public entry point; fails the test when the code
// is not the expected one.  The caller owns the handle (use Handle below).
TAVO_HDR *load(const std::string &path, bool keep_orig = true, bool read_data = true,
               TAVO_EXTENT *extent = nullptr, int expect_rc = 0);

// Deletes the handle when it goes out of scope.
struct Handle {
  TAVO_HDR *h = nullptr;
  Handle() = default;
  explicit Handle(TAVO_HDR *p) : h(p) {}
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() { tavo_delete(h); }
  TAVO_HDR *operator->() const { return h; }
  TAVO_HDR *get() const { return h; }
  explicit operator bool() const { return h != nullptr; }
};

}  // namespace fx

#endif
