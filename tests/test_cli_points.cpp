// test_cli_points.cpp -- tavo forward and inverse as people use them:
// grids found by name, several grids, points that are not transformed,
// columns and delimiters, binary input, progress.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The environment of a run with no PROJ settings of the caller's own.
const std::string CLEAN_ENV = "env -u PROJ_DATA -u PROJ_LIB -u XDG_DATA_HOME";

// Another grid, over 42..46 N, 78..74 W, with shifts of its own.
fx::Grid east_grid() {
  fx::Grid g;
  g.subs.push_back(
      fx::make_sub("EAST", "NONE", 151200, 165600, 266400, 280800, 3600, 3600, [](int r, int c) {
        fx::Node n;
        n.lat_shift = 10.0f + static_cast<float>(r);
        n.lon_shift = -20.0f - static_cast<float>(c);
        return n;
      }));
  return g;
}

// The point as the library carries it through one grid, or false when the
// grid does not govern it.
bool library_point(const std::string &grid, double lon, double lat, double *out_lon,
                   double *out_lat, bool inverse = false) {
  fx::Handle h(fx::load(grid, false, true));
  if (tavo_find_rec(h.get(), lon, lat, nullptr) == nullptr) return false;
  TAVO_COORD c[1] = {{lon, lat}};
  if (inverse) {
    tavo_inverse(h.get(), 1.0, 1, c);
  } else {
    tavo_forward(h.get(), 1.0, 1, c);
  }
  *out_lon = c[0][0];
  *out_lat = c[0][1];
  return true;
}

std::string moved(const std::string &grid, double lon, double lat, int decimals = 10) {
  double x = 0, y = 0;
  EXPECT_TRUE(library_point(grid, lon, lat, &x, &y));
  return fixed(x, decimals) + " " + fixed(y, decimals);
}

class CliPoints : public cli::ToolTest {
 protected:
  void SetUp() override {
    cli::ToolTest::SetUp();
    grid = gsb;
    east = fx::put("east.gsa", fx::to_gsa(east_grid()));
  }
  std::string grid, east;
};

TEST_F(CliPoints, BareGridNamesAreFoundAsProjFindsThem) {
  // Two PROJ_DATA directories, the grid in the second; a user directory.
  const std::string d1 = fx::temp_path("data1"), d2 = fx::temp_path("data2"),
                    home = fx::temp_path("home");
  fx::run("mkdir -p " + quote(d1) + " " + quote(d2) + " " + quote(home + "/.local/share/proj"));
  fx::write_file(d2 + "/only2.gsb", fx::to_gsb(seconds_grid()));
  fx::write_file(home + "/.local/share/proj/mine.gsa", fx::to_gsa(east_grid()));
  const std::string want = moved(grid, -78.5, 42.5) + "\n";
  const std::string want_east = moved(east, -75.5, 44.5) + "\n";
  const std::string home_env = CLEAN_ENV + " HOME=" + quote(home);
  const struct {
    std::string env, name, input, out;
  } cases[] = {
      {home_env + " PROJ_DATA=" + quote(d1 + ":" + d2), "only2.gsb", "-78.5 42.5\n", want},
      {home_env + " PROJ_LIB=" + quote(d2), "only2.gsb", "-78.5 42.5\n", want},
      {home_env, "mine.gsa", "-75.5 44.5\n", want_east},
      {home_env + " XDG_DATA_HOME=" + quote(home + "/.local/share"), "mine.gsa", "-75.5 44.5\n",
       want_east},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.env + " " + c.name);
    Result r = tavo("forward " + c.name, c.input, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // Found nowhere: one message that lists where it looked.
  Result r = tavo("forward nowhere.gsb", "-78.5 42.5\n", home_env + " PROJ_DATA=" + quote(d1));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
  for (const std::string &where : {std::string("./nowhere.gsb"), d1, home + "/.local/share/proj",
                                   std::string("/usr/share/proj")}) {
    EXPECT_NE(r.err.find(where), std::string::npos) << where << " in " << r.err;
  }
  EXPECT_EQ(r.err.rfind("tavo: nowhere.gsb: ", 0), 0u) << r.err;

  // A real grid by its bare name, as cct takes it.
  std::string beta = fx::real_grid("BETA2007.gsb");
  if (beta.empty()) return;
  Result bare = tavo("forward BETA2007.gsb", "13.4 52.5\n", CLEAN_ENV + " HOME=/nonexistent");
  Result full = tavo("forward " + quote(beta), "13.4 52.5\n");
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.out, full.out);
  EXPECT_EQ(bare.out, moved(beta, 13.4, 52.5) + "\n");
}

