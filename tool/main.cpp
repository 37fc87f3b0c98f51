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
  CLI::CheckedTransformer inner(values, CLI::ignore_case);
  std::string names;
  for (const auto &kv : values) names += (names.empty() ? "" : ", ") + kv.first;
  return CLI::Validator(
      [inner, what, names](std::string &text) {
        std::string given = text;
        return inner(text).empty() ? std::string()
                                   : what + " must be one of " + names + ", not '" + given + "'";
      },
      "{" + names + "}");
}

// -d takes a whole number of decimals.
const CLI::Validator DECIMALS(
    [](std::string &text) -> std::string {
      int v = -1;
      size_t used = 0;
      try {
        v = std::stoi(text, &used);
      } catch (const std::exception &) {
        used = 0;
      }
      if (used != text.size() || v < 0 || v > 17)
        return "decimals must be a number from 0 to 17, not '" + text + "'";
      return std::string();
    },
    "0..17");

// "2,3": the longitude and latitude columns, counted from 1.
bool parse_columns(const std::string &text, std::vector<int> *cols) {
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
  if (ua != comma || ub != text.size() - comma - 1 || a < 1 || b < 1 || a == b) return false;
  *cols = {a, b};
  return true;
}

struct PointArgs {
  tool::PointOptions opt;
  std::string columns;
};

CLI::App *add_point_command(CLI::App &app, const char *name, const char *about, PointArgs &args,
                            int &status) {
  tool::PointOptions &opt = args.opt;
  CLI::App *cmd = app.add_subcommand(name, about);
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
  return cmd;
}

