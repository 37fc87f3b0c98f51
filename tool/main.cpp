// main.cpp -- the tavo program: its command line.
//
// Subcommand names and habits follow the tools that geodesy users know:
// points stream from files or standard input to standard output as in
// PROJ's cct, reports go to standard output, messages to standard error
// as "tavo: FILE: MESSAGE", and the exit status tells the outcome (0 done,
// 1 something found, 2 could not do it).  Each subcommand parses into its
// own options structure and runs its own function, from its callback.

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include "tool.h"

namespace {

const char *const FOOTER =
    "Exit status: 0 done; 1 a finding (validate: a file fails; find: no grid governs\n"
    "the point; --strict: a bad line or a point not transformed); 2 an error (bad\n"
    "usage, or a file that cannot be found, opened, loaded, read or written).\n"
    "Grids named without a '/' are also looked for in PROJ_DATA, PROJ_LIB,\n"
    "~/.local/share/proj and /usr/share/proj.  See tavo(1).";

const char *const GRID_HELP =
    "grid file (.gsb, .gsa or .tif), or several as A.gsb,B.gsb: each point goes by the first "
    "that holds it, else by the one of the fade bands it lies in that keeps most of its edge "
    "value; a name after @ is optional";

// The byte orders of a binary output, by name: the one list of them.
const std::map<std::string, int> BYTE_ORDERS = {{"input", TAVO_ENDIAN_INPUT_FILE},
                                                {"big", TAVO_ENDIAN_BIG},
                                                {"little", TAVO_ENDIAN_LITTLE},
                                                {"native", TAVO_ENDIAN_NATIVE}};

// A transformer from the names of an enumeration to its values, whose
// message lists the names.
CLI::Validator named(const std::map<std::string, int> &values, const std::string &what) {
  // Names match in any case, so BIG is taken as big.
  CLI::CheckedTransformer inner(values, CLI::ignore_case);
  std::string names;
  // A map runs in key order, so the byte orders are listed as big, input, little, native, not in
  // the order they are written above.
  for (const auto &kv : values) names += (names.empty() ? "" : ", ") + kv.first;
  return CLI::Validator(
      [inner, what, names](std::string &text) {
        // inner may rewrite text to the mapped value, so the message quotes a copy of what was
        // typed.
        std::string given = text;
        return inner(text).empty() ? std::string()
                                   : what + " must be one of " + names + ", not '" + given + "'";
      },
      "{" + names + "}");
}

// -d takes a whole number of decimals.
const CLI::Validator DECIMALS(
    [](std::string &text) -> std::string {
      // The -1 is what refuses an empty text: stoi throws, used is 0 and equals the size, and only
      // the test for a negative v is left to fail.
      int v = -1;
      size_t used = 0;
      try {
        v = std::stoi(text, &used);
      } catch (const std::exception &) {
        used = 0;
      }
      // The used count refuses trailing characters: 3x gives 3 with one of two characters read.
      // The limit of 17 matches the precision that the buffer of format_fixed is sized for.
      if (used != text.size() || v < 0 || v > 17)
        return "decimals must be a number from 0 to 17, not '" + text + "'";
      return std::string();
    },
    "0..17");

// "2,3": the longitude and latitude columns, counted from 1.
bool parse_columns(const std::string &text, std::vector<int> *cols) {
  // The text splits at the first comma, so in 2,3,4 the second half is "3,4"; stoi reads one
  // character of its three, and the list is refused below.
  size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  int a = 0, b = 0;
  size_t ua = 0, ub = 0;
  try {
    a = std::stoi(text.substr(0, comma), &ua);
    b = std::stoi(text.substr(comma + 1), &ub);
  } catch (const std::exception &) {
    return false;
  }
  // Both halves must be read to their ends. For 2,3 the comma is at 1, ua is 1 and ub is 1, which
  // is 3 - 1 - 1. cols is written only after these tests, so a refused text leaves the caller's
  // columns as they were.
  if (ua != comma || ub != text.size() - comma - 1 || a < 1 || b < 1 || a == b) return false;
  *cols = {a, b};
  return true;
}

// What one point subcommand parses into. The callback keeps a reference to it, so it must live
// until parsing is over.
struct PointArgs {
  tool::PointOptions opt;
  // The raw text of --columns, parsed in the callback; empty leaves the columns in opt at their
  // default.
  std::string columns;
};

void add_point_options(CLI::App *cmd, PointArgs &args, int &status) {
  tool::PointOptions &opt = args.opt;
  cmd->add_option("GRID", opt.grids, GRID_HELP)->required();
  cmd->add_option("FILE", opt.files,
                  "input files of points, one per line: longitude latitude [more columns]; "
                  "none or - reads standard input");
  cmd->add_option("-d,--decimals", opt.decimals, "decimals of the coordinates written (default 10)")
      ->check(DECIMALS);
  cmd->add_option("-c,--columns", args.columns,
                  "the columns of longitude and latitude, counted from 1 (default 1,2)");
  cmd->add_flag("--lat-first", opt.lat_first,
                "the first coordinate column holds latitude, the second longitude");
  cmd->add_option("--delimiter", opt.delimiter,
                  "the character between columns, as , or ; or tab (default: blanks and tabs)");
  cmd->add_option("-s,--skip-lines", opt.skip_lines,
                  "copy the first N lines of each input unread (a heading)")
      ->check(CLI::NonNegativeNumber);
  cmd->add_flag("--radians", opt.radians, "coordinates in and out are radians, not degrees");
  cmd->add_flag("--mark", opt.mark,
                "write a point that is not transformed, or a line that is not a point, as a "
                "comment saying why: \"# line N: ...: LINE\"");
  cmd->add_flag("--strict", opt.strict,
                "stop at a line that is no point, or a point that is not transformed (exit 1)");
  cmd->add_flag("--no-fade", opt.no_fade,
                "leave points outside every grid as given, also in the one-cell band where the "
                "shift would fade to zero (as PROJ does)");
  cmd->add_flag("--on-demand", opt.on_demand,
                "leave the grid values in a binary or GeoTIFF file and read them as needed");
  cmd->footer(
      "Other columns, comment lines (#) and blank lines pass through unchanged; so do points\n"
      "not transformed (outside every grid, an inverse that did not converge, a grid value\n"
      "that could not be read) and lines that are not points, unless --mark or --strict.\n"
      "Their count, and the line of the first of each kind, is said on standard error, as\n"
      "is the count of points transformed with the faded shift outside a grid.");
  cmd->callback([&args, &status] {
    tool::PointOptions &o = args.opt;
    if (!args.columns.empty() && !parse_columns(args.columns, &o.columns)) {
      tool::complain("--columns " + args.columns,
                     "expected two different column numbers from 1, as 3,4");
      status = tool::EXIT_ERROR;
      return;
    }
    if (o.delimiter == "tab") o.delimiter = "\t";
    if (o.delimiter.size() > 1 || o.delimiter == "#" || o.delimiter == "\n") {
      tool::complain("--delimiter " + o.delimiter, "the delimiter is one character, as , or ;");
      status = tool::EXIT_ERROR;
      return;
    }
    status = tool::run_points(o);
  });
}

// CLI11 takes "-.5" for an option; a number is a value, so it is written
// as "-0.5", which reads as the same number.
void mend_negative_numbers(std::vector<std::string> &args) {
  // Only a text that is a number as a whole is changed: -.5 becomes -0.5, while an extent such as
  // -.5,1,2,3 stays as it is. The parsed value is not used.
  for (std::string &a : args) {
    double v = 0;
    if (a.size() > 2 && a[0] == '-' && a[1] == '.' &&
        tool::parse_number(a.data(), a.data() + a.size(), &v))
      a.insert(1, "0");
  }
}

// Everything the subcommands parse into, alive for the whole run, and the
// exit status their callbacks set.
struct Parsed {
  PointArgs fwd, inv;
  tool::FindOptions find;
  tool::ListOptions list;
  tool::DumpOptions dump;
  tool::ValidateOptions validate;
  tool::ConvertOptions convert;
  tool::CoverageOptions coverage;
  tool::PlotOptions plot;
  int status = tool::EXIT_OK;
};

void add_forward(CLI::App *cmd, Parsed &p) { add_point_options(cmd, p.fwd, p.status); }

void add_inverse(CLI::App *cmd, Parsed &p) {
  p.inv.opt.inverse = true;
  add_point_options(cmd, p.inv, p.status);
}

void add_find(CLI::App *cmd, Parsed &p) {
  tool::FindOptions &find = p.find;
  cmd->add_option("GRID", find.grids, GRID_HELP)->required();
  cmd->add_option("LON", find.lon, "longitude in degrees, positive east");
  cmd->add_option("LAT", find.lat,
                  "latitude in degrees; without LON and LAT, points "
                  "(longitude latitude) are read from standard input");
  cmd->add_flag("--json", find.json, "one JSON document (see tavo(1))");
  cmd->callback([&p] {
    if (p.find.lon.empty() != p.find.lat.empty()) {
      tool::complain("find", "give LON and LAT, or neither to read points from standard input");
      p.status = tool::EXIT_ERROR;
      return;
    }
    p.status = tool::run_find(p.find);
  });
}

void add_list(CLI::App *cmd, Parsed &p) {
  tool::ListOptions &list = p.list;
  cmd->add_option("FILE", list.files, "grid files")->required();
  cmd->add_flag("--summary", list.summary, "one line per file: sub-grids and overall extent");
  cmd->add_flag("--no-header", list.no_header, "leave out the column headings");
  cmd->add_flag("--json", list.json, "one JSON document (see tavo(1))");
  cmd->callback([&p] { p.status = tool::run_list(p.list); });
}

void add_dump(CLI::App *cmd, Parsed &p) {
  tool::DumpOptions &dump = p.dump;
  cmd->add_option("FILE", dump.file, "grid file")->required();
  cmd->add_flag("--headers", dump.headers, "the header records as the file holds them");
  cmd->add_flag(
      "--records", dump.records,
      "the records as loaded: degrees, longitude positive east, and the tree of sub-grids");
  cmd->add_flag("--overview", dump.overview, "only the overview: no per-sub-grid sections");
  cmd->add_flag("--values", dump.values, "the grid values, row by row, with the node positions");
  cmd->add_flag("--accuracies", dump.accuracies,
                "the grid values with their accuracies, not positions");
  cmd->add_flag("--json", dump.json, "with --headers: the header records as one JSON document");
  cmd->footer("Without a section option: --headers --records.");
  cmd->callback([&p] { p.status = tool::run_dump(p.dump); });
}

void add_validate(CLI::App *cmd, Parsed &p) {
  tool::ValidateOptions &validate = p.validate;
  cmd->add_option("FILE", validate.files, "grid files")->required();
  cmd->add_flag("--strict", validate.strict, "a file that needs any repair fails too");
  cmd->add_flag("--json", validate.json, "one JSON document (see tavo(1))");
  cmd->footer(
      "Verdicts: clean; repairable (header texts or the end record need mending, which\n"
      "tavo convert does); invalid (geometry, overlaps, counts); unloadable.\n"
      "Exit status: 0 every file clean or repairable, 1 a file invalid (or repairable\n"
      "beyond header texts and the end record's filler, or with --strict any repair),\n"
      "2 a file cannot be loaded.");
  cmd->callback([&p] { p.status = tool::run_validate(p.validate); });
}

void add_convert(CLI::App *cmd, Parsed &p) {
  tool::ConvertOptions &convert = p.convert;
  cmd->add_option("IN", convert.in, "grid file to read, .gsb, .gsa or .tif")->required();
  cmd->add_option("OUT", convert.out, "grid file to write, .gsb, .gsa or .tif")->required();
  cmd->add_option("--byte-order", convert.byte_order,
                  "byte order of a binary output (default: that of the input)")
      ->transform(named(BYTE_ORDERS, "the byte order"));
  cmd->add_option("--extent", convert.extent,
                  "keep only the sub-grids needed for W,S,E,N (degrees)");
  cmd->footer("The repairs that validation would make are made, and named on standard error.");
  tool::GeotiffOptions &tiff = convert.geotiff;
  cmd->add_option("--source-crs", tiff.source_crs,
                  "GeoTIFF output: the source CRS as EPSG:n (default: one built from the "
                  "header)");
  cmd->add_option("--target-crs", tiff.target_crs,
                  "GeoTIFF output: the target CRS as EPSG:n, kept in the metadata");
  cmd->add_option("--accuracy-unit", tiff.accuracy_unit,
                  "GeoTIFF output: unit of the accuracies, metre, arc-second, arc-minute, "
                  "degree or unknown (default: that of the shifts)");
  cmd->callback([&p] { p.status = tool::run_convert(p.convert); });
}

void add_coverage(CLI::App *cmd, Parsed &p) {
  tool::CoverageOptions &coverage = p.coverage;
  cmd->add_option("GRID", coverage.grid, "grid file")->required();
  cmd->add_option("-o,--output", coverage.output, "file to write (default: standard output)");
  cmd->callback([&p] { p.status = tool::run_coverage(p.coverage); });
}

void add_plot(CLI::App *cmd, Parsed &p) {
  tool::PlotOptions &plot = p.plot;
  cmd->add_option("GRID", plot.grid, "grid file")->required();
  cmd->add_option("-o,--output", plot.output, "SVG file to write")->required();
  cmd->add_option("--width", plot.width, "width of the picture in pixels (default 960)")
      ->check(CLI::Range(320, 4000));
  cmd->callback([&p] { p.status = tool::run_plot(p.plot); });
}

// The subcommands, in the order of the help: each one's name, its line of
// help, and the function that adds its arguments and options and the
// callback that runs it.  The program's description and its messages
// take the names from here; the man page and the tool guide are checked
// against the help (tests/test_cli.cpp).
struct Subcommand {
  const char *name;
  const char *help;
  void (*add)(CLI::App *cmd, Parsed &p);
};

const Subcommand SUBCOMMANDS[] = {
    {"forward", "carry points from the grid's source datum to its target datum", add_forward},
    {"inverse", "carry points from the grid's target datum back to its source datum", add_inverse},
    {"find", "the sub-grid that governs a point, where the point lies in it, and the shift there",
     add_find},
    {"list", "one line per sub-grid, or with --summary one per file", add_list},
    {"dump", "print a grid file's records and values in readable form", add_dump},
    {"validate", "check grid files: the library's report, then one verdict line per file",
     add_validate},
    {"convert", "write a grid file as binary, text or GeoTIFF, by the output's extension, repaired",
     add_convert},
    {"coverage", "the sub-grids as a GeoJSON FeatureCollection of rectangles", add_coverage},
    {"plot", "an SVG picture: sub-grid outlines over a heat map of the shift in metres", add_plot},
};

// The subcommands' names from the first'th on, joined by ", " (and the last
// by last_joint).
std::string names_from(size_t first, const char *last_joint) {
  std::string out;
  const size_t n = sizeof SUBCOMMANDS / sizeof SUBCOMMANDS[0];
  for (size_t i = first; i < n; ++i) {
    if (i > first) out += i + 1 == n ? last_joint : ", ";
    out += SUBCOMMANDS[i].name;
  }
  return out;
}

bool known_subcommand(const char *word) {
  for (const Subcommand &sc : SUBCOMMANDS)
    if (std::string(sc.name) == word) return true;
  return false;
}

// A usage error said as every other message is, with the help to read:
// status 2.  Help and version print and exit 0.
int usage_error(CLI::App &app, const CLI::ParseError &e) {
  if (e.get_exit_code() == 0) return app.exit(e);
  std::string where = "usage";
  std::string help = "tavo --help";
  for (const CLI::App *sub : app.get_subcommands()) {
    where = sub->get_name();
    help = "tavo " + where + " --help";
  }
  std::string text = e.what();
  // "--decimals: decimals must be ...": the option is what the message is about.
  size_t colon = text.find(": ");
  if (text[0] == '-' && colon != std::string::npos) {
    where = text.substr(0, colon);
    text = text.substr(colon + 2);
  }
  if (text == "A subcommand is required")
    text = "a subcommand is required: " + names_from(0, " or ");
  tool::complain(where, text + " (see " + help + ")");
  return tool::EXIT_ERROR;
}

}  // namespace

