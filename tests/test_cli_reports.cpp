// test_cli_reports.cpp -- what tavo says: messages, validation verdicts
// that a gate can rely on, the repairs of convert, the list table, find's
// shift, and the --json documents checked against the text output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "fixture.h"

namespace {

using cli::Json;
using cli::lines_of;
using cli::parse_json;
using cli::quote;
using cli::Result;
using cli::seconds_grid;
using cli::tavo;

// Adds nothing to the shared fixture; the tests below take the inherited gsa and gsb as paths of
// ready-made grids and write the files they vary themselves. Having its own type gives these tests
// their own suite name.
class CliReports : public cli::ToolTest {};

// The line number (from 1) of the first line of text that starts with
// prefix, skipping `skip` such lines.
long line_of(const std::string &text, const std::string &prefix, int skip = 0) {
  std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The && is evaluated left to right, so skip is counted down on matching lines alone. With
    // skip 1, the first match compares 1 with 0, fails and leaves 0; the second match compares 0
    // with 0 and returns.
    if (lines[i].rfind(prefix, 0) == 0 && skip-- == 0) return static_cast<long>(i + 1);
  }
  // Lines are numbered from 1, so 0 can stand for no match.
  return 0;
}

// Faulty files are made by altering one good grid, and each expected line number is worked out
// from the altered text, so the expectations follow the grid if its layout changes. Messages are
// compared whole, which also shows that nothing else reaches standard error.
TEST_F(CliReports, EveryMessageNamesItsFileAndSaysWhatIsWrong) {
  // A text grid with one data line of three numbers, and one with GS_COUNT 0.
  std::string text = fx::to_gsa(seconds_grid());
  std::vector<std::string> lines = lines_of(text);
  // The first GS_COUNT line ends the first sub-grid's header, so the line after it is that
  // sub-grid's first node.
  long data = line_of(text, "GS_COUNT") + 1;
  std::string three;
  // The index i runs from 0 while data is a line number from 1, hence the i + 1. The line is
  // replaced, not added, so the lines after it keep their numbers.
  for (size_t i = 0; i < lines.size(); ++i)
    three += (static_cast<long>(i + 1) == data ? std::string("1 2 3") : lines[i]) + "\n";
  const std::string f_three = fx::put("three.gsa", three);
  fx::Grid zero = seconds_grid();
  // The count is spoilt in the second sub-grid, so the expected line below is found with skip 1,
  // passing over the first sub-grid's GS_COUNT.
  zero.subs[1].gs_count = 0;
  std::string zero_text = fx::to_gsa(zero);
  const std::string f_zero = fx::put("zero.gsa", zero_text);
  // Half the bytes may end in the middle of a line. The expected number is the count of lines in
  // this same half, that is, the line where the text runs out.
  const std::string f_cut = fx::put("cut.gsa", text.substr(0, text.size() / 2));
  const std::string hello_a = fx::put("hello.gsa", "hello world\n");
  const std::string hello_b = fx::put("hello.gsb", "hello world, this is no grid at all\n");
  const std::string dir = fx::temp_path("folder.gsb");
  fx::run("mkdir -p " + quote(dir));
  // One row for each run: the arguments, the exit status and the message without its final
  // newline, which the loop adds.
  const struct {
    std::string args;
    int status;
    std::string err;  // the whole message
  } cases[] = {
      {"list " + quote(hello_a), 2,
       "tavo: " + hello_a +
           ": not a grid file (a grid file begins with NUM_OREC); the library says: Invalid "
           "NUM_OREC"},
      {"validate " + quote(hello_b), 2,
       "tavo: " + hello_b +
           ": not a grid file (a grid file begins with NUM_OREC); the library says: Invalid "
           "NUM_OREC"},
      {"list " + quote(f_three), 2,
       "tavo: " + f_three + ":" + std::to_string(data) + ": Invalid line"},
      {"list " + quote(f_zero), 2,
       "tavo: " + f_zero + ":" + std::to_string(line_of(zero_text, "GS_COUNT", 1)) +
           ": Invalid GS_COUNT"},
      {"list " + quote(f_cut), 2,
       "tavo: " + f_cut + ":" + std::to_string(lines_of(text.substr(0, text.size() / 2)).size()) +
           ": Unexpected EOF"},
      {"dump " + quote(dir), 2, "tavo: " + dir + ": is a directory, not a grid file"},
      {"forward -d abc " + quote(gsb), 2,
       "tavo: --decimals: decimals must be a number from 0 to 17, not 'abc' (see tavo forward "
       "--help)"},
      {"forward -d 18 " + quote(gsb), 2,
       "tavo: --decimals: decimals must be a number from 0 to 17, not '18' (see tavo forward "
       "--help)"},
      {"forward", 2, "tavo: forward: GRID is required (see tavo forward --help)"},
      {"", 2,
       "tavo: usage: a subcommand is required: forward, inverse, find, list, dump, validate, "
       "convert, coverage or plot (see tavo --help)"},
      {"convert " + quote(gsb) + " x.gsb --byte-order middle", 2,
       "tavo: --byte-order: the byte order must be one of big, input, little, native, not "
       "'middle' (see tavo convert --help)"},
      {"find " + quote(gsb) + " 1", 2,
       "tavo: find: give LON and LAT, or neither to read points from standard input"},
      {"dump --json " + quote(gsb), 2, "tavo: dump: --json goes with --headers alone"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    Result r = tavo(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err + "\n");
  }
  // A negative number is a value, not an option, however it is written.
  for (const char *lon : {"-.5", "-0.5", "-5e-1"}) {
    // Longitude -0.5 at 52 N is far from the grid's 80..76 W, 40..44 N, so a number read as a
    // value ends in "not found" and status 1 with no message. Taken for an option it could not
    // give this result.
    Result r = tavo("find " + quote(gsb) + " " + lon + " 52");
    EXPECT_EQ(r.status, 1) << lon << r.err;
    EXPECT_EQ(r.out, "not found\n");
    EXPECT_EQ(r.err, "");
  }
  // The point lies in PARENT (80..76 W, 40..44 N) and also in CHILD (79..77 W, 41..43 N); the
  // sub-grid reported must be the child. Comparing rfind from position 0 with 0 tests for a
  // prefix.
  Result in = tavo("find " + quote(gsb) + " -78.5 42.5");
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out.rfind("CHILD inside,", 0), 0u) << in.out;
  // Byte-order names are taken in any letter case.
  EXPECT_EQ(
      tavo("convert " + quote(gsb) + " " + quote(fx::temp_path("b.gsb")) + " --byte-order BIG")
          .status,
      0);
}