// CLI11 takes "-.5" for an option; a number is a value, so it is written
// as "-0.5", which reads as the same number.
void mend_negative_numbers(std::vector<std::string> &args) {
  for (std::string &a : args) {
    double v = 0;
    if (a.size() > 2 && a[0] == '-' && a[1] == '.' &&
        tool::parse_number(a.data(), a.data() + a.size(), &v))
      a.insert(1, "0");
  }
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{
      "tavo -- coordinates through grid-shift files (binary .gsb, text .gsa), and the\n"
      "files themselves: find, list, dump, validate, convert, coverage, plot.",
      "tavo"};
  app.set_version_flag("--version", std::string("tavo ") + TAVO_VERSION_TEXT);
  app.require_subcommand(1, 1);
  app.footer(FOOTER);
  int status = tool::EXIT_OK;

  PointArgs fwd, inv;
  inv.opt.inverse = true;
  add_point_command(app, "forward", "carry points from the grid's source datum to its target datum",
                    fwd, status);
  add_point_command(app, "inverse",
                    "carry points from the grid's target datum back to its source datum", inv,
                    status);

  tool::FindOptions find;
  CLI::App *find_cmd = app.add_subcommand(
      "find", "the sub-grid that governs a point, where the point lies in it, and the shift there");
  find_cmd->add_option("GRID", find.grids, GRID_HELP)->required();
  find_cmd->add_option("LON", find.lon, "longitude in degrees, positive east");
  find_cmd->add_option("LAT", find.lat,
                       "latitude in degrees; without LON and LAT, points "
                       "(longitude latitude) are read from standard input");
  find_cmd->add_flag("--json", find.json, "one JSON document (see tavo(1))");
  find_cmd->callback([&] {
    if (find.lon.empty() != find.lat.empty()) {
      tool::complain("find", "give LON and LAT, or neither to read points from standard input");
      status = tool::EXIT_ERROR;
      return;
    }
    status = tool::run_find(find);
  });

  tool::ListOptions list;
  CLI::App *list_cmd =
      app.add_subcommand("list", "one line per sub-grid, or with --summary one per file");
  list_cmd->add_option("FILE", list.files, "grid files")->required();
  list_cmd->add_flag("--summary", list.summary, "one line per file: sub-grids and overall extent");
  list_cmd->add_flag("--no-header", list.no_header, "leave out the column headings");
  list_cmd->add_flag("--json", list.json, "one JSON document (see tavo(1))");
  list_cmd->callback([&] { status = tool::run_list(list); });

  tool::DumpOptions dump;
  CLI::App *dump_cmd =
      app.add_subcommand("dump", "print a grid file's records and values in readable form");
  dump_cmd->add_option("FILE", dump.file, "grid file")->required();
  dump_cmd->add_flag("--headers", dump.headers, "the header records as the file holds them");
  dump_cmd->add_flag(
      "--records", dump.records,
      "the records as loaded: degrees, longitude positive east, and the tree of sub-grids");
  dump_cmd->add_flag("--overview", dump.overview, "only the overview: no per-sub-grid sections");
  dump_cmd->add_flag("--values", dump.values,
                     "the grid values, row by row, with the node positions");
  dump_cmd->add_flag("--accuracies", dump.accuracies,
                     "the grid values with their accuracies, not positions");
  dump_cmd->add_flag("--json", dump.json,
                     "with --headers: the header records as one JSON document");
  dump_cmd->footer("Without a section option: --headers --records.");
  dump_cmd->callback([&] { status = tool::run_dump(dump); });

  tool::ValidateOptions validate;
  CLI::App *validate_cmd = app.add_subcommand(
      "validate", "check grid files: the library's report, then one verdict line per file");
  validate_cmd->add_option("FILE", validate.files, "grid files")->required();
  validate_cmd->add_flag("--strict", validate.strict, "a file that needs any repair fails too");
  validate_cmd->add_flag("--json", validate.json, "one JSON document (see tavo(1))");
  validate_cmd->footer(
      "Verdicts: clean; repairable (header texts or the end record need mending, which\n"
      "tavo convert does); invalid (geometry, overlaps, counts); unloadable.\n"
      "Exit status: 0 every file clean or repairable, 1 a file invalid (or repairable\n"
      "beyond header texts and the end record's filler, or with --strict any repair),\n"
      "2 a file cannot be loaded.");
  validate_cmd->callback([&] { status = tool::run_validate(validate); });

  tool::ConvertOptions convert;
  CLI::App *convert_cmd = app.add_subcommand(
      "convert",
      "write a grid file as binary, text or GeoTIFF, by the output's extension, repaired");
  convert_cmd->add_option("IN", convert.in, "grid file to read, .gsb, .gsa or .tif")->required();
  convert_cmd->add_option("OUT", convert.out, "grid file to write, .gsb, .gsa or .tif")->required();
  convert_cmd
      ->add_option("--byte-order", convert.byte_order,
                   "byte order of a binary output (default: that of the input)")
      ->transform(named(BYTE_ORDERS, "the byte order"));
  convert_cmd->add_option("--extent", convert.extent,
                          "keep only the sub-grids needed for W,S,E,N (degrees)");
  convert_cmd->footer(
      "The repairs that validation would make are made, and named on standard error.");
  tool::GeotiffOptions &convert_tiff = convert.geotiff;
  convert_cmd->add_option("--source-crs", convert_tiff.source_crs,
                          "GeoTIFF output: the source CRS as EPSG:n (default: one built from the "
                          "header)");
  convert_cmd->add_option("--target-crs", convert_tiff.target_crs,
                          "GeoTIFF output: the target CRS as EPSG:n, kept in the metadata");
  convert_cmd->add_option("--accuracy-unit", convert_tiff.accuracy_unit,
                          "GeoTIFF output: unit of the accuracies, metre, arc-second, arc-minute, "
                          "degree or unknown (default: that of the shifts)");
  convert_cmd->callback([&] { status = tool::run_convert(convert); });

  tool::CoverageOptions coverage;
  CLI::App *coverage_cmd =
      app.add_subcommand("coverage", "the sub-grids as a GeoJSON FeatureCollection of rectangles");
  coverage_cmd->add_option("GRID", coverage.grid, "grid file")->required();
  coverage_cmd->add_option("-o,--output", coverage.output,
                           "file to write (default: standard output)");
  coverage_cmd->callback([&] { status = tool::run_coverage(coverage); });

  tool::PlotOptions plot;
  CLI::App *plot_cmd = app.add_subcommand(
      "plot", "an SVG picture: sub-grid outlines over a heat map of the shift in metres");
  plot_cmd->add_option("GRID", plot.grid, "grid file")->required();
  plot_cmd->add_option("-o,--output", plot.output, "SVG file to write")->required();
  plot_cmd->add_option("--width", plot.width, "width of the picture in pixels (default 960)")
      ->check(CLI::Range(320, 4000));
  plot_cmd->callback([&] { status = tool::run_plot(plot); });

  // CLI11 answers a misspelt subcommand with "A subcommand is required";
  // name the word instead.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App *sub : app.get_subcommands({})) known = known || sub->get_name() == argv[1];
    if (!known) {
      tool::complain(argv[1], "no such subcommand (see tavo --help)");
      return tool::EXIT_ERROR;
    }
  }
  std::vector<std::string> args;
  for (int i = argc - 1; i > 0; --i) args.emplace_back(argv[i]);  // CLI11 takes them reversed
  mend_negative_numbers(args);
  try {
    app.parse(args);
  } catch (const CLI::ParseError &e) {
    // Help and version print and exit 0; every usage error is status 2,
    // said as every other message is.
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
    if (text == "A subcommand is required") {
      text =
          "a subcommand is required: forward, inverse, find, list, dump, validate, convert, "
          "coverage or plot";
    }
    tool::complain(where, text + " (see " + help + ")");
    return tool::EXIT_ERROR;
  }
  return status;
}