TEST_F(CliPoints, SeveralGridsTheFirstThatGovernsWins) {
  // (-77.5, 42.5) lies in both grids, (-79.5, 40.5) in the first only,
  // (-74.5, 45.5) in the second only, (0, 0) in neither.
  const std::string input = "-77.5 42.5 both\n-79.5 40.5 first\n-74.5 45.5 second\n0 0 none\n";
  const std::string missing = fx::temp_path("missing.gsb");
  // The point in both grids goes by the one listed first.
  auto expect = [&](const std::string &first) {
    return moved(first, -77.5, 42.5) + " both\n" + moved(grid, -79.5, 40.5) + " first\n" +
           moved(east, -74.5, 45.5) + " second\n0 0 none\n";
  };
  const struct {
    std::string list, out;
  } cases[] = {
      {grid + "," + east, expect(grid)},
      {east + "," + grid, expect(east)},
      {"@" + missing + "," + grid + ",@" + missing + "," + east, expect(grid)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.list);
    Result r = tavo("forward " + quote(c.list), input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(":4: 1 point outside every grid"), std::string::npos) << r.err;
  }
  // Inverse and find take the list too.
  double x = 0, y = 0;
  ASSERT_TRUE(library_point(east, -74.5, 45.5, &x, &y, true));
  EXPECT_EQ(tavo("inverse " + quote(grid + "," + east), "-74.5 45.5\n").out,
            fixed(x, 10) + " " + fixed(y, 10) + "\n");
  Result f = tavo("find " + quote(grid + "," + east) + " -74.5 45.5");
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.out.rfind("EAST inside,", 0), 0u) << f.out;
  EXPECT_NE(f.out.find(east), std::string::npos) << f.out;

  // A grid that is not optional must be there; optional ones alone are not
  // enough when none is found.
  Result need = tavo("forward " + quote(grid + "," + missing), input);
  EXPECT_EQ(need.status, 2);
  EXPECT_EQ(need.out, "");
  EXPECT_NE(need.err.find("tavo: " + missing + ": no such grid file"), std::string::npos);
  Result none = tavo("forward " + quote("@" + missing + ",@" + missing), input);
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("none of the optional grids was found"), std::string::npos) << none.err;
}

// In a list, a grid that holds the point beats any grid in whose one-cell
// band it merely lies, whichever comes first; of bands alone, the one whose
// fade keeps the most of its edge value (1 - dx)(1 - dy), the earlier in
// the list on equal weights.  The first grid covers 80..76 W, 40..44 N and
// the second 78..74 W, 42..46 N, both in 1-degree cells.
TEST_F(CliPoints, SeveralGridsOneThatHoldsThePointBeatsABand) {
  const struct {
    double lon, lat;
    int by;  // 0 the first grid, 1 the second, 2 the earlier in the list
    const char *name;
  } cases[] = {
      {-75.5, 43.5, 1, "in the first's band, inside the second"},
      {-78.25, 42.5, 0, "in the second's band, inside the first (its child)"},
      {-75.75, 41.5, 0, "in both bands: 0.75 of the first's edge, 0.5 of the second's"},
      {-75.5, 41.75, 1, "in both bands: 0.5 of the first's edge, 0.75 of the second's"},
      {-75.5, 41.5, 2, "in both bands, 0.5 of each"},
  };
  std::string input;
  for (const auto &c : cases) input += fixed(c.lon, 2) + " " + fixed(c.lat, 2) + "\n";
  for (bool grid_first : {true, false}) {
    const std::string list = grid_first ? grid + "," + east : east + "," + grid;
    SCOPED_TRACE(list);
    std::string want;
    for (const auto &c : cases) {
      const bool by_grid = c.by == 0 || (c.by == 2 && grid_first);
      want += moved(by_grid ? grid : east, c.lon, c.lat) + "\n";
    }
    Result r = tavo("forward " + quote(list), input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
    // Without the fade, the points in bands alone stay as given.
    Result nf = tavo("forward --no-fade " + quote(list), input);
    EXPECT_EQ(nf.out, want.substr(0, want.find('\n', want.find('\n') + 1) + 1) +
                          "-75.75 41.50\n-75.50 41.75\n-75.50 41.50\n");
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const bool by_grid = c.by == 0 || (c.by == 2 && grid_first);
      Result f = tavo("find " + quote(list) + " " + fixed(c.lon, 2) + " " + fixed(c.lat, 2));
      EXPECT_EQ(f.status, 0) << f.err;
      EXPECT_NE(f.out.find(" in " + (by_grid ? grid : east)), std::string::npos) << f.out;
    }
  }
}