TEST_F(CliReports, AgencyGridsPassTheGateAndConvertToCleanFiles) {
  for (const char *name : fx::AGENCY_GRIDS) {
    SCOPED_TRACE(name);
    std::string grid = fx::real_grid(name);
    // A grid that is not installed is passed over, and the remaining names are still checked.
    if (grid.empty()) continue;
    Result v = tavo("validate " + quote(grid));
    EXPECT_EQ(v.status, 0) << v.out;
    // The verdict is the last line of the output, whatever report comes before it.
    std::string verdict = lines_of(v.out).back();
    EXPECT_TRUE(verdict == grid + ": clean" || verdict.rfind(grid + ": repairable: ", 0) == 0)
        << verdict;
    // --strict fails exactly the files that need a repair.
    Result strict = tavo("validate --strict " + quote(grid));
    EXPECT_EQ(strict.status, verdict == grid + ": clean" ? 0 : 1);
    // Both output formats are tried, so a repair has to survive the binary and the text writer
    // alike.
    for (const char *ext : {".gsb", ".gsa"}) {
      std::string out = fx::temp_path(std::string("agency") + ext);
      Result c = tavo("convert " + quote(grid) + " " + quote(out));
      EXPECT_EQ(c.status, 0) << c.err;
      // What convert repaired is said, field by field.
      if (verdict != grid + ": clean") {
        EXPECT_NE(c.err.find("tavo: " + grid + ": repaired "), std::string::npos) << c.err;
      }
      Result again = tavo("validate --strict " + quote(out));
      EXPECT_EQ(again.status, 0) << again.out;
      EXPECT_EQ(again.out, out + ": clean\n");
    }
  }
}

