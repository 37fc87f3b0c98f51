// tool.h -- what the parts of the tavo program share.
//
// The program is a client of the library like any other: it uses only the
// public header.  main.cpp reads the command line into one options
// structure per subcommand and calls that subcommand's function:
//   gridfiles.cpp  finding grid files by name and loading them, with messages
//   points.cpp     forward, inverse: coordinates streamed through grids
//   grids.cpp      find, list, dump
//   validate.cpp   validate, convert, and the repairs they share
//   coverage.cpp   coverage (GeoJSON), plot.cpp plot (SVG)
//   json.cpp       the JSON writer, numbers.cpp exact number texts
#ifndef TAVO_TOOL_H
#define TAVO_TOOL_H

#include <memory>
#include <string>
#include <vector>

#include "tavo.h"

namespace tool {

// Exit statuses, documented in tavo(1).
constexpr int EXIT_OK = 0;
// The command ran, and found something: a file that fails validation, a
// point that no grid governs (find, --strict), a line that is not a point
// (--strict).
constexpr int EXIT_FINDING = 1;
// The command could not do its work: bad usage, or a file that cannot be
// found, opened, loaded, read or written.
constexpr int EXIT_ERROR = 2;

// ---- options, one structure per subcommand ----

struct PointOptions {
  std::string grids;               // "a.gsb,@b.gsb": each point by choose_grid()
  std::vector<std::string> files;  // empty: standard input
  int decimals = 10;
  bool inverse = false;
  bool radians = false;
  bool strict = false;  // stop at the first point not transformed, exit 1
  bool mark = false;    // write such points as "#" error records
  bool on_demand = false;
  bool no_fade = false;               // points in the band outside every grid stay as given
  std::vector<int> columns = {1, 2};  // longitude, latitude columns, from 1
  bool lat_first = false;             // the first of the columns holds latitude
  std::string delimiter;              // empty: blanks and tabs separate columns
  long skip_lines = 0;                // lines copied unread at the top of each input
};

struct FindOptions {
  std::string grids;
  std::string lon, lat;  // both empty: points from standard input
  bool json = false;
};

struct ListOptions {
  std::vector<std::string> files;
  bool summary = false;
  bool no_header = false;
  bool json = false;
};

struct DumpOptions {
  std::string file;
  bool headers = false, records = false, overview = false, values = false, accuracies = false;
  bool json = false;
};

struct ValidateOptions {
  std::vector<std::string> files;
  bool strict = false;  // a file that needs repairs fails too
  bool json = false;
};

// The options of `tavo convert` that concern GeoTIFF outputs.
struct GeotiffOptions {
  std::string source_crs;     // "EPSG:n", or empty: a CRS built from the header
  std::string target_crs;     // "EPSG:n", or empty
  std::string accuracy_unit;  // unit of the accuracies, or empty: the shifts' unit
  bool empty() const { return source_crs.empty() && target_crs.empty() && accuracy_unit.empty(); }
};

struct ConvertOptions {
  std::string in, out;
  int byte_order = TAVO_ENDIAN_INPUT_FILE;
  std::string extent;  // "W,S,E,N", or empty
  GeotiffOptions geotiff;
};

struct CoverageOptions {
  std::string grid;
  std::string output;  // empty or "-": standard output
};

struct PlotOptions {
  std::string grid;
  std::string output;
  int width = 960;  // of the picture, in pixels
};

int run_points(const PointOptions &opt);
int run_find(const FindOptions &opt);
int run_list(const ListOptions &opt);
int run_dump(const DumpOptions &opt);
int run_validate(const ValidateOptions &opt);
int run_convert(const ConvertOptions &opt);
int run_coverage(const CoverageOptions &opt);
int run_plot(const PlotOptions &opt);

// ---- messages ----

// "tavo: WHAT: TEXT" on standard error.
void complain(const std::string &what, const std::string &text);

// Flushes standard output; on a write error says so and returns
// EXIT_ERROR, else status.
int finish_output(int status);

// Writes text to the file at path, or to standard output when path is
// empty or "-"; returns an exit status, having said what failed.
int write_document(const std::string &path, const std::string &text);

// ---- grids ----

struct GridDeleter {
  void operator()(TAVO_HDR *hdr) const { tavo_delete(hdr); }
};
using GridPtr = std::unique_ptr<TAVO_HDR, GridDeleter>;

// The places a bare grid name is looked for, in order, as PROJ looks:
// each directory of PROJ_DATA (else of the older PROJ_LIB), the user's PROJ
// data directory, and the system's.
std::vector<std::string> grid_search_dirs();

// The file a grid name stands for: the name as given when it exists or
// holds a '/', else the first of grid_search_dirs() that holds it.  Empty
// when it is found nowhere; *looked then lists where it was looked for.
std::string locate_grid(const std::string &name, std::string *looked);

// What a load's or a write's code means for a GeoTIFF file, or "".
std::string geotiff_hint(int rc);

// Whether the file begins as a grid file of form type (TAVO_FILE_TYPE_*)
// does: with the first header keyword, in any letter case (the first
// meaningful word of a text file, the first 8 bytes of a binary one).  True
// for a GeoTIFF file, whose load error says what it is not, and when the
// file cannot be read, so that nothing more is said of it.
bool begins_like_grid(const std::string &path, int type);

// Finds and loads a grid file; on failure says why, naming the file, and
// returns an empty pointer.  A grid that holds sub-grids whose node count
// does not match their lattice loads, with one warning that names them.
GridPtr load_grid(const std::string &name, bool keep_orig, bool read_data,
                  TAVO_EXTENT *extent = nullptr);

// Why a sub-grid governs no point, or "" when it may: a bound or spacing
// that is not a finite number, or a GS_COUNT that is not its rows times
// columns, so the library's search passes over it and its sub-grids (see
// tavo_find_rec), and no file may be written from it.  The text follows
// "sub-grid NAME (number N) " or "it ": "holds ...".
std::string lattice_fault(const TAVO_REC *rec);

// The sub-grid as a message names it: "sub-grid NAME (number N)", N its
// place in the file from 0, as tavo list numbers it.
std::string sub_grid_label(const TAVO_REC *rec);

// One grid of a list such as "a.gsb,@b.gsb".
struct Grid {
  std::string name;  // as given, without the '@'
  GridPtr hdr;
};

// Loads every grid of the list, in order; an optional grid ('@') that is
// found nowhere is left out.  On a failure says why and returns false.
// values: read the values into memory (a text grid always is).
bool load_grid_list(const std::string &list, bool keep_orig, bool values, std::vector<Grid> *out);

// The grid of a list that governs a point (degrees, longitude positive
// east), as forward, inverse and find all choose it: the first grid in the
// list that holds the point, inside or on an edge (tavo_find_rec status 1
// to 4); when none does, of the grids in whose one-cell band the point lies
// (status 5), the one whose fade keeps the largest share of its edge value
// there (tavo_near_weight), the earlier in the list on equal weights.  So a
// grid that holds the point always beats another grid's fade band, in
// whatever order the list names them.  grid is -1 when none governs it.
// fade false (--no-fade): bands count for nothing.
struct Choice {
  int grid = -1;  // index into the list
  const TAVO_REC *rec = nullptr;
  int status = TAVO_STATUS_NOT_FOUND;
};
Choice choose_grid(const std::vector<Grid> &grids, double lon, double lat, bool fade = true);

// The record name as the file holds it, without its trailing blanks.
std::string trimmed(const char *text, size_t size = std::string::npos);

// Depth of a record in the tree of sub-grids: 0 for a top-level grid.
int depth_of(const TAVO_REC *rec);

// ---- numbers ----

// A whole text as a finite number: optional sign, digits, optional point and
// fraction, optional exponent, '.' as the decimal point in every locale.
bool parse_number(const char *first, const char *last, double *value);

// "W,S,E,N" in degrees.
bool parse_extent(const std::string &text, TAVO_EXTENT *extent);

// Writes value with exactly `decimals` digits after the point, correctly
// rounded and locale-independent, at first; returns the end of the text.
// The buffer must hold FIXED_MAX characters.
constexpr int FIXED_MAX = 400;
char *format_fixed(char *first, double value, int decimals);

// The shortest text that reads back as the same double ("nan" for none).
std::string shortest(double value);

// value with `decimals` decimals, as a string.
std::string fixed_text(double value, int decimals);

}  // namespace tool

#endif
