// grid_files.h -- grid-shift files for tests and benchmarks, from a plain
// description.
//
// A fx::Grid describes a file the way the file itself holds it: header
// values in the GS_TYPE unit, longitudes positive WEST, nodes in file order
// (rows south to north, each row east to west).  to_gsb() lays it out as a
// binary file in either byte order, padded or not; to_gsa() writes it as a
// text file.  Every field is plain data, so a test damages a file by
// changing one member (a keyword, a count, a NUL in a name) before writing.
//
// It needs nothing but the C++ library, so that the benchmark writes its
// synthetic grids with it too.
#ifndef TAVO_TEST_GRID_FILES_H
#define TAVO_TEST_GRID_FILES_H

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fx {

// Marks a count that the builder derives itself (NUM_FILE from the number of
// sub-files, GS_COUNT from the number of nodes).  Any other value, negative
// ones included, is written as given.
constexpr long long UNSET = LLONG_MIN;

struct Node {
  float lat_shift = 0.0f;
  float lon_shift = 0.0f;  // positive west, as the file stores it
  float lat_acc = 0.0f;
  float lon_acc = 0.0f;
};

struct SubFile {
  // Texts are raw bytes: shorter ones are blank-padded to 8, longer ones cut.
  std::string name = "GRID1";
  std::string parent = "NONE";
  std::string created = "20240101";
  std::string updated = "20240102";
  double s_lat = 0, n_lat = 0, e_lon = 0, w_lon = 0, lat_inc = 1, lon_inc = 1;
  // GS_COUNT as written; when UNSET, nodes.size().
  long long gs_count = UNSET;
  std::vector<Node> nodes;
  // Keywords, in file order (SUB_NAME ... GS_COUNT); tests may damage them.
  std::vector<std::string> kw = {"SUB_NAME", "PARENT", "CREATED", "UPDATED",  "S_LAT",   "N_LAT",
                                 "E_LONG",   "W_LONG", "LAT_INC", "LONG_INC", "GS_COUNT"};

  int nrows() const;  // from the bounds and increments
  int ncols() const;
  int count() const {
    return gs_count != UNSET ? static_cast<int>(gs_count) : static_cast<int>(nodes.size());
  }
};

struct Grid {
  long long num_orec = 11;
  long long num_srec = 11;
  long long num_file = UNSET;  // when UNSET, subs.size()
  std::string gs_type = "SECONDS";
  std::string version = "NTv2.0";
  std::string system_f = "OLD";
  std::string system_t = "NEW";
  double major_f = 6378137.0, minor_f = 6356752.314, major_t = 6378137.0, minor_t = 6356752.314;
  std::vector<std::string> kw = {"NUM_OREC", "NUM_SREC", "NUM_FILE", "GS_TYPE",
                                 "VERSION",  "SYSTEM_F", "SYSTEM_T", "MAJOR_F",
                                 "MINOR_F",  "MAJOR_T",  "MINOR_T"};
  std::vector<SubFile> subs;
  bool end = true;                  // write an end record / END line
  std::string end_kw = "END     ";  // 8 bytes in binary
  std::string end_filler = std::string(8, '\0');
};

// A sub-file on a regular lattice, header values in file units (longitudes
// positive west: e_lon < w_lon for a grid east of its west edge).  value(irow,
// icol) gives each node; the default gives distinct, exactly representable
// values so that a misplaced node shows.
SubFile make_sub(const std::string &name, const std::string &parent, double s_lat, double n_lat,
                 double e_lon, double w_lon, double lat_inc, double lon_inc,
                 std::function<Node(int irow, int icol)> value = {});

// The default node values of make_sub: lat = irow + icol/100 + 0.25,
// lon = -(irow/100 + icol) - 0.5, accuracies 0.01*(irow+1), 0.02*(icol+1).
Node default_node(int irow, int icol);

// A grid in degrees, lat 0..1, lon 0..2, on which the inverse cannot
// converge: longitude shifts (positive east) 0.5, 0.5, -1.5 from east to
// west make the estimate for lon 1 cycle 0.5, 1.5, 0.5, ... for ever;
// latitude shifts are 0.  Its file's GS_TYPE must be "DEGREES".
SubFile cycling_sub();

// A one-grid file in seconds: 3 rows x 4 columns, 3600" spacing,
// lat 180000..187200, lon (positive west) 360000..370800.
Grid simple_grid();

// A parent with one child at half spacing (degrees): parent lat 40..44,
// lon -80..-76 (file: w 80, e 76), step 1; child lat 41..43, lon -79..-77,
// step 0.5.
Grid parent_child_grid();

// Three top-level grids, A, B and C, where C overlaps A, and B's first
// keyword is damaged (lower case): a header repair, then an overlap.
Grid overlapping_with_keyword();

// File images.  big_endian selects the byte order of every number; pads
// selects the 16-byte integer units (false gives 12-byte ones).
std::string to_gsb(const Grid &g, bool big_endian = false, bool pads = true);
std::string to_gsa(const Grid &g);

// Numbers printed for text files: shortest text that reads back exactly,
// always with '.' whatever the locale.
std::string num(double v);

}  // namespace fx

#endif /* TAVO_TEST_GRID_FILES_H */
