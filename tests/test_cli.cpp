// test_cli.cpp -- the tavo program, run as a user runs it.
//
// Every test starts the program through the shell, feeds it files and
// reads what it prints and its exit status.  The program under test is the
// one the build made, or the one named by the environment variable
// TAVO_TOOL (CI sets it to the installed program).  Expected coordinates
// come from the library itself (the tool must add nothing and lose nothing
// on the way) and, for real grids, from PROJ's cct.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "fixture.h"

namespace {

using cli::fixed;
using cli::lines_of;
using cli::quote;
using cli::Result;
using cli::seconds_grid;
using cli::tavo;
using cli::tool;

// The point as the library carries it, in the caller's unit.
struct Moved {
  double lon, lat;
  int count;
};

Moved library_moves(const std::string &grid, double lon, double lat, bool inverse = false,
                    double factor = 1.0) {
  fx::Handle h(fx::load(grid, false, true));
  TAVO_COORD c[1] = {{lon, lat}};
  int n = inverse ? tavo_inverse(h.get(), factor, 1, c) : tavo_forward(h.get(), factor, 1, c);
  return Moved{c[0][0], c[0][1], n};
}

class Cli : public cli::ToolTest {};

TEST_F(Cli, ColumnsCommentsAndBlankLinesPassThrough) {
  // Each point line: what precedes the longitude, the separator between the
  // coordinates, and the rest of the line, which must come back verbatim.
  struct PointLine {
    std::string lead, lon, sep, lat, rest;
  };
  const std::vector<PointLine> pts = {
      {"", "-78.5", " ", "42.5", " first 12 x"},    {"\t", "-79.25", "\t", "40.75", "\tA\tB  "},
      {"   ", "-77", "  ", "43.0", " # a comment"}, {"", "-78.2", " ", "41.3", "#glued comment"},
      {"", "-7.85e1", " ", "+4.15E1", "\r"},  // a plus sign, exponents, CRLF
  };

  std::string input = "# header comment\n\n   \n";
  for (const PointLine &p : pts) input += p.lead + p.lon + p.sep + p.lat + p.rest + "\n";
  input += "-78 42 last line, no newline";

  for (const auto &[grid, opts] : std::vector<std::pair<std::string, std::string>>{
           {gsa, ""}, {gsb, ""}, {gsb, "--on-demand"}, {gsa, "--on-demand"}}) {
    SCOPED_TRACE(grid + " " + opts);
    Result r = tavo("forward " + opts + " " + quote(grid), input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string expect = "# header comment\n\n   \n";
    for (const PointLine &p : pts) {
      Moved m = library_moves(grid, std::strtod(p.lon.c_str(), nullptr),
                              std::strtod(p.lat.c_str(), nullptr));
      ASSERT_EQ(m.count, 1);
      expect += p.lead + fixed(m.lon, 10) + p.sep + fixed(m.lat, 10) + p.rest + "\n";
    }
    Moved last = library_moves(grid, -78, 42);
    expect += fixed(last.lon, 10) + " " + fixed(last.lat, 10) + " last line, no newline";
    EXPECT_EQ(r.out, expect);
  }
}

TEST_F(Cli, OutsidePointsAndBadLinesPassUnlessStrict) {
  const std::string input =
      "-78.5 42.5\n"
      "10 10 far away\n"
      "not a point\n"
      "-78 42 last\n";
  Moved a = library_moves(gsb, -78.5, 42.5);
  Moved b = library_moves(gsb, -78, 42);
  Result r = tavo("forward " + quote(gsb), input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fixed(a.lon, 10) + " " + fixed(a.lat, 10) + "\n10 10 far away\nnot a point\n" +
                       fixed(b.lon, 10) + " " + fixed(b.lat, 10) + " last\n");

  // --strict: the lines before the offending one are written, then the
  // program stops with status 1 and names the file and the line.
  std::string in = fx::put("in.txt", input);
  Result s = tavo("forward --strict " + quote(gsb) + " " + quote(in));
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, fixed(a.lon, 10) + " " + fixed(a.lat, 10) + "\n");
  EXPECT_EQ(s.err, "tavo: " + in + ":2: no grid governs the point\n");

  // Lines that are no point, each as line 2 of a file after a good point.
  for (const char *bad : {"not a point", "5", "-78.5", "-78.5 42.5x", "-78.5x 42.5", "1e400 42",
                          "nan 42", "inf 42", "-78.5 ++42", "0x10 42", "-78,5 42,5", "--78 42"}) {
    SCOPED_TRACE(bad);
    std::string f = fx::put("bad.txt", std::string("-78 42\n") + bad + "\n-78 42\n");
    Result lax = tavo("inverse " + quote(gsa) + " " + quote(f));
    EXPECT_EQ(lax.status, 0);
    EXPECT_EQ(lines_of(lax.out).at(1), bad);
    Result strict = tavo("inverse --strict " + quote(gsa) + " " + quote(f));
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(lines_of(strict.out).size(), 1u);
    EXPECT_NE(strict.err.find("tavo: " + f + ":2: "), std::string::npos) << strict.err;
  }

  // Standard input and a second file are named as such.
  Result st = tavo("forward --strict " + quote(gsb), "-78 42\n\nbad\n");
  EXPECT_EQ(st.status, 1);
  EXPECT_NE(st.err.find("<stdin>:3:"), std::string::npos) << st.err;
  std::string good = fx::put("good.txt", "-78 42\n");
  Result two = tavo("forward --strict " + quote(gsb) + " " + quote(good) + " " + quote(in));
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.err.find(in + ":2:"), std::string::npos) << two.err;
}