// Each row damages a header in a way that can be mended. Validation must name the field and the
// repair yet exit with 0, convert must report the same field, and the written file must then pass
// as clean under --strict.
TEST_F(CliReports, ConvertRepairsWhatValidationNames) {
  // GS_TYPE in lower case: the library's report says "name contains
  // lowercase letter"; the verdict names the field, and convert mends it.
  fx::Grid lower = seconds_grid();
  lower.gs_type = "seconds";
  fx::Grid blank_parent = seconds_grid();
  blank_parent.subs[0].parent = "";
  fx::Grid keyword = seconds_grid();
  // Two faults in one file: a wrong keyword in the SYSTEM_F slot and a nonzero end filler. The
  // expected text joins both repairs with "; ", the header field first.
  keyword.kw[5] = "DATUM_F";
  keyword.end_filler = "ABCDEFGH";
  // Named in the order of the report, which examines MAJOR_T before MINOR_F.
  fx::Grid axes = seconds_grid();
  axes.kw[8] = "minor_f";
  axes.kw[9] = "major_t";
  // The field is kept apart from the repair because the two commands frame it differently:
  // validate writes "repairable: FIELD: ...", convert writes "repaired FIELD: ...". Where a file
  // needs two repairs, field holds the first and repair carries on into the second.
  const struct {
    std::string name, image, field, repair;
  } cases[] = {
      {"lower.gsa", fx::to_gsa(lower), "GS_TYPE", "\"seconds\" in lower case, read as \"SECONDS\""},
      {"lower.gsb", fx::to_gsb(lower), "GS_TYPE", "\"seconds\" in lower case, read as \"SECONDS\""},
      {"blank.gsb", fx::to_gsb(blank_parent), "PARENT",
       "blank in a sub-grid header, read as \"NONE\""},
      {"keyword.gsb", fx::to_gsb(keyword), "SYSTEM_F",
       "keyword \"DATUM_F\" becomes \"SYSTEM_F\"; END: end record filler is not zero"},
      {"axes.gsb", fx::to_gsb(axes), "MAJOR_T",
       "keyword \"major_t\" becomes \"MAJOR_T\"; MINOR_F: keyword \"minor_f\" becomes "
       "\"MINOR_F\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = fx::put(c.name, c.image);
    Result v = tavo("validate " + quote(in));
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find(in + ": repairable: " + c.field + ": " + c.repair), std::string::npos)
        << v.out;
    for (const char *ext : {".gsb", ".gsa"}) {
      std::string out = fx::temp_path(std::string("repaired") + ext);
      Result conv = tavo("convert " + quote(in) + " " + quote(out));
      EXPECT_EQ(conv.status, 0) << conv.err;
      EXPECT_NE(conv.err.find("tavo: " + in + ": repaired " + c.field + ": "), std::string::npos)
          << conv.err;
      EXPECT_EQ(tavo("validate --strict " + quote(out)).out, out + ": clean\n");
      fx::Handle h(fx::load(out));
      // The header field is eight characters wide and padded with blanks, so exactly eight are
      // taken and the expected value ends in a space.
      EXPECT_EQ(std::string(h->overview->s_gs_type, 8), "SECONDS ");
    }
  }
}