// BETA2007 (Germany) and ntf_r93 (France) beside cct +grids=A,B, in both
// orders: PROJ takes the first grid of the list that holds the point and
// knows no band, so wherever cct transforms a point the two agree.  The
// points lie in the strips where one grid's band covers the other grid:
// west of BETA2007 (5.33..5.5 E) and east of ntf_r93 (10..10.1 E), over
// 47..52 N, and south of BETA2007 (46.9..47 N).  The inverse is also
// checked by its round trip: the forward through the list gives the point
// back.  Where PROJ's inverse lands inside a grid that the forward does not
// use there (PROJ switches grids only when an estimate leaves one), its
// result does not go back to the point, and there the round trip decides.
TEST_F(CliPoints, GridListsAgreeWithCct) {
  const std::string beta = fx::real_grid("BETA2007.gsb"), ntf = fx::real_grid("ntf_r93.gsb");
  if (beta.empty() || ntf.empty()) GTEST_SKIP() << "BETA2007.gsb or ntf_r93.gsb not installed";
  if (!fx::have_program("cct")) GTEST_SKIP() << "cct not installed";
  std::vector<std::pair<double, double>> pts;
  unsigned seed = 2024;
  auto uniform = [&seed](double a, double b) {
    seed = seed * 1103515245u + 12345u;
    return a + (b - a) * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
  };
  for (int i = 0; i < 600; ++i) {
    pts.push_back({uniform(5.33, 5.5), uniform(47.0, 52.0)});
    pts.push_back({uniform(10.0, 10.1), uniform(47.0, 52.0)});
    pts.push_back({uniform(5.5, 10.0), uniform(46.9, 47.0)});
  }
  std::string input, cct_input;
  for (size_t i = 0; i < pts.size(); ++i) {
    const std::string xy = fixed(pts[i].first, 12) + " " + fixed(pts[i].second, 12);
    input += xy + "\n";
    cct_input += xy + " 0 0 p" + std::to_string(i) + "\n";
  }
  const std::string cct_in = fx::put("lists_cct.txt", cct_input);
  auto read_points = [](const std::string &text, std::vector<std::pair<double, double>> *out) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      double x = 0, y = 0;
      if (std::sscanf(line.c_str(), "%lf %lf", &x, &y) == 2) out->push_back({x, y});
    }
  };
  for (const std::string &list : {beta + "," + ntf, ntf + "," + beta}) {
    for (bool inverse : {false, true}) {
      SCOPED_TRACE(list + (inverse ? " inverse" : " forward"));
      const std::string cmd =
          "cct -d 12 +proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step " +
          std::string(inverse ? "+inv " : "") + "+proj=hgridshift +grids=" + list +
          " +step +proj=unitconvert +xy_in=rad +xy_out=deg < " + quote(cct_in) + " 2>/dev/null";
      std::vector<std::pair<double, double>> theirs(pts.size(), {NAN, NAN});
      std::istringstream lines(fx::run(cmd));
      std::string line;
      while (std::getline(lines, line)) {
        double x = 0, y = 0;
        unsigned long id = 0;
        if (line[0] != '#' && std::sscanf(line.c_str(), "%lf %lf %*f %*f p%lu", &x, &y, &id) == 3 &&
            id < pts.size())
          theirs[id] = {x, y};
      }
      Result r = tavo(
          std::string(inverse ? "inverse" : "forward") + " --decimals 12 " + quote(list), input);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::pair<double, double>> ours;
      read_points(r.out, &ours);
      ASSERT_EQ(ours.size(), pts.size());
      std::vector<std::pair<double, double>> back;  // our forward of each result
      if (inverse) {
        std::string again, their_text;
        for (const auto &p : ours) again += fixed(p.first, 12) + " " + fixed(p.second, 12) + "\n";
        for (const auto &p : theirs)
          their_text +=
              std::isnan(p.first) ? "0 0\n" : fixed(p.first, 12) + " " + fixed(p.second, 12) + "\n";
        read_points(tavo("forward --decimals 12 " + quote(list), again).out, &back);
        std::vector<std::pair<double, double>> their_back;
        read_points(tavo("forward --decimals 12 " + quote(list), their_text).out, &their_back);
        ASSERT_EQ(back.size(), pts.size());
        ASSERT_EQ(their_back.size(), pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
          EXPECT_NEAR(back[i].first, pts[i].first, 1e-9) << i;
          EXPECT_NEAR(back[i].second, pts[i].second, 1e-9) << i;
          // PROJ's result where it is the inverse of the forward.
          if (std::fabs(their_back[i].first - pts[i].first) > 1e-9 ||
              std::fabs(their_back[i].second - pts[i].second) > 1e-9)
            theirs[i] = {NAN, NAN};
        }
      }
      int compared = 0, bad = 0;
      for (size_t i = 0; i < pts.size(); ++i) {
        if (std::isnan(theirs[i].first)) continue;
        ++compared;
        const double d = std::fmax(std::fabs(ours[i].first - theirs[i].first),
                                   std::fabs(ours[i].second - theirs[i].second));
        if (d > 1e-9 && bad++ < 5)
          ADD_FAILURE() << "(" << pts[i].first << ", " << pts[i].second << "): tavo ("
                        << ours[i].first << ", " << ours[i].second << "), cct (" << theirs[i].first
                        << ", " << theirs[i].second << ")";
      }
      EXPECT_GT(compared, static_cast<int>(pts.size()) * 2 / 3);
    }
  }
}