TEST_F(Cli, PointsWithZeroShiftOrInTheOuterBandAreGoverned) {
  // A grid of zero shifts moves nothing, but governs its points: they are
  // written as transformed points, and --strict accepts them.
  fx::Grid zero = seconds_grid();
  for (fx::SubFile &s : zero.subs) {
    for (fx::Node &n : s.nodes) n = fx::Node{};
  }
  std::string z = fx::put("zero.gsa", fx::to_gsa(zero));
  for (const char *cmd : {"forward --strict -d 3 ", "inverse --strict -d 3 "}) {
    Result r = tavo(cmd + quote(z), "-78 42 x\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-78.000 42.000 x\n");
  }
  // Less than a cell outside the parent: the faded shift applies.
  Moved m = library_moves(gsb, -80.25, 42.5);
  ASSERT_EQ(m.count, 1);
  Result r = tavo("forward --strict " + quote(gsb), "-80.25 42.5\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fixed(m.lon, 10) + " " + fixed(m.lat, 10) + "\n");
}

TEST_F(Cli, RadiansAndDecimals) {
  const double pi = 3.14159265358979323846;
  const double lon = -78.3 * pi / 180.0, lat = 42.1 * pi / 180.0;
  const std::string in = fixed(lon, 15) + " " + fixed(lat, 15) + "\n";
  for (bool inverse : {false, true}) {
    SCOPED_TRACE(inverse ? "inverse" : "forward");
    Moved m = library_moves(gsb, std::strtod(fixed(lon, 15).c_str(), nullptr),
                            std::strtod(fixed(lat, 15).c_str(), nullptr), inverse, 180.0 / pi);
    ASSERT_EQ(m.count, 1);
    Result r =
        tavo(std::string(inverse ? "inverse" : "forward") + " --radians -d 14 " + quote(gsb), in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fixed(m.lon, 14) + " " + fixed(m.lat, 14) + "\n");
  }
  // Radians are not degrees: read as degrees the point lies outside.
  Result deg = tavo("forward --strict " + quote(gsb), in);
  EXPECT_EQ(deg.status, 1);

  Moved m = library_moves(gsb, -78.3, 42.1);
  for (int d : {0, 3, 17}) {
    Result r = tavo("forward -d " + std::to_string(d) + " " + quote(gsb), "-78.3 42.1\n");
    EXPECT_EQ(r.out, fixed(m.lon, d) + " " + fixed(m.lat, d) + "\n");
  }
  EXPECT_EQ(tavo("forward -d 18 " + quote(gsb), "-78.3 42.1\n").status, 2);
  EXPECT_EQ(tavo("forward -d x " + quote(gsb), "-78.3 42.1\n").status, 2);
}

TEST_F(Cli, ForwardThenInverseAcrossManyBatches) {
  // The sample grid's shifts are continuous across its child's edges, so
  // that every point comes back (over a jump in the shifts the inverse may
  // find no point or another one).  More points than one batch holds, so
  // that batch edges are crossed.
  const std::string grid = std::string(TAVO_TEST_SOURCE_DIR) + "/data/sample.gsa";
  std::string input;
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < 10007; ++i) {
    double lon = 5.01 + 4.98 * ((i * 7919) % 10007) / 10007.0;
    double lat = 45.01 + 2.98 * ((i * 104729) % 10007) / 10007.0;
    pts.push_back({lon, lat});
    input += fixed(lon, 12) + " " + fixed(lat, 12) + " " + std::to_string(i) + "\n";
    if (i % 1000 == 0) input += "# every thousand\n";
  }
  std::string in = fx::put("many.txt", input);
  std::string fwd = fx::temp_path("many.fwd");
  int status = -1;
  fx::run(quote(tool()) + " forward -d 12 " + quote(grid) + " " + quote(in) + " >" + quote(fwd),
          &status);
  ASSERT_EQ(status, 0);
  Result back = tavo("inverse -d 12 " + quote(grid) + " " + quote(fwd));
  ASSERT_EQ(back.status, 0);

  // Forward, point by point through the library, and back to the start.
  fx::Handle h(fx::load(grid, false, true));
  std::vector<std::string> f = lines_of(fx::read_file(fwd));
  std::vector<std::string> b = lines_of(back.out);
  ASSERT_EQ(f.size(), lines_of(input).size());
  ASSERT_EQ(b.size(), f.size());
  size_t k = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i][0] == '#') {
      EXPECT_EQ(b[i], f[i]);
      continue;
    }
    TAVO_COORD c[1] = {{std::strtod(fixed(pts[k].first, 12).c_str(), nullptr),
                        std::strtod(fixed(pts[k].second, 12).c_str(), nullptr)}};
    tavo_forward(h.get(), 1.0, 1, c);
    ASSERT_EQ(f[i], fixed(c[0][0], 12) + " " + fixed(c[0][1], 12) + " " + std::to_string(k)) << i;
    double lon = 0, lat = 0;
    std::istringstream(b[i]) >> lon >> lat;
    EXPECT_NEAR(lon, pts[k].first, 1e-11) << b[i];
    EXPECT_NEAR(lat, pts[k].second, 1e-11) << b[i];
    ++k;
  }
  EXPECT_EQ(k, pts.size());
}