int main(int argc, char **argv) {
  // The points' two subcommands, then those about the files themselves.
  CLI::App app{
      "tavo -- coordinates through grid-shift files (binary .gsb, text .gsa, GeoTIFF\n"
      ".tif), and the files themselves: " +
          names_from(2, ", ") + ".",
      "tavo"};
  app.set_version_flag("--version", std::string("tavo ") + TAVO_VERSION_TEXT);
  app.require_subcommand(1, 1);
  app.footer(FOOTER);
  Parsed parsed;
  for (const Subcommand &sc : SUBCOMMANDS) sc.add(app.add_subcommand(sc.name, sc.help), parsed);

  // CLI11 answers a misspelt subcommand with "A subcommand is required";
  // name the word instead.
  if (argc > 1 && argv[1][0] != '-' && !known_subcommand(argv[1])) {
    tool::complain(argv[1], "no such subcommand (see tavo --help)");
    return tool::EXIT_ERROR;
  }
  std::vector<std::string> args;
  for (int i = argc - 1; i > 0; --i) args.emplace_back(argv[i]);  // CLI11 takes them reversed
  mend_negative_numbers(args);
  try {
    app.parse(args);
  } catch (const CLI::ParseError &e) {
    return usage_error(app, e);
  }
  return parsed.status;
}