TEST_F(CliReports, ListShowsIncrementsInTheFileUnitAndTheSystems) {
  Result r = tavo("list " + quote(gsa));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  // Four lines: the column heading, the line for the file and one for each of the two sub-grids.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[1], gsa + ": OLD -> NEW, 2 sub-grids, seconds");
  // The extent is in degrees, positive east, while the increments stay in the file's seconds.
  // PARENT spans 4 degrees in steps of 3600", which makes 4 + 1 = 5 nodes each way; CHILD below
  // spans 2 degrees in steps of 1800", again 5.
  EXPECT_EQ(lines[2],
            "    0 PARENT   --        -80.000000   40.000000  -76.000000   44.000000       3600\" "
            "      3600\"     5     5");
  EXPECT_EQ(lines[3],
            "    1 CHILD    PARENT    -79.000000   41.000000  -77.000000   43.000000       1800\" "
            "      1800\"     5     5");
  std::string chenyx = fx::real_grid("CHENYX06.gsb");
  if (chenyx.empty()) return;
  Result c = tavo("list --no-header " + quote(chenyx));
  EXPECT_NE(c.out.find(": CH1903 -> CH1903+, 1 sub-grid, seconds"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("         30\"         30\"   313   661"), std::string::npos) << c.out;
  Result s = tavo("list --summary " + quote(gsa) + " " + quote(chenyx));
  // Three lines for two files leave no room for sub-grid rows, of which these files have three
  // between them.
  EXPECT_EQ(lines_of(s.out).size(), 3u);
  EXPECT_NE(s.out.find("CH1903 -> CH1903+"), std::string::npos);
}

TEST_F(CliReports, ListJsonAgreesWithTheTextAndTheLibrary) {
  std::vector<std::string> files = {gsa, gsb};
  std::string chenyx = fx::real_grid("CHENYX06.gsb");
  if (!chenyx.empty()) files.push_back(chenyx);
  std::string args;
  for (const std::string &f : files) args += " " + quote(f);
  Result r = tavo("list --json" + args);
  ASSERT_EQ(r.status, 0) << r.err;
  Json doc = parse_json(r.out);
  EXPECT_EQ(doc["command"].text, "list");
  EXPECT_EQ(doc["units"]["lon_min"].text, "degrees, positive east");
  EXPECT_EQ(doc["units"]["lat_inc_file"].text, "the same");
  ASSERT_EQ(doc["files"].size(), files.size());
  std::vector<std::string> text = lines_of(tavo("list --no-header" + args).out);
  // A cursor into the text output, moved on once for the line of each file and once for each
  // sub-grid row. It stays in step with the JSON because --no-header drops the heading and both
  // runs get the files in the same order.
  size_t line = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k]);
    const Json &f = doc["files"][k];
    fx::Handle h(fx::load(files[k], true, false));
    EXPECT_EQ(f["file"].text, files[k]);
    // The JSON name is trimmed and the header field is padded to eight characters, so the field is
    // cut to the length of the JSON name before they are compared.
    EXPECT_EQ(f["system_f"].text,
              std::string(h->overview->s_system_f, 8).substr(0, f["system_f"].text.size()));
    EXPECT_EQ(
        text[line++].rfind(files[k] + ": " + f["system_f"].text + " -> " + f["system_t"].text, 0),
        0u);
    ASSERT_EQ(f["subgrids"].size(), static_cast<size_t>(h->num_recs));
    for (int i = 0; i < h->num_recs; ++i) {
      const Json &s = f["subgrids"][static_cast<size_t>(i)];
      const TAVO_REC &rec = h->recs[i];
      // Full precision: the very doubles of the handle.
      EXPECT_EQ(s["lon_min"].number, rec.lon_min);
      EXPECT_EQ(s["lat_max"].number, rec.lat_max);
      EXPECT_EQ(s["lon_inc"].number, rec.lon_inc);
      // This is the increment as the header stores it, in the file's unit, so it is compared with
      // the subfile and not with the record: 3600 for PARENT, where the record works in degrees.
      EXPECT_EQ(s["lat_inc_file"].number, h->subfiles[i].d_lat_inc);
      EXPECT_EQ(s["rows"].number, rec.nrows);
      EXPECT_EQ(s["columns"].number, rec.ncols);
      EXPECT_EQ(s["nodes"].number, rec.num);
      // Names trimmed; the same as the table's.
      std::string row = text[line++];
      EXPECT_EQ(s["name"].text.find(' '), std::string::npos);
      EXPECT_NE(row.find(" " + s["name"].text + " "), std::string::npos) << row;
      // A top-level sub-grid has JSON null as its parent, not the word NONE.
      EXPECT_EQ(s["parent"].type == Json::NUL, rec.parent == nullptr);
      EXPECT_NE(row.find(" " + std::to_string(rec.nrows) + " "), std::string::npos) << row;
    }
  }
}