// Side by side, A over 0..10 E moving points 0.3 degrees west and B over
// 10..20 E moving them 0.5 east.  9.9 E (inside A) has no inverse through
// the list: A's inverse lands at 10.15 in A's band, which B holds, and B's
// at 9.6, which A holds.  The point is left as given and reported, in
// either order; its forward is still A's.
TEST_F(CliPoints, InverseThatNoGridOfTheListCarriesBack) {
  auto side = [](const std::string &name, double e_lon, double w_lon, float lon_shift) {
    fx::Grid g;
    g.subs.push_back(fx::make_sub(name, "NONE", 0, 7200, e_lon, w_lon, 3600, 3600, [=](int, int) {
      fx::Node n;
      n.lon_shift = lon_shift;  // seconds, positive west
      return n;
    }));
    return fx::put(name + ".gsb", fx::to_gsb(g));
  };
  const std::string a = side("A", -36000, 0, 1080.0f), b = side("B", -72000, -36000, -1800.0f);
  for (const std::string &list : {a + "," + b, b + "," + a}) {
    SCOPED_TRACE(list);
    Result r = tavo("inverse " + quote(list), "9.9 1.5 x\n5 1.5 y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "9.9 1.5 x\n5.3000000000 1.5000000000 y\n");
    EXPECT_NE(r.err.find("tavo: <stdin>:1: 1 point that no grid of the list carries back to where "
                         "it governs, not transformed"),
              std::string::npos)
        << r.err;
    Result m = tavo("inverse --mark " + quote(list), "9.9 1.5\n");
    EXPECT_EQ(m.out, "# line 1: not transformed, no grid of the list carries it back: 9.9 1.5\n");
    Result s = tavo("inverse --strict " + quote(list), "9.9 1.5\n");
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.err, "tavo: <stdin>:1: no grid of the list carries the point back\n");
    Result f = tavo("forward " + quote(list), "9.9 1.5\n");
    EXPECT_EQ(f.out, "9.6000000000 1.5000000000\n");
  }
}