TEST_F(Cli, FindNamesTheGridAndTheStatus) {
  const struct {
    double lon, lat;
    const char *out;
    int status;
  } cases[] = {
      {-78.0, 42.0, "CHILD inside, shift ", 0},
      {-79.5, 40.5, "PARENT inside, shift ", 0},
      {-78.5, 44.0, "PARENT north edge, shift ", 0},
      {-80.0, 40.5, "PARENT west edge, shift ", 0},
      {-80.0, 44.0, "PARENT north-west corner, shift ", 0},
      {-80.5, 42.0, "PARENT within one cell outside, shift ", 0},
      {-90.0, 42.0, "not found\n", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.out);
    Result r = tavo("find " + quote(gsa) + " " + fixed(c.lon, 3) + " " + fixed(c.lat, 3));
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.status, c.status) << r.err;
  }
}

TEST_F(Cli, UsageAndFileErrors) {
  const std::string missing = fx::temp_path("missing.gsb");
  const std::string pts = fx::put("pts.txt", "-78 42\n");
  const std::string txt = fx::put("grid.txt", "NUM_OREC 11\n");
  const struct {
    std::string args;
    int status;
    std::string out_has, err_has;
  } cases[] = {
      {"", 2, "", "required"},
      {"--help", 0, "Usage: tavo", ""},
      {"forward --help", 0, "--strict", ""},
      {"validate --help", 0, "cannot be loaded", ""},
      {"frob", 2, "", "tavo: frob: "},
      {"forward", 2, "", "GRID"},
      {"forward --bogus " + quote(gsb), 2, "", "bogus"},
      {"forward " + quote(missing), 2, "", "tavo: " + missing + ": no such grid file"},
      {"forward " + quote(txt), 2, "", "tavo: " + txt + ": Unknown file type"},
      {"forward " + quote(gsb) + " " + quote(missing), 2, "", "tavo: " + missing + ": cannot open"},
      {"find " + quote(gsb) + " east 42", 2, "", "tavo: east: "},
      {"convert " + quote(gsb) + " out.txt", 2, "", "tavo: out.txt: Unknown file type"},
      {"convert " + quote(gsb) + " x.gsb --byte-order middle", 2, "", "middle"},
      {"convert " + quote(gsb) + " x.gsb --extent 1,2,3", 2, "", "--extent"},
      {"convert " + quote(gsb) + " x.gsb --extent 1,2,3,4,5", 2, "", "--extent"},
      {"convert " + quote(gsb) + " " + quote(fx::temp_path("no/such/dir.gsa")), 2, "",
       "Cannot open file"},
      {"dump " + quote(missing), 2, "", "no such grid file"},
      {"list " + quote(gsa) + " " + quote(missing), 2, "PARENT", "no such grid file"},
      // Output that cannot be written is an error, not lost in silence.
      {"forward " + quote(gsb) + " " + quote(pts) + " >/dev/full", 2, "",
       "standard output: write error"},
      {"list " + quote(gsb) + " >/dev/full", 2, "", "standard output: write error"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    Result r = tavo(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  Result v = tavo("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("tavo ", 0), 0u) << v.out;
}

// The values and header texts of two loaded files are the same.
void expect_same_grid(const std::string &a, const std::string &b) {
  fx::Handle x(fx::load(a)), y(fx::load(b));
  ASSERT_TRUE(x && y);
  ASSERT_EQ(x->num_recs, y->num_recs);
  EXPECT_EQ(std::memcmp(x->overview, y->overview, sizeof(TAVO_FILE_OV)), 0);
  for (int i = 0; i < x->num_recs; ++i) {
    const TAVO_REC &p = x->recs[i], &q = y->recs[i];
    EXPECT_STREQ(p.record_name, q.record_name);
    EXPECT_STREQ(p.parent_name, q.parent_name);
    EXPECT_EQ(std::memcmp(&x->subfiles[i], &y->subfiles[i], sizeof(TAVO_FILE_SF)), 0) << i;
    ASSERT_EQ(p.num, q.num);
    EXPECT_EQ(std::memcmp(p.shifts, q.shifts, sizeof(TAVO_SHIFT) * static_cast<size_t>(p.num)), 0)
        << i;
    EXPECT_EQ(std::memcmp(p.accurs, q.accurs, sizeof(TAVO_SHIFT) * static_cast<size_t>(p.num)), 0)
        << i;
  }
}

TEST_F(Cli, ConvertRoundTripsAndByteOrders) {
  const std::string back = fx::temp_path("back.gsa");
  for (const char *order : {"input", "big", "little", "native"}) {
    SCOPED_TRACE(order);
    const std::string bin = fx::temp_path(std::string("conv-") + order + ".gsb");
    Result r = tavo("convert " + quote(gsa) + " " + quote(bin) + " --byte-order " + order);
    ASSERT_EQ(r.status, 0) << r.err;
    Result t = tavo("convert " + quote(bin) + " " + quote(back));
    ASSERT_EQ(t.status, 0) << t.err;
    expect_same_grid(gsa, bin);
    expect_same_grid(gsa, back);
    // NUM_OREC's value, 11, follows its 8-byte keyword.
    std::string bytes = fx::read_file(bin);
    ASSERT_GT(bytes.size(), 12u);
    bool big = bytes[8] == 0;
    if (std::strcmp(order, "big") == 0) {
      EXPECT_TRUE(big);
    }
    if (std::strcmp(order, "little") == 0) {
      EXPECT_FALSE(big);
    }
  }
  // Binary to binary keeps the input's byte order unless told otherwise.
  const std::string big = fx::put("big.gsb", fx::to_gsb(seconds_grid(), true));
  const std::string copy = fx::temp_path("copy.gsb");
  ASSERT_EQ(tavo("convert " + quote(big) + " " + quote(copy)).status, 0);
  EXPECT_EQ(fx::read_file(copy)[8], 0);
  expect_same_grid(big, copy);

  // Text to text gives the same file as the library writes.
  fx::Handle h(fx::load(gsa));
  const std::string lib = fx::temp_path("lib.gsa");
  ASSERT_EQ(tavo_write_file(h.get(), lib.c_str(), TAVO_ENDIAN_INPUT_FILE), 0);
  ASSERT_EQ(tavo("convert " + quote(gsa) + " " + quote(back)).status, 0);
  EXPECT_EQ(fx::read_file(back), fx::read_file(lib));
}

// A damaged binary grid holding a NaN cannot become a text file: convert
// says why, makes no file and fails; a binary copy is still made.
TEST_F(Cli, ConvertRefusesNotFiniteToText) {
  fx::Grid g = seconds_grid();
  g.minor_t = std::nan("");
  const std::string nan_gsb = fx::put("nan.gsb", fx::to_gsb(g));
  const std::string out = fx::temp_path("nan.gsa");
  std::remove(out.c_str());
  Result r = tavo("convert " + quote(nan_gsb) + " " + quote(out));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("tavo: " + out + ": Number not finite"), std::string::npos) << r.err;
  EXPECT_FALSE(std::ifstream(out).good()) << "a file was made";
  EXPECT_EQ(tavo("convert " + quote(nan_gsb) + " " + quote(fx::temp_path("nan2.gsb"))).status, 0);
}

TEST_F(Cli, ConvertClipsBinaryAndTextInputAlike) {
  // A window over the child's south-west quarter: the library's own clip.
  TAVO_EXTENT window = {-78.9, 41.1, -78.1, 41.9};
  fx::Handle h(fx::load(gsb, true, true, &window));
  const std::string lib = fx::temp_path("lib-clip.gsb");
  ASSERT_EQ(tavo_write_file(h.get(), lib.c_str(), TAVO_ENDIAN_INPUT_FILE), 0);
  // A text input goes through a temporary binary file, in TMPDIR.
  const std::string tmp = fx::temp_path("tmpdir");
  fx::run("mkdir -p " + quote(tmp));
  for (const std::string &in : {gsb, gsa}) {
    SCOPED_TRACE(in);
    const std::string out = fx::temp_path("clip.gsb");
    Result r = tavo("convert " + quote(in) + " " + quote(out) +
                        " --extent -78.9,41.1,-78.1,41.9 --byte-order little",
                    "", "TMPDIR=" + quote(tmp));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fx::read_file(out), fx::read_file(lib));
  }
  // It is gone again.
  EXPECT_EQ(fx::run("ls -A " + quote(tmp)), "");
}

TEST_F(Cli, ValidateGivesTheReportAndOneVerdictPerFile) {
  fx::Grid lower = seconds_grid();
  lower.kw[0] = "num_orec";
  fx::Grid filler = seconds_grid();
  filler.end_filler = "\x01\x02\x03\x04\x05\x06\x07\x08";
  fx::Grid no_end = seconds_grid();
  no_end.end = false;
  fx::Grid overlap = seconds_grid();
  overlap.subs[1].parent = "NONE";  // two top-level grids, one inside the other
  fx::Grid misaligned = seconds_grid();
  // The child's south edge at 41.5 degrees, half a parent cell off.
  misaligned.subs[1] = fx::make_sub("CHILD", "PARENT", 149400, 154800, 277200, 284400, 1800, 1800);
  fx::Grid bad = seconds_grid();
  bad.num_orec = 12;
  const std::string full = fx::to_gsb(seconds_grid());
  const std::string clean = gsa;
  const std::string f_lower = fx::put("lower.gsb", fx::to_gsb(lower));
  const std::string f_filler = fx::put("filler.gsb", fx::to_gsb(filler));
  const std::string f_no_end = fx::put("noend.gsa", fx::to_gsa(no_end));
  const std::string f_no_end_bin = fx::put("noend.gsb", fx::to_gsb(no_end));
  const std::string f_overlap = fx::put("overlap.gsa", fx::to_gsa(overlap));
  const std::string f_misaligned = fx::put("misaligned.gsb", fx::to_gsb(misaligned));
  const std::string f_bad = fx::put("bad.gsa", fx::to_gsa(bad));
  const std::string f_short = fx::put("short.gsb", full.substr(0, full.size() - 40));

  // Header texts and the end record's filler are repairs that do not fail
  // a gate; a missing end record (a file cut short?) and real faults do.
  const struct {
    std::string file;
    int status, strict_status;
    std::string verdict, err_has;
  } cases[] = {
      {clean, 0, 0, "clean", ""},
      {f_lower, 0, 1, "repairable: NUM_OREC: keyword \"num_orec\" becomes \"NUM_OREC\"", ""},
      {f_filler, 0, 1, "repairable: END: end record filler is not zero", ""},
      {f_no_end, 1, 1, "repairable: END: end record missing", ""},
      {f_no_end_bin, 1, 1, "repairable: END: end record missing", ""},
      {f_overlap, 1, 1, "invalid: 1 fault, the first: record 0: record   1: parent overlap", ""},
      // A fault's value lines follow it in parentheses.
      {f_misaligned, 1, 1,
       "invalid: 1 fault, the first: record   1: parent   0: subfile LAT_MIN not on parent grid "
       "line (par LAT_MIN = 40.0, par LAT_INC = 1.0, num cells = 2, sub LAT_MIN = 41.5, should be "
       "= 42.0)",
       ""},
      {f_bad, 2, 2, "unloadable", "tavo: " + f_bad + ":1: Invalid NUM_OREC"},
      {f_short, 2, 2, "unloadable", "tavo: " + f_short + ": I/O error"},  // values cut short
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    Result r = tavo("validate " + quote(c.file));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(tavo("validate --strict " + quote(c.file)).status, c.strict_status);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    // The last line is the verdict; the library's report comes before it.
    std::vector<std::string> out = lines_of(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().rfind(c.file + ": " + c.verdict, 0), 0u) << out.back();
    if (c.status == 2) continue;
    fx::Handle h(fx::load(c.file, true, true));
    std::string expect = fx::capture([&](FILE *fp) { tavo_validate(h.get(), fp); });
    EXPECT_EQ(r.out.substr(0, r.out.size() - out.back().size() - 1), expect);
  }
  // Several files: every report and verdict, and the worst status.
  Result all = tavo("validate " + quote(clean) + " " + quote(f_no_end) + " " + quote(f_bad));
  EXPECT_EQ(all.status, 2);
  std::vector<std::string> lines = lines_of(all.out);
  ASSERT_EQ(lines.size(), 6u) << all.out;
  EXPECT_EQ(lines[0], clean + ": clean");
  EXPECT_EQ(lines[1], f_no_end + ":");
  EXPECT_EQ(lines[2], "  fix: end record not found");
  EXPECT_EQ(lines[4].rfind(f_no_end + ": repairable", 0), 0u);
  EXPECT_EQ(lines[5].rfind(f_bad + ": unloadable", 0), 0u);
  EXPECT_EQ(tavo("validate " + quote(clean) + " " + quote(f_overlap)).status, 1);
}

TEST_F(Cli, DumpPrintsTheLibraryReports) {
  fx::Handle b(fx::load(gsb, true, true));
  const struct {
    const char *opts;
    int mode;
  } dumps[] = {
      {"", TAVO_DUMP_HDRS_EXT | TAVO_DUMP_HDRS_INT},
      {"--headers", TAVO_DUMP_HDRS_EXT},
      {"--records", TAVO_DUMP_HDRS_INT},
      {"--overview", TAVO_DUMP_HDRS_EXT | TAVO_DUMP_HDRS_INT | TAVO_DUMP_SUMMARY},
      {"--headers --overview", TAVO_DUMP_HDRS_EXT | TAVO_DUMP_SUMMARY},
      {"--values", TAVO_DUMP_DATA},
      {"--accuracies", TAVO_DUMP_DATA | TAVO_DUMP_DATA_ACC},
      {"--records --values", TAVO_DUMP_HDRS_INT | TAVO_DUMP_DATA},
  };
  for (const auto &d : dumps) {
    SCOPED_TRACE(d.opts);
    Result r = tavo(std::string("dump ") + d.opts + " " + quote(gsb));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fx::capture([&](FILE *fp) { tavo_dump(b.get(), fp, d.mode); }));
    EXPECT_FALSE(r.out.empty());
  }
}

TEST_F(Cli, SampleGridIsCleanAndNested) {
  const std::string sample = std::string(TAVO_TEST_SOURCE_DIR) + "/data/sample.gsa";
  Result v = tavo("validate " + quote(sample));
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_EQ(tavo("find " + quote(sample) + " 7.5 46.5").out.rfind("CHILD inside,", 0), 0u);
  EXPECT_EQ(tavo("find " + quote(sample) + " 6 47").out.rfind("PARENT inside,", 0), 0u);
}

// ---- against PROJ's cct, on real grids ----

// Points spread over the inside of a grid's overall extent, one cell in
// from every edge (beyond the edge the library fades the shift out over
// one cell, while PROJ stops at the edge).
std::string spread_points(const TAVO_HDR *h, int n) {
  double cell = h->recs[0].lat_inc > h->recs[0].lon_inc ? h->recs[0].lat_inc : h->recs[0].lon_inc;
  double w = h->lon_min + cell, s = h->lat_min + cell;
  double dw = h->lon_max - h->lon_min - 2 * cell, ds = h->lat_max - h->lat_min - 2 * cell;
  std::string text;
  for (int i = 0; i < n; ++i) {
    double u = ((i * 7919) % n) / static_cast<double>(n),
           v = ((i * 104729) % n) / static_cast<double>(n);
    text += fixed(w + dw * u, 10) + " " + fixed(s + ds * v, 10) + "\n";
  }
  return text;
}

TEST(CliOracle, ForwardAndInverseAgreeWithCct) {
  if (tool().empty()) GTEST_SKIP() << "the tavo tool was not built";
  if (!fx::have_program("cct")) GTEST_SKIP() << "PROJ's cct is not installed";
  for (const char *name : {"BETA2007.gsb", "ntf_r93.gsb", "nzgd2kgrid0005.gsb"}) {
    SCOPED_TRACE(name);
    std::string grid = fx::real_grid(name);
    if (grid.empty()) GTEST_SKIP() << name << " is not installed";
    fx::Handle h(fx::load(grid, false, false));
    ASSERT_TRUE(h);
    std::string in = fx::put("real.txt", spread_points(h.get(), 3001));
    for (bool inverse : {false, true}) {
      SCOPED_TRACE(inverse ? "inverse" : "forward");
      std::string pipeline =
          "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step " +
          std::string(inverse ? "+inv " : "") + "+proj=hgridshift +grids=" + grid +
          " +step +proj=unitconvert +xy_in=rad +xy_out=deg";
      int cs = -1, ts = -1;
      std::string want = fx::run("cct -d 12 -z 0 -t 0 " + pipeline + " " + quote(in), &cs);
      std::string got = fx::run(quote(tool()) + (inverse ? " inverse" : " forward") + " -d 12 " +
                                    quote(grid) + " " + quote(in),
                                &ts);
      ASSERT_EQ(cs, 0);
      ASSERT_EQ(ts, 0);
      std::vector<std::string> w = lines_of(want), g = lines_of(got);
      ASSERT_EQ(w.size(), g.size());
      double worst = 0;
      for (size_t i = 0; i < w.size(); ++i) {
        double wl = 0, wp = 0, gl = 0, gp = 0;
        std::istringstream(w[i]) >> wl >> wp;
        std::istringstream(g[i]) >> gl >> gp;
        worst = std::fmax(worst, std::fmax(std::fabs(wl - gl), std::fabs(wp - gp)));
      }
      // Both interpolate the same float values in doubles; they differ only
      // in the order of their roundings (and PROJ works in radians).
      EXPECT_LT(worst, 1e-9);
      // The points do move: the comparison is not between two copies.
      EXPECT_NE(got, fx::read_file(in));
    }
  }
}

}  // namespace