TEST_F(CliReports, FindGivesTheShiftAndReadsManyPoints) {
  fx::Handle h(fx::load(gsa, true, true));
  // The first point lies in CHILD, the second in PARENT alone, and the third 10 degrees west of
  // the grid, well beyond its one-degree band.
  const double pts[][2] = {{-78.25, 42.1}, {-79.5, 40.5}, {-90, 42}};
  std::string input = "# lon lat\n";
  for (const auto &p : pts) input += cli::fixed(p[0], 2) + " " + cli::fixed(p[1], 2) + "\n";
  Result text = tavo("find " + quote(gsa), input);
  Result json = tavo("find --json " + quote(gsa), input);
  EXPECT_EQ(text.status, 1);  // one point is not found
  EXPECT_EQ(json.status, 1);
  std::vector<std::string> lines = lines_of(text.out);
  // The comment line at the head of the input gives no output, so three points make three lines.
  ASSERT_EQ(lines.size(), 3u) << text.out;
  Json doc = parse_json(json.out);
  ASSERT_EQ(doc["points"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i]);
    const Json &p = doc["points"][i];
    // A working copy, since the forward call below overwrites it in place; pts keeps the point as
    // given for the difference and for the expected text.
    TAVO_COORD c[1] = {{pts[i][0], pts[i][1]}};
    int status = 0;
    const TAVO_REC *rec = tavo_find_rec(h.get(), c[0][0], c[0][1], &status);
    EXPECT_EQ(p["lon"].number, pts[i][0]);
    if (rec == nullptr) {
      EXPECT_EQ(lines[i], cli::fixed(pts[i][0], 2) + " " + cli::fixed(pts[i][1], 2) + " not found");
      EXPECT_EQ(p["status"].text, "not found");
      EXPECT_EQ(p["shift"].type, Json::NUL);
      EXPECT_EQ(p["accuracy"].type, Json::NUL);
      EXPECT_EQ(p["outcome"].text, "outside");
      continue;
    }
    // The accuracies are the library's values at the point.
    TAVO_VALUES v;
    // Must come before tavo_forward, which moves c; afterwards the accuracies would be those of
    // the shifted point.
    ASSERT_EQ(tavo_values(h.get(), 1.0, 1, c, &v), 1);
    EXPECT_EQ(p["outcome"].text, "inside");
    EXPECT_EQ(p["accuracy"]["lon_arcsec"].number, v.lon_accuracy);
    EXPECT_EQ(p["accuracy"]["lat_arcsec"].number, v.lat_accuracy);
    EXPECT_EQ(p["accuracy"]["east_m"].number, v.east_accuracy);
    EXPECT_EQ(p["accuracy"]["north_m"].number, v.north_accuracy);
    // A nonzero accuracy shows that the equalities above do not merely compare zeros.
    EXPECT_GT(v.lat_accuracy, 0.0);
    tavo_forward(h.get(), 1.0, 1, c);
    // Subtract first, then scale degrees to seconds. The results are compared exactly below, and a
    // rearranged formula could differ in the last bit.
    double dlon = (c[0][0] - pts[i][0]) * 3600.0, dlat = (c[0][1] - pts[i][1]) * 3600.0;
    EXPECT_EQ(p["subgrid"].text, std::string(rec->record_name).substr(0, p["subgrid"].text.size()));
    EXPECT_EQ(p["shift"]["lon_arcsec"].number, dlon);
    EXPECT_EQ(p["shift"]["lat_arcsec"].number, dlat);
    // Metres: a second of arc is about 30.9 m north-south, and cos(lat) of
    // that east-west (within 1 %: the ellipsoid is not a sphere).
    double north = dlat * 30.87, east = dlon * 30.87 * std::cos(pts[i][1] * M_PI / 180.0);
    // One second north gives 30.87 m with a tolerance of about 0.31 m; at 42.1 N one second east
    // gives about 22.9 m. The added 1e-6 keeps the tolerance above zero when the shift is zero.
    EXPECT_NEAR(p["shift"]["north_m"].number, north, 0.01 * std::fabs(north) + 1e-6);
    EXPECT_NEAR(p["shift"]["east_m"].number, east, 0.01 * std::fabs(east) + 1e-6);
    char words[300];
    // The metres are taken from the JSON, as the estimate above is good to 1 % only, too coarse
    // for four decimals. Matching the whole line thus ties the text output to the JSON values.
    std::snprintf(words, sizeof words,
                  "%s %s, shift %+.6f\" lon %+.6f\" lat (%+.4f m east, %+.4f m north), "
                  "accuracy %.6f\" lon %.6f\" lat (%.4f m east, %.4f m north)",
                  p["subgrid"].text.c_str(), p["status"].text.c_str(), dlon, dlat,
                  p["shift"]["east_m"].number, p["shift"]["north_m"].number, v.lon_accuracy,
                  v.lat_accuracy, v.east_accuracy, v.north_accuracy);
    EXPECT_EQ(lines[i], cli::fixed(pts[i][0], 2) + " " + cli::fixed(pts[i][1], 2) + " " + words);
  }
}