TEST_F(CliPoints, PointsNotTransformedAreCountedMarkedOrStopTheRun) {
  // A byte-order mark, a point, one outside, a typo, a CSV line, a comment,
  // another outside point.
  const std::string input =
      "\xEF\xBB\xBF-78.5 42.5 a\n10 10 far\n-78.4x 42.5\n-78.5,42.5\n# note\n20 20\n";
  const std::string good = moved(grid, -78.5, 42.5);
  Result r = tavo("forward " + quote(grid), input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\xEF\xBB\xBF" + good + " a\n10 10 far\n-78.4x 42.5\n-78.5,42.5\n# note\n20 20\n");
  std::vector<std::string> err = lines_of(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_EQ(err[0].rfind("tavo: <stdin>:2: 2 points outside every grid, not transformed", 0), 0u)
      << err[0];
  EXPECT_EQ(err[1].rfind("tavo: <stdin>:3: 2 lines are not a point", 0), 0u) << err[1];

  // --mark: error records that say why, and that read back as comments.
  Result m = tavo("forward --mark " + quote(grid), input);
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.out, "\xEF\xBB\xBF" + good +
                       " a\n"
                       "# line 2: not transformed, outside every grid: 10 10 far\n"
                       "# line 3: not a point: -78.4x 42.5\n"
                       "# line 4: not a point: -78.5,42.5\n"
                       "# note\n"
                       "# line 6: not transformed, outside every grid: 20 20\n");
  Result again = tavo("inverse --strict " + quote(grid), m.out);
  EXPECT_EQ(again.status, 0) << again.err;

  // --strict stops at the first, with status 1.
  Result s = tavo("forward --strict " + quote(grid), input);
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, "\xEF\xBB\xBF" + good + " a\n");
  EXPECT_EQ(s.err, "tavo: <stdin>:2: no grid governs the point\n");

  // Nothing to say when every point is transformed.
  Result quiet = tavo("forward " + quote(grid), "-78.5 42.5\n\n# c\n");
  EXPECT_EQ(quiet.err, "");
}

// In degrees: lat 0..1, lon 0..2, where the inverse's estimate for lon 1
// cycles for ever (longitude shifts 0.5, 0.5, -1.5 east from east to west),
// and lat 10..12, lon 10..12, a steady shift of 0.001 degrees north.
fx::Grid unsolvable_grid() {
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::cycling_sub());
  g.subs.push_back(fx::make_sub("STEADY", "NONE", 10, 12, -12, -10, 1, 1, [](int, int) {
    fx::Node n;
    n.lat_shift = 0.001f;
    return n;
  }));
  return g;
}

TEST_F(CliPoints, InverseNotConvergedIsReportedMarkedOrStopsTheRun) {
  const std::string g = fx::put("unsolvable.gsb", fx::to_gsb(unsolvable_grid()));
  const std::string input = "11 11 a\n1 0.5 b\n50 50 c\n1 0.5 d\n";
  double x = 0, y = 0;
  ASSERT_TRUE(library_point(g, 11, 11, &x, &y, true));
  const std::string solved = fixed(x, 10) + " " + fixed(y, 10) + " a\n";
  Result r = tavo("inverse " + quote(g), input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, solved + "1 0.5 b\n50 50 c\n1 0.5 d\n");
  std::vector<std::string> err = lines_of(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_EQ(err[0].rfind("tavo: <stdin>:3: 1 point outside every grid, not transformed", 0), 0u)
      << err[0];
  EXPECT_EQ(err[1].rfind("tavo: <stdin>:2: 2 points where the inverse did not converge, not "
                         "transformed (the first on this line",
                         0),
            0u)
      << err[1];

  Result m = tavo("inverse --mark " + quote(g), input);
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.out, solved +
                       "# line 2: not transformed, the inverse did not converge: 1 0.5 b\n"
                       "# line 3: not transformed, outside every grid: 50 50 c\n"
                       "# line 4: not transformed, the inverse did not converge: 1 0.5 d\n");

  Result s = tavo("inverse --strict " + quote(g), input);
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, solved);
  EXPECT_EQ(s.err, "tavo: <stdin>:2: the inverse did not converge at the point\n");

  // The forward has no such case: the same points are transformed.
  Result f = tavo("forward --strict " + quote(g), "1 0.5\n11 11\n");
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.err, "");
}

