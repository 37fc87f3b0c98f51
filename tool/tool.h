// tool.h -- what the parts of the tavo program share.
//
// The program is a client of the library like any other: it uses only the
// public header.  main.cpp reads the command line, points.cpp streams
// coordinates through a grid, grids.cpp holds the subcommands that inspect,
// validate and convert grid files, numbers.cpp the exact number texts.
#ifndef TAVO_TOOL_H
#define TAVO_TOOL_H

#include <string>
#include <vector>

#include "tavo.h"

namespace tool {

// Exit statuses, documented in tavo(1).
constexpr int EXIT_OK = 0;
// The command ran, and found something: a file that validation says needs
// attention, a point that no grid governs (find, --strict), a line that is
// not a point (--strict).
constexpr int EXIT_FINDING = 1;
// The command could not do its work: bad usage, or a file that cannot be
// opened, loaded, read or written.
constexpr int EXIT_ERROR = 2;

struct PointOptions {
  std::string grid;
  std::vector<std::string> files;  // empty: standard input
  int decimals = 10;
  bool inverse = false;
  bool radians = false;
  bool strict = false;
  bool on_demand = false;
};

int run_points(const PointOptions &opt);
int run_find(const std::string &grid, const std::string &lon, const std::string &lat);
int run_list(const std::vector<std::string> &files, bool summary, bool header);
int run_dump(const std::string &file, int mode);
int run_validate(const std::vector<std::string> &files);
int run_convert(const std::string &in, const std::string &out, int byte_order,
                const TAVO_EXTENT *extent);

// Messages on standard error, "tavo: WHAT: TEXT".
void complain(const std::string &what, const std::string &text);

// Loads a grid file; on failure says why (naming the file, with the
// library's message) and returns NULL.  The caller releases the handle with
// tavo_delete().
TAVO_HDR *load_grid(const std::string &path, bool keep_orig, bool read_data, TAVO_EXTENT *extent);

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

}  // namespace tool

#endif