TEST_F(CliReports, ValidateJsonAgreesWithTheVerdictLines) {
  fx::Grid lower = seconds_grid();
  lower.gs_type = "Seconds";
  fx::Grid overlap = seconds_grid();
  // Without its parent, CHILD becomes a second top-level grid lying wholly inside PARENT, which is
  // an overlap and cannot be repaired.
  overlap.subs[1].parent = "NONE";
  // One file for each verdict. The order matters: verdicts and statuses below are matched to the
  // files by position. The last path is never written, so it cannot be loaded.
  const std::vector<std::string> files = {gsa, fx::put("lower.gsb", fx::to_gsb(lower)),
                                          fx::put("overlap.gsa", fx::to_gsa(overlap)),
                                          fx::temp_path("missing.gsb")};
  std::string args;
  for (const std::string &f : files) args += " " + quote(f);
  Result text = tavo("validate" + args);
  Result json = tavo("validate --json" + args);
  // The files' own statuses are 0, 0, 1 and 2; the run ends with the highest of them.
  EXPECT_EQ(text.status, 2);
  EXPECT_EQ(json.status, 2);
  Json doc = parse_json(json.out);
  EXPECT_EQ(doc["status"].number, 2);
  ASSERT_EQ(doc["files"].size(), files.size());
  const char *verdicts[] = {"clean", "repairable", "invalid", "unloadable"};
  const int statuses[] = {0, 0, 1, 2};
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const Json &f = doc["files"][i];
    EXPECT_EQ(f["verdict"].text, verdicts[i]);
    EXPECT_EQ(f["status"].number, statuses[i]);
    EXPECT_NE(text.out.find(files[i] + ": " + verdicts[i]), std::string::npos) << text.out;
  }
  EXPECT_EQ(doc["files"][1]["repairs"][0]["field"].text, "GS_TYPE");
  EXPECT_EQ(doc["files"][1]["code"].number, TAVO_ERR_FILE_NEEDS_FIXING);
  EXPECT_NE(doc["files"][1]["report"].text.find("name contains lowercase letter"),
            std::string::npos);
  EXPECT_EQ(doc["files"][2]["code"].number, TAVO_ERR_PARENT_OVERLAP);
  EXPECT_EQ(doc["files"][2]["faults"][0].text, "record 0: record   1: parent overlap");
}

TEST_F(CliReports, DumpHeadersJsonHoldsTheHeaderRecords) {
  fx::Grid g = seconds_grid();
  g.system_f = "NAD27";
  // A value with a fraction that binary cannot hold exactly, so the equality below needs the JSON
  // to print enough digits to give back the same double.
  g.major_f = 6378206.4;
  const std::string f = fx::put("dump.gsb", fx::to_gsb(g));
  Result r = tavo("dump --headers --json " + quote(f));
  ASSERT_EQ(r.status, 0) << r.err;
  Json doc = parse_json(r.out);
  fx::Handle h(fx::load(f, true, false));
  const Json &ov = doc["overview"];
  EXPECT_EQ(ov["keywords"][0].text, "NUM_OREC");
  EXPECT_EQ(ov["keywords"][3].text, "GS_TYPE");
  EXPECT_EQ(ov["num_file"].number, 2);
  EXPECT_EQ(ov["system_f"].text, "NAD27");
  EXPECT_EQ(ov["gs_type"].text, "SECONDS");
  EXPECT_EQ(ov["major_f"].number, 6378206.4);
  EXPECT_EQ(ov["minor_t"].number, h->overview->d_minor_t);
  ASSERT_EQ(doc["subfiles"].size(), 2u);
  const Json &child = doc["subfiles"][1];
  EXPECT_EQ(child["sub_name"].text, "CHILD");
  EXPECT_EQ(child["parent"].text, "PARENT");
  // Header angles stay in the file's unit: 41 N is 41 * 3600 = 147600 seconds. The degrees object
  // holds the same angle multiplied by the handle's hdr_conv, with the product compared exactly.
  EXPECT_EQ(child["s_lat"].number, 147600.0);
  EXPECT_EQ(child["degrees"]["s_lat"].number, 147600.0 * h->hdr_conv);
  EXPECT_EQ(child["gs_count"].number, 25);
  // These are the header's own longitudes, positive west, unlike those of list --json, which are
  // positive east.
  EXPECT_NE(doc["units"]["angles"].text.find("positive west"), std::string::npos);
  // The same values as the text dump prints.
  std::string dump = tavo("dump --headers " + quote(f)).out;
  EXPECT_NE(dump.find("SYSTEM_F NAD27"), std::string::npos) << dump;
  // This latitude is CHILD's, since PARENT starts at 40 N, or 144000 seconds; finding it shows
  // that the dump goes past the first sub-grid.
  EXPECT_NE(dump.find("S_LAT    147600.0"), std::string::npos) << dump;
}

}  // namespace