TEST_F(CliPoints, FadedPointsAreCountedApartAndNoFadeLeavesThem) {
  // The grid covers 40..44 N, 80..76 W in 1-degree cells: -75.5 and -75.2
  // lie in the band east of it, -74.5 beyond.
  const std::string input = "-78.5 42.5\n-75.5 42\n-75.2 43.1\n-74.5 42\n";
  for (const char *dir : {"forward", "inverse"}) {
    SCOPED_TRACE(dir);
    const bool inverse = std::string(dir) == "inverse";
    double x = 0, y = 0;
    std::string want;
    for (const auto &p : {std::array<double, 2>{-78.5, 42.5}, {-75.5, 42}, {-75.2, 43.1}}) {
      ASSERT_TRUE(library_point(grid, p[0], p[1], &x, &y, inverse));
      want += fixed(x, 10) + " " + fixed(y, 10) + "\n";
    }
    Result r = tavo(std::string(dir) + " " + quote(grid), input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want + "-74.5 42\n");
    std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0].rfind("tavo: <stdin>:4: 1 point outside every grid, not transformed", 0), 0u)
        << err[0];
    EXPECT_EQ(err[1],
              "tavo: <stdin>:2: 2 points in the band outside a grid, transformed with a faded "
              "shift (the first on this line; --no-fade leaves them as given)");

    // --no-fade: the band points stay, as points outside every grid.
    Result n = tavo(std::string(dir) + " --no-fade " + quote(grid), input);
    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(n.out, want.substr(0, want.find('\n') + 1) + "-75.5 42\n-75.2 43.1\n-74.5 42\n");
    EXPECT_EQ(lines_of(n.err).size(), 1u) << n.err;
    EXPECT_EQ(n.err.rfind("tavo: <stdin>:2: 3 points outside every grid, not transformed", 0), 0u)
        << n.err;
    Result st = tavo(std::string(dir) + " --strict --no-fade " + quote(grid), input);
    EXPECT_EQ(st.status, 1);
    EXPECT_EQ(st.err, "tavo: <stdin>:2: no grid governs the point\n");
  }
}

// With the grid list CHENYX06.gsb,BETA2007.gsb over an area that holds both
// and much around them: each point the inverse writes goes forward, through
// the same list, back to the given point within 1e-9 degrees.
TEST_F(CliPoints, InverseThroughAGridListGoesBackExactly) {
  const std::string chenyx = fx::real_grid("CHENYX06.gsb"), beta = fx::real_grid("BETA2007.gsb");
  if (chenyx.empty() || beta.empty()) GTEST_SKIP() << "CHENYX06.gsb or BETA2007.gsb missing";
  std::string input;
  for (double lat = 44.9; lat < 56.5; lat += 0.0613)
    for (double lon = 4.9; lon < 16.6; lon += 0.0587)
      input += fixed(lon, 4) + " " + fixed(lat, 4) + "\n";
  const std::string list = quote(chenyx + "," + beta);
  Result inv = tavo("inverse --mark -d 13 " + list, input);
  ASSERT_EQ(inv.status, 0) << inv.err;
  Result back = tavo("forward --mark -d 13 " + list, inv.out);
  ASSERT_EQ(back.status, 0) << back.err;
  std::vector<std::string> given = lines_of(input), solved = lines_of(inv.out),
                           image = lines_of(back.out);
  ASSERT_EQ(given.size(), solved.size());
  ASSERT_EQ(given.size(), image.size());
  int checked = 0;
  for (size_t i = 0; i < given.size(); i++) {
    if (solved[i][0] == '#') continue;  // not transformed: outside both grids
    double a[2], b[2];
    ASSERT_EQ(std::sscanf(given[i].c_str(), "%lf %lf", &a[0], &a[1]), 2);
    ASSERT_EQ(std::sscanf(image[i].c_str(), "%lf %lf", &b[0], &b[1]), 2) << image[i];
    EXPECT_NEAR(b[0], a[0], 1.1e-9) << given[i] << " -> " << solved[i];
    EXPECT_NEAR(b[1], a[1], 1.1e-9) << given[i] << " -> " << solved[i];
    checked++;
  }
  EXPECT_GT(checked, static_cast<int>(given.size()) / 3);
}

