// main.cpp -- the tavo program: its command line and its subcommands.
//
// Subcommand names and habits follow the tools that geodesy users know:
// points stream from files or standard input to standard output as in
// PROJ's cct, reports go to standard output, messages to standard error
// name the file they are about, and the exit status tells the outcome
// (0 done, 1 something found, 2 could not do it).

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include "tool.h"

namespace {

const char *const FOOTER =
    "Exit status: 0 done; 1 a finding (validate: a file needs attention; find: no grid\n"
    "governs the point; --strict: a bad line or an ungoverned point); 2 an error (bad\n"
    "usage, or a file that cannot be opened, loaded, read or written).\n"
    "See tavo(1).";

CLI::App *add_point_command(CLI::App &app, const char *name, const char *about,
                            tool::PointOptions &opt) {
  CLI::App *cmd = app.add_subcommand(name, about);
  cmd->add_option("GRID", opt.grid, "grid file, .gsb or .gsa")->required();
  cmd->add_option("FILE", opt.files,
                  "input files of points, one per line: longitude latitude [more columns]; "
                  "none or - reads standard input");
  cmd->add_option("-d,--decimals", opt.decimals, "decimals of the coordinates written (default 10)")
      ->check(CLI::Range(0, 17));
  cmd->add_flag("--radians", opt.radians, "coordinates in and out are radians, not degrees");
  cmd->add_flag("--strict", opt.strict,
                "a line that is no point, or a point that no grid governs, is an error (exit 1)");
  cmd->add_flag("--on-demand", opt.on_demand,
                "leave the grid values in a binary file and read them as needed");
  cmd->footer(
      "Columns after the first two, comment lines (#) and blank lines pass through unchanged;\n"
      "so do points that no grid governs, unless --strict.");
  return cmd;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{
      "tavo -- coordinates through grid-shift files (binary .gsb, text .gsa), and the\n"
      "files themselves: list, dump, validate, convert.",
      "tavo"};
  app.set_version_flag("--version", std::string("tavo ") + TAVO_VERSION_TEXT);
  app.require_subcommand(1, 1);
  app.footer(FOOTER);

  tool::PointOptions fwd, inv;
  inv.inverse = true;
  CLI::App *forward = add_point_command(
      app, "forward", "carry points from the grid's source datum to its target datum", fwd);
  CLI::App *inverse = add_point_command(
      app, "inverse", "carry points from the grid's target datum back to its source datum", inv);

  std::string find_grid, find_lon, find_lat;
  CLI::App *find =
      app.add_subcommand("find", "name the sub-grid that governs a point, and where it lies in it");
  find->add_option("GRID", find_grid, "grid file, .gsb or .gsa")->required();
  find->add_option("LON", find_lon, "longitude in degrees, positive east")->required();
  find->add_option("LAT", find_lat, "latitude in degrees")->required();

  std::vector<std::string> list_files;
  bool list_summary = false, list_no_header = false;
  CLI::App *list =
      app.add_subcommand("list", "one line per sub-grid, or with --summary one per file");
  list->add_option("FILE", list_files, "grid files")->required();
  list->add_flag("--summary", list_summary, "one line per file: record count and overall extent");
  list->add_flag("--no-header", list_no_header, "leave out the column headings");

  std::string dump_file;
  bool dump_headers = false, dump_records = false, dump_overview = false, dump_values = false,
       dump_accuracies = false;
  CLI::App *dump =
      app.add_subcommand("dump", "print a grid file's records and values in readable form");
  dump->add_option("FILE", dump_file, "grid file")->required();
  dump->add_flag("--headers", dump_headers, "the header records as the file holds them");
  dump->add_flag(
      "--records", dump_records,
      "the records as loaded: degrees, longitude positive east, and the tree of sub-grids");
  dump->add_flag("--overview", dump_overview, "only the overview: no per-sub-grid sections");
  dump->add_flag("--values", dump_values, "the grid values, row by row, with the node positions");
  dump->add_flag("--accuracies", dump_accuracies,
                 "the grid values with their accuracies, not positions");
  dump->footer("Without a section option: --headers --records.");

  std::vector<std::string> validate_files;
  CLI::App *validate =
      app.add_subcommand("validate", "check grid files; report what needs attention");
  validate->add_option("FILE", validate_files, "grid files")->required();
  validate->footer(
      "The report goes to standard output; nothing is printed for a clean file.\n"
      "Exit status: 0 every file clean, 1 a file needs attention, 2 a file cannot be loaded.");

  std::string conv_in, conv_out, conv_order = "input", conv_extent;
  CLI::App *convert = app.add_subcommand(
      "convert", "write a grid file as binary or text, by the output's extension");
  convert->add_option("IN", conv_in, "grid file to read, .gsb or .gsa")->required();
  convert->add_option("OUT", conv_out, "grid file to write, .gsb or .gsa")->required();
  convert
      ->add_option("--byte-order", conv_order,
                   "byte order of a binary output (default: that of the input)")
      ->check(CLI::IsMember({"input", "big", "little", "native"}));
  convert->add_option("--extent", conv_extent,
                      "keep only the sub-grids needed for W,S,E,N (degrees)");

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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // Help and version print and exit 0; every usage error is status 2.
    return app.exit(e) == 0 ? tool::EXIT_OK : tool::EXIT_ERROR;
  }

  if (*forward) return tool::run_points(fwd);
  if (*inverse) return tool::run_points(inv);
  if (*find) return tool::run_find(find_grid, find_lon, find_lat);
  if (*list) return tool::run_list(list_files, list_summary, !list_no_header);
  if (*dump) {
    int mode = 0;
    if (dump_headers) mode |= TAVO_DUMP_HDRS_EXT;
    if (dump_records) mode |= TAVO_DUMP_HDRS_INT;
    if (dump_values) mode |= TAVO_DUMP_DATA;
    if (dump_accuracies) mode |= TAVO_DUMP_DATA | TAVO_DUMP_DATA_ACC;
    if (mode == 0) mode = TAVO_DUMP_HDRS_EXT | TAVO_DUMP_HDRS_INT;
    if (dump_overview) mode |= TAVO_DUMP_SUMMARY;
    return tool::run_dump(dump_file, mode);
  }
  if (*validate) return tool::run_validate(validate_files);
  if (*convert) {
    static const std::map<std::string, int> ORDERS = {{"input", TAVO_ENDIAN_INPUT_FILE},
                                                      {"big", TAVO_ENDIAN_BIG},
                                                      {"little", TAVO_ENDIAN_LITTLE},
                                                      {"native", TAVO_ENDIAN_NATIVE}};
    TAVO_EXTENT extent;
    bool clip = !conv_extent.empty();
    if (clip && !tool::parse_extent(conv_extent, &extent)) {
      tool::complain("--extent", "expected W,S,E,N: four numbers in degrees, separated by commas");
      return tool::EXIT_ERROR;
    }
    return tool::run_convert(conv_in, conv_out, ORDERS.at(conv_order), clip ? &extent : nullptr);
  }
  return tool::EXIT_ERROR;
}