namespace {

class CliLattice : public cli::ToolTest {};

// A sub-grid whose GS_COUNT is not its rows x columns governs no point: the
// tool warns once per grid it loads, transforms with the rest of the tree,
// shows the sub-grid in list and validate, and will not convert it.
TEST_F(CliLattice, SubGridOffItsLatticeWarnsOnceAndIsNotConverted) {
  fx::Grid parent_only = seconds_grid();
  parent_only.subs.pop_back();
  const std::string plain = fx::put("parent_only.gsb", fx::to_gsb(parent_only));
  for (const char *form : {".gsb", ".gsa"}) {
    for (bool short_count : {true, false}) {
      fx::Grid g = seconds_grid();
      if (short_count) g.subs[1].nodes.pop_back();
      else g.subs[1].nodes.push_back(g.subs[1].nodes.back());
      const std::string bad = fx::put(std::string("off_lattice") + form,
                                      form[3] == 'b' ? fx::to_gsb(g) : fx::to_gsa(g));
      SCOPED_TRACE(bad + (short_count ? ", one node short" : ", one node over"));
      const std::string warning = "tavo: " + bad + ": warning: sub-grid CHILD (number 1) holds " +
                                  (short_count ? "24" : "26") +
                                  " nodes where its 5 x 5 lattice needs 25: no point is "
                                  "transformed by it or its sub-grids\n";

      // Points inside the child move as the parent alone moves them; the
      // warning comes once, however many points.
      for (const char *dir : {"forward", "inverse"}) {
        Result r = tavo(std::string(dir) + " " + quote(bad), "-78.3 41.7\n-78 42\n-77.9 42.6\n");
        Result want =
            tavo(std::string(dir) + " " + quote(plain), "-78.3 41.7\n-78 42\n-77.9 42.6\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(r.err, warning);
      }
      // Still listed and reported.
      Result list = tavo("list " + quote(bad));
      EXPECT_EQ(list.status, 0);
      EXPECT_NE(list.out.find("CHILD"), std::string::npos) << list.out;
      EXPECT_EQ(list.err, warning);
      Result check = tavo("validate " + quote(bad));
      EXPECT_EQ(check.status, 1);
      EXPECT_NE(check.out.find("NROWS * NCOLS != COUNT"), std::string::npos) << check.out;

      // Not converted, to either form, also clipped: named, no file, exit 2.
      for (const std::string &extent : {std::string(), std::string(" --extent -79,41,-77,43")}) {
        for (const char *to : {"out.gsb", "out.gsa"}) {
          const std::string out = fx::temp_path(to);
          std::remove(out.c_str());
          Result r = tavo("convert " + quote(bad) + " " + quote(out) + extent);
          EXPECT_EQ(r.status, 2) << to << extent;
          EXPECT_NE(r.err.find("tavo: " + bad + ": cannot convert sub-grid CHILD (number 1)"),
                    std::string::npos)
              << r.err;
          EXPECT_FALSE(std::ifstream(out).good()) << to << extent << ": a file was made";
        }
      }
    }
  }
  // A binary grid clipped to a window the sub-grid lies outside of converts:
  // the sub-grid is not in the output.
  fx::Grid g = seconds_grid();
  g.subs[1].nodes.pop_back();
  const std::string bad = fx::put("off_lattice_clip.gsb", fx::to_gsb(g));
  const std::string out = fx::temp_path("clipped_out.gsb");
  Result r = tavo("convert " + quote(bad) + " " + quote(out) + " --extent -80,43.5,-76,44");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  fx::Handle h(fx::load(out));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->num_recs, 1);
}

// A binary sub-grid whose bound or spacing is not a finite number has no
// lattice at all: the warning and the refusal to convert it (to either
// form) name that number as the file holds it, not a count of rows made
// from it.
TEST_F(CliLattice, NotFiniteBoundOrSpacingIsNamedAsSuch) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *what;
    std::function<void(fx::SubFile &)> damage;
    const char *named;
  };
  const Case cases[] = {
      {"south +inf", [&](fx::SubFile &s) { s.s_lat = inf; },
       "holds S_LAT = inf in its header, not a finite number"},
      {"west -inf", [&](fx::SubFile &s) { s.w_lon = -inf; },
       "holds W_LONG = -inf in its header, not a finite number"},
      {"spacings NaN", [](fx::SubFile &s) { s.lat_inc = s.lon_inc = std::nan(""); },
       "holds LAT_INC = NaN, LONG_INC = NaN in its header, numbers that are not finite"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fx::Grid g = seconds_grid();
    c.damage(g.subs[1]);
    const std::string bad = fx::put("not_finite.gsb", fx::to_gsb(g));
    const std::string fault = std::string(c.named) + ", so its nodes have no lattice";
    Result list = tavo("list " + quote(bad));
    EXPECT_EQ(list.err, "tavo: " + bad + ": warning: sub-grid CHILD (number 1) " + fault +
                            ": no point is transformed by it or its sub-grids\n");
    for (const char *to : {"out.gsb", "out.gsa"}) {
      const std::string out = fx::temp_path(to);
      std::remove(out.c_str());
      Result r = tavo("convert " + quote(bad) + " " + quote(out));
      EXPECT_EQ(r.status, 2) << to;
      EXPECT_NE(r.err.find("tavo: " + bad + ": cannot convert sub-grid CHILD (number 1): it " +
                           fault + " (see tavo validate); no file written"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("lattice needs"), std::string::npos) << r.err;
      EXPECT_FALSE(std::ifstream(out).good()) << to << ": a file was made";
    }
  }
}

}  // namespace