TEST_F(CliPoints, ColumnsLatitudeFirstAndDelimiters) {
  const double lon = -78.5, lat = 42.5;
  double x = 0, y = 0;
  ASSERT_TRUE(library_point(grid, lon, lat, &x, &y));
  const std::string lon_text = fixed(x, 10), lat_text = fixed(y, 10);
  const struct {
    std::string opts, input, out;
  } cases[] = {
      {"-c 3,4", "a b -78.5 42.5 c\n", "a b " + lon_text + " " + lat_text + " c\n"},
      {"--columns 4,2", "id 42.5 x -78.5\n", "id " + lat_text + " x " + lon_text + "\n"},
      {"--lat-first", "42.5 -78.5 name\n", lat_text + " " + lon_text + " name\n"},
      {"-c 2,3 --lat-first", "p 42.5\t-78.5\n", "p " + lat_text + "\t" + lon_text + "\n"},
      {"--delimiter , -s 1", "lon,lat,name\n-78.5,42.5,Buffalo\n",
       "lon,lat,name\n" + lon_text + "," + lat_text + ",Buffalo\n"},
      {"--delimiter ';' -c 2,3", "id; -78.5 ; 42.5;z\r\n",
       "id; " + lon_text + " ; " + lat_text + ";z\r\n"},
      {"--delimiter tab -c 1,3", "-78.5\t\t42.5\tq\n", lon_text + "\t\t" + lat_text + "\tq\n"},
      {"--delimiter , --lat-first",
       "\xEF\xBB\xBF"
       "42.5,-78.5\n",
       "\xEF\xBB\xBF" + lat_text + "," + lon_text + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.opts);
    Result r = tavo("forward " + c.opts + " " + quote(grid), c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
  // Usage errors say what is expected.
  for (const char *bad : {"-c 1", "-c 0,2", "-c 2,2", "-c a,b", "--delimiter ab", "-s -1"}) {
    SCOPED_TRACE(bad);
    Result r = tavo("forward " + std::string(bad) + " " + quote(grid), "-78.5 42.5\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("tavo: ", 0), 0u) << r.err;
  }
}

TEST_F(CliPoints, BinaryInputIsRefused) {
  // Two grids given as grid and points (a space for a comma).
  const std::string second = fx::put("second.gsb", fx::to_gsb(east_grid()));
  const std::string text_grid = fx::put("grid.gsa", fx::to_gsa(east_grid()));
  const std::string renamed = fx::put("grid.dat", fx::to_gsb(east_grid()));
  for (const std::string &points : {second, text_grid, renamed}) {
    SCOPED_TRACE(points);
    Result r = tavo("forward " + quote(grid) + " " + quote(points));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tavo: " + points +
                         ": is a grid file, not points (several grids are given as one argument: "
                         "A.gsb,B.gsb)\n");
  }
  // NUL bytes are no text, wherever they come.
  const std::string blob =
      fx::put("blob.txt", std::string("-78.5 42.5\n\x01\x00\x02 x\n-78 42\n", 17));
  Result r = tavo("forward " + quote(grid) + " " + quote(blob));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, moved(grid, -78.5, 42.5) + "\n");
  EXPECT_EQ(r.err, "tavo: " + blob + ":2: binary data (a NUL byte), not points; stopped here\n");
  Result in = tavo("forward " + quote(grid), std::string("\0\0\0\0", 4));
  EXPECT_EQ(in.status, 2);
  EXPECT_NE(in.err.find("<stdin>:1: binary data"), std::string::npos) << in.err;
}

TEST_F(CliPoints, ProgressOnlyOnATerminalAndForLargeInputs) {
  // More than 4 MiB, and more than the 65536 points after which the first
  // report comes, however fast the run.
  std::string input;
  for (int i = 0; i < 150000; ++i)
    input += "-78.51234567 42.51234567 point number " + std::to_string(i) + "\n";
  const std::string big = fx::put("big.txt", input);
  Result plain = tavo("forward " + quote(grid) + " " + quote(big) + " >/dev/null");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");  // standard error is a file here
  if (!fx::have_program("script")) GTEST_SKIP() << "util-linux's script is not installed";
  // Under script(1) standard error is a terminal.
  int status = -1;
  std::string shown = fx::run(
      "script -qec " +
          quote(quote(tool()) + " forward " + quote(grid) + " " + quote(big) + " >/dev/null") +
          " /dev/null",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(shown.find("tavo: " + big + ": "), std::string::npos) << shown;
  EXPECT_NE(shown.find("million points/s"), std::string::npos) << shown;
  // A small input shows nothing, even on a terminal.
  const std::string small = fx::put("small.txt", "-78.5 42.5\n");
  std::string none = fx::run(
      "script -qec " +
      quote(quote(tool()) + " forward " + quote(grid) + " " + quote(small) + " >/dev/null") +
      " /dev/null");
  EXPECT_EQ(none.find("points/s"), std::string::npos) << none;
}

}  // namespace
