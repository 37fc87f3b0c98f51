// Forward and inverse transformation of coordinate arrays: arguments,
// units, the points left alone, the inverse's outcomes and write-back rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fixture.h"

namespace {

// Lat 50..52, lon -103..-100 in 1-degree cells, shifts of a few seconds.
fx::Handle simple() {
  return fx::Handle(fx::load(fx::put("simple.gsb", fx::to_gsb(fx::simple_grid()))));
}

bool same_bits(const TAVO_COORD &a, const TAVO_COORD &b) {
  return std::memcmp(a, b, sizeof a) == 0;
}

TEST(Transform, BadArgumentsChangeNothing) {
  fx::Handle h = simple();
  ASSERT_TRUE(h);
  TAVO_COORD c[1] = {{-101.5, 51.5}};
  const TAVO_COORD orig = {-101.5, 51.5};
  for (int direction : {0, 1}) {
    EXPECT_EQ(tavo_transform(h.get(), 1.0, 0, c, direction), 0);
    EXPECT_EQ(tavo_transform(h.get(), 1.0, -3, c, direction), 0);
    EXPECT_EQ(tavo_transform(nullptr, 1.0, 1, c, direction), 0);
    EXPECT_EQ(tavo_transform(h.get(), 1.0, 1, nullptr, direction), 0);
    EXPECT_TRUE(same_bits(c[0], orig));
  }
}

TEST(Transform, PointsNoGridGovernsStayAndAreNotCounted) {
  fx::Handle h = simple();
  ASSERT_TRUE(h);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Far away, exactly one cell out, and not finite; then one point in the
  // band within a cell of the grid, which is shifted and counted.
  std::vector<std::array<double, 2>> pts = {{-101.5, 53.0}, {-99.0, 51.0}, {nan, 51.0},
                                            {-101.5, nan},  {inf, 51.0},   {-101.5, -inf},
                                            {-99.5, 51.0}};
  for (int direction : {0, 1}) {
    std::vector<std::array<double, 2>> c = pts;
    int n = tavo_transform(h.get(), 1.0, static_cast<int>(c.size()),
                           reinterpret_cast<TAVO_COORD *>(c.data()), direction);
    EXPECT_EQ(n, 1) << "direction " << direction;
    for (size_t i = 0; i + 1 < c.size(); i++)
      EXPECT_EQ(std::memcmp(c[i].data(), pts[i].data(), sizeof(double) * 2), 0) << "point " << i;
    EXPECT_NE(c.back()[1], pts.back()[1]) << "the band point is shifted";
  }
}

TEST(Transform, UnitFactor) {
  fx::Handle h = simple();
  ASSERT_TRUE(h);
  const TAVO_COORD start = {-101.3, 50.7};
  for (int direction : {0, 1}) {
    TAVO_COORD deg = {start[0], start[1]};
    ASSERT_EQ(tavo_transform(h.get(), 1.0, 1, &deg, direction), 1);
    // 0 or less stands for degrees.
    for (double f : {0.0, -1.0}) {
      TAVO_COORD c = {start[0], start[1]};
      EXPECT_EQ(tavo_transform(h.get(), f, 1, &c, direction), 1);
      EXPECT_TRUE(same_bits(c, deg)) << "deg_factor " << f;
    }
    // Radians in, radians out.
    const double to_deg = 180.0 / 3.14159265358979323846;
    TAVO_COORD rad = {start[0] / to_deg, start[1] / to_deg};
    EXPECT_EQ(tavo_transform(h.get(), to_deg, 1, &rad, direction), 1);
    EXPECT_NEAR(rad[0] * to_deg, deg[0], 1e-12);
    EXPECT_NEAR(rad[1] * to_deg, deg[1], 1e-12);
  }
}

TEST(Transform, ForwardAndInverseUndoEachOther) {
  fx::Handle h = simple();
  ASSERT_TRUE(h);
  std::vector<std::array<double, 2>> pts;
  for (double lat = 50.05; lat < 52; lat += 0.29)
    for (double lon = -102.95; lon < -100; lon += 0.31) pts.push_back({lon, lat});
  const int n = static_cast<int>(pts.size());

  std::vector<std::array<double, 2>> c = pts;
  TAVO_COORD *cc = reinterpret_cast<TAVO_COORD *>(c.data());
  ASSERT_EQ(tavo_forward(h.get(), 1.0, n, cc), n);
  std::vector<std::array<double, 2>> forward = c;
  ASSERT_EQ(tavo_inverse(h.get(), 1.0, n, cc), n);
  for (int i = 0; i < n; i++) {
    EXPECT_NEAR(c[i][0], pts[i][0], 1e-12);
    EXPECT_NEAR(c[i][1], pts[i][1], 1e-12);
  }
  // The inverse stops when the forward image of its estimate is within
  // 2^-50 degrees of the given point; that image is what forward gives.
  ASSERT_EQ(tavo_forward(h.get(), 1.0, n, cc), n);
  for (int i = 0; i < n; i++) {
    EXPECT_LE(std::fabs(c[i][0] - forward[i][0]), TAVO_EPSILON);
    EXPECT_LE(std::fabs(c[i][1] - forward[i][1]), TAVO_EPSILON);
  }
}

// Degrees; one row of cells at lat 0..1, columns at lon 2, 1, 0 (east to
// west).  Longitude shifts (positive east) 0.5, 0.5, -1.5 make the
// inverse's estimate for lon 1 cycle 0.5, 1.5, 0.5, ... for ever; lat
// shifts are 0.  A second grid far away has zero shifts, a third huge ones;
// the last two, at lat 0..1 again, shift by exactly 2^-50 degrees (the
// convergence bound itself) and by 2^-49.
fx::Grid inverse_grid() {
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::cycling_sub());
  g.subs.push_back(
      fx::make_sub("ZERO", "NONE", 10, 12, -12, -10, 1, 1, [](int, int) { return fx::Node(); }));
  g.subs.push_back(fx::make_sub("HUGE", "NONE", 20, 22, -22, -20, 1, 1, [](int, int) {
    fx::Node n;
    n.lat_shift = 5.0f;  // five degrees north: the first estimate leaves every grid
    return n;
  }));
  // Longitude shifts (positive east) growing linearly by a per degree of
  // longitude from lon 30: the inverse's error shrinks by a factor of a a
  // correction, so after 50 corrections 0.65 is solved within 1e-9 degrees
  // (yet not within 2^-50) and 0.8 is not.
  for (double a : {0.65, 0.8}) {
    double lat = a < 0.7 ? 30 : 40;
    g.subs.push_back(fx::make_sub(a < 0.7 ? "SLOW" : "SLOWER", "NONE", lat, lat + 1, -31, -30, 1, 1,
                                  [=](int, int icol) {
                                    fx::Node n;
                                    n.lon_shift = icol == 0 ? static_cast<float>(-a) : 0.0f;
                                    return n;
                                  }));
  }
  // A shift of 0.5 degrees west everywhere in lat 60..62, lon 40..42: the
  // inverse of a point near the east edge is solved in the band east of it.
  g.subs.push_back(fx::make_sub("PUSH", "NONE", 60, 62, -42, -40, 1, 1, [](int, int) {
    fx::Node n;
    n.lon_shift = 0.5f;
    return n;
  }));
  for (int k : {50, 49}) {
    const float shift = std::ldexp(1.0f, -k);
    double lon = k == 50 ? 5 : 10;
    g.subs.push_back(fx::make_sub("EPS" + std::to_string(k), "NONE", 0, 1, -(lon + 2), -lon, 1, 1,
                                  [=](int, int) {
                                    fx::Node n;
                                    n.lat_shift = shift;
                                    n.lon_shift = k == 50 ? -shift : 0.0f;
                                    return n;
                                  }));
  }
  return g;
}

TEST(Transform, InverseOutcomes) {
  fx::Handle h(fx::load(fx::put("inverse.gsb", fx::to_gsb(inverse_grid()))));
  ASSERT_TRUE(h);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // expect NaN: the point moves, to the value checked below.
  struct Case {
    TAVO_COORD given, expect;
    bool counted;
    int outcome, no_fade_outcome;
    const char *how;
  } cases[] = {
      {{50, 50},
       {50, 50},
       false,
       TAVO_OUTCOME_OUTSIDE,
       TAVO_OUTCOME_OUTSIDE,
       "no record for the given point"},
      {{11, 11},
       {11, 11},
       false,
       TAVO_OUTCOME_INSIDE,
       TAVO_OUTCOME_INSIDE,
       "zero shift: converged at once"},
      {{21, 21.5},
       {21, 21.5},
       false,
       TAVO_OUTCOME_NOT_CONVERGED,
       TAVO_OUTCOME_NOT_CONVERGED,
       "the estimate left every grid after one correction"},
      {{1, 0.5},
       {1, 0.5},
       false,
       TAVO_OUTCOME_NOT_CONVERGED,
       TAVO_OUTCOME_NOT_CONVERGED,
       "an estimate that cycles: not solved after 50 corrections"},
      {{30.5, 30.5},
       {nan, 30.5},
       true,
       TAVO_OUTCOME_INSIDE,
       TAVO_OUTCOME_INSIDE,
       "slow convergence, solved within 1e-9 when tested after the 50th correction"},
      {{30.5, 40.5},
       {30.5, 40.5},
       false,
       TAVO_OUTCOME_NOT_CONVERGED,
       TAVO_OUTCOME_NOT_CONVERGED,
       "slower convergence: farther than 1e-9 after the 50th correction"},
      {{41.8, 61},
       {nan, 61},
       true,
       TAVO_OUTCOME_FADED,
       TAVO_OUTCOME_NOT_CONVERGED,
       "solved in the band outside the grid; without the fade the estimate leaves it"},
      // 6 + 2^-50 and 0.3 + 2^-50 are exact, so each delta is 2^-50 itself.
      {{6, 0.3},
       {6, 0.3},
       false,
       TAVO_OUTCOME_INSIDE,
       TAVO_OUTCOME_INSIDE,
       "shifts of exactly 2^-50 degrees: converged at once"},
      {{11, 0.3},
       {11, 0.3 - std::ldexp(1.0, -49)},
       true,
       TAVO_OUTCOME_INSIDE,
       TAVO_OUTCOME_INSIDE,
       "2^-49 is beyond the bound"},
  };
  for (const Case &c : cases) {
    for (unsigned int flags : {0u, TAVO_TRANSFORM_NO_FADE}) {
      const int want_outcome = flags != 0 ? c.no_fade_outcome : c.outcome;
      const bool changes = c.counted && (want_outcome == c.outcome);
      TAVO_COORD p = {c.given[0], c.given[1]};
      unsigned char outcome = 255;
      EXPECT_EQ(tavo_transform_ex(h.get(), 1.0, 1, &p, 0, flags, &outcome), changes ? 1 : 0)
          << c.how;
      EXPECT_EQ(outcome, want_outcome) << c.how << ", flags " << flags;
      for (int k = 0; k < 2; k++) {
        if (!changes || !std::isnan(c.expect[k])) {
          EXPECT_EQ(p[k], changes ? c.expect[k] : c.given[k]) << c.how << ", flags " << flags;
          continue;
        }
        // A moved point: its forward image is the given point.
        TAVO_COORD image = {p[0], p[1]};
        ASSERT_EQ(tavo_forward(h.get(), 1.0, 1, &image), 1) << c.how;
        EXPECT_NE(p[k], c.given[k]) << c.how;
        EXPECT_NEAR(image[0], c.given[0], 1e-9) << c.how;
        EXPECT_NEAR(image[1], c.given[1], 1e-9) << c.how;
      }
      // The plain inverse does as the extended one without flags.
      if (flags == 0) {
        TAVO_COORD q = {c.given[0], c.given[1]};
        EXPECT_EQ(tavo_inverse(h.get(), 1.0, 1, &q), changes ? 1 : 0) << c.how;
        EXPECT_TRUE(same_bits(q, p)) << c.how;
      }
    }
  }
  // The forward counts the zero-shift point that the inverse does not.
  TAVO_COORD z = {11, 11};
  EXPECT_EQ(tavo_forward(h.get(), 1.0, 1, &z), 1);
  EXPECT_EQ(z[0], 11.0);
  EXPECT_EQ(z[1], 11.0);
}

// Both directions' outcomes inside, in the band and far out, with and
// without the fade (other flag bits are ignored), and the arguments of the
// extended entry point.
TEST(Transform, OutcomesAndTheFade) {
  fx::Handle h = simple();  // lat 50..52, lon -103..-100, 1-degree cells
  ASSERT_TRUE(h);
  struct Case {
    TAVO_COORD given;
    int outcome, no_fade_outcome;
  } cases[] = {
      {{-101.5, 51.5}, TAVO_OUTCOME_INSIDE, TAVO_OUTCOME_INSIDE},
      {{-102.2, 50.4}, TAVO_OUTCOME_INSIDE, TAVO_OUTCOME_INSIDE},
      {{-99.5, 51.0}, TAVO_OUTCOME_FADED, TAVO_OUTCOME_OUTSIDE},   // the band, east
      {{-103.2, 49.3}, TAVO_OUTCOME_FADED, TAVO_OUTCOME_OUTSIDE},  // off the south-west corner
      {{-101.5, 53.0}, TAVO_OUTCOME_OUTSIDE, TAVO_OUTCOME_OUTSIDE},
  };
  const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
  for (int direction : {1, 0}) {
    for (unsigned int flags : {0u, TAVO_TRANSFORM_NO_FADE, 0xfeu}) {
      TAVO_COORD c[n];
      unsigned char outcome[n];
      for (int i = 0; i < n; i++) {
        c[i][0] = cases[i].given[0];
        c[i][1] = cases[i].given[1];
      }
      int count = tavo_transform_ex(h.get(), 1.0, n, c, direction, flags, outcome);
      int want = 0;
      for (int i = 0; i < n; i++) {
        const int expect =
            (flags & TAVO_TRANSFORM_NO_FADE) ? cases[i].no_fade_outcome : cases[i].outcome;
        const bool moved = expect != TAVO_OUTCOME_OUTSIDE;
        want += moved;
        EXPECT_EQ(outcome[i], expect) << "direction " << direction << ", point " << i;
        EXPECT_EQ(c[i][0] != cases[i].given[0] || c[i][1] != cases[i].given[1], moved)
            << "direction " << direction << ", point " << i;
      }
      EXPECT_EQ(count, want) << "direction " << direction << ", flags " << flags;
      // Without an outcome array the points and the count are the same.
      TAVO_COORD d[n];
      for (int i = 0; i < n; i++) {
        d[i][0] = cases[i].given[0];
        d[i][1] = cases[i].given[1];
      }
      EXPECT_EQ(tavo_transform_ex(h.get(), 1.0, n, d, direction, flags, nullptr), count);
      EXPECT_EQ(std::memcmp(c, d, sizeof c), 0);
    }
  }
  // Bad arguments: 0, and neither the points nor the outcomes touched.
  TAVO_COORD c[1] = {{-101.5, 51.5}};
  unsigned char outcome[1] = {77};
  EXPECT_EQ(tavo_transform_ex(nullptr, 1.0, 1, c, 1, 0, outcome), 0);
  EXPECT_EQ(tavo_transform_ex(h.get(), 1.0, 0, c, 0, 0, outcome), 0);
  EXPECT_EQ(tavo_transform_ex(h.get(), 1.0, 1, nullptr, 1, 0, outcome), 0);
  EXPECT_EQ(outcome[0], 77);
  EXPECT_EQ(c[0][0], -101.5);
}

// On real grids, over an area well beyond them: every point the inverse
// counts is solved (its forward image lies within 1e-9 degrees of the given
// point), and every other point is left exactly as given, with an outcome
// that says why.
TEST(Transform, RealGridsInverseChangesOnlySolvedPoints) {
  for (const char *name : {"CHENYX06.gsb", "BETA2007.gsb"}) {
    std::string path = fx::real_grid(name);
    if (path.empty()) GTEST_SKIP() << name << " is not installed";
    fx::Handle h(fx::load(path, false, true));
    ASSERT_TRUE(h) << name;
    std::vector<std::array<double, 2>> pts;
    const double lon0 = h->lon_min - 1.5, lat0 = h->lat_min - 1.5;
    for (double lat = lat0; lat < h->lat_max + 1.5; lat += 0.0371)
      for (double lon = lon0; lon < h->lon_max + 1.5; lon += 0.0433) pts.push_back({lon, lat});
    const int n = static_cast<int>(pts.size());
    for (unsigned int flags : {0u, TAVO_TRANSFORM_NO_FADE}) {
      std::vector<std::array<double, 2>> c = pts;
      std::vector<unsigned char> outcome(pts.size(), 255);
      int count = tavo_transform_ex(h.get(), 1.0, n, reinterpret_cast<TAVO_COORD *>(c.data()), 0,
                                    flags, outcome.data());
      int moved = 0, solved = 0, left = 0;
      for (int i = 0; i < n; i++) {
        const bool changed = c[i] != pts[i];
        moved += changed;
        if (outcome[i] == TAVO_OUTCOME_INSIDE || outcome[i] == TAVO_OUTCOME_FADED) {
          solved++;
          TAVO_COORD image = {c[i][0], c[i][1]};
          unsigned char how = 255;
          ASSERT_EQ(tavo_transform_ex(h.get(), 1.0, 1, &image, 1, flags, &how), 1)
              << name << " point " << i;
          EXPECT_EQ(how, outcome[i]) << name << " point " << i;
          EXPECT_LE(std::fabs(image[0] - pts[i][0]), 1e-9) << name << " point " << i;
          EXPECT_LE(std::fabs(image[1] - pts[i][1]), 1e-9) << name << " point " << i;
        } else {
          left += outcome[i] != TAVO_OUTCOME_OUTSIDE;
          EXPECT_FALSE(changed) << name << " point " << i << " outcome " << int(outcome[i]);
        }
      }
      EXPECT_EQ(count, moved) << name;
      EXPECT_GT(solved, n / 10) << name;  // the area holds the grid
      EXPECT_LT(solved, n) << name;       // and much beyond it
      if (flags != 0) {
        // Without the fade, no solution lies in the band.
        EXPECT_EQ(std::count(outcome.begin(), outcome.end(), TAVO_OUTCOME_FADED), 0) << name;
      }
      RecordProperty(std::string(name) + (flags ? "_no_fade" : "") + "_unsolved", left);
    }
  }
}

// A handle reading on demand whose file shrinks after loading: a point any
// of whose values cannot be read is left as given, not counted, and said to
// be UNREADABLE, in both directions; the others are transformed as from
// memory.  Nothing is kept from a failed read, so once the file is whole
// again (here with other values) every point is transformed from what the
// file now holds.
TEST(Transform, UnreadableValuesLeaveThePointAlone) {
  fx::Grid g = fx::simple_grid();  // 3 rows x 4 columns, lat 50..52, lon -103..-100
  const std::string image = fx::to_gsb(g);
  for (fx::Node &n : g.subs[0].nodes) n.lat_shift += 1.0f;
  const std::string changed = fx::to_gsb(g);
  const std::string path = fx::put("shrinks.gsb", image);
  fx::Handle file(fx::load(path, false, false));
  fx::Handle mem(fx::load(path)), mem_changed(fx::load(fx::put("changed.gsb", changed)));
  ASSERT_TRUE(file && file->fp != nullptr && mem && mem_changed);
  const size_t values = 2 * TAVO_REC_BYTES;  // the overview and the one sub-file header

  std::vector<std::array<double, 2>> pts;
  for (double lat = 49.1; lat < 53; lat += 0.17)
    for (double lon = -103.9; lon < -99; lon += 0.19) pts.push_back({lon, lat});
  const int n = static_cast<int>(pts.size());
  struct Run {
    std::vector<std::array<double, 2>> c;
    std::vector<unsigned char> how;
    int count;
  };
  auto run = [&](const TAVO_HDR *h, int direction) {
    Run r{pts, std::vector<unsigned char>(pts.size(), 255), 0};
    r.count = tavo_transform_ex(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(r.c.data()), direction, 0,
                                r.how.data());
    return r;
  };
  // The file cut within its second row (the cells of the first column
  // still whole), then to its headers (no value at all), then whole again
  // with other values: the nodes read while it was cut are not kept.
  const struct {
    std::string bytes;
    const TAVO_HDR *like;  // the handle whose results the readable points get
    const char *what;
  } steps[] = {
      {image.substr(0, values + 6 * TAVO_GS_BYTES), mem.get(), "six nodes"},
      {image.substr(0, values), mem.get(), "no values"},
      {changed, mem_changed.get(), "whole again, other values"},
  };
  for (const auto &step : steps) {
    fx::write_file(path, step.bytes);
    for (int direction : {1, 0}) {
      SCOPED_TRACE(std::string(step.what) + (direction ? ", forward" : ", inverse"));
      Run got = run(file.get(), direction), want = run(step.like, direction);
      int unreadable = 0, moved = 0;
      for (int i = 0; i < n; i++) {
        if (got.how[i] == TAVO_OUTCOME_UNREADABLE) {
          unreadable++;
          EXPECT_NE(want.how[i], TAVO_OUTCOME_OUTSIDE) << "point " << i;
          EXPECT_EQ(got.c[i], pts[i]) << "point " << i;
          continue;
        }
        EXPECT_EQ(got.how[i], want.how[i]) << "point " << i;
        EXPECT_EQ(std::memcmp(got.c[i].data(), want.c[i].data(), sizeof(TAVO_COORD)), 0)
            << "point " << i;
        moved += got.c[i] != pts[i];
      }
      EXPECT_EQ(got.count, moved);
      if (step.like == mem.get() && step.bytes.size() == values) {
        EXPECT_EQ(got.count, 0);
        EXPECT_GT(unreadable, n / 4);
      } else if (step.like == mem.get()) {
        EXPECT_GT(got.count, 0);
        EXPECT_GT(unreadable, 0);
      } else {
        EXPECT_EQ(unreadable, 0);
        EXPECT_EQ(got.count, want.count);
      }
    }
  }

  // A text file loaded without its values has none to read: zero shifts,
  // transformed (the forward counts the points, the inverse solves them at
  // once).
  fx::Handle text(fx::load(fx::put("novalues.gsa", fx::to_gsa(fx::simple_grid())), false, false));
  ASSERT_TRUE(text);
  for (int direction : {1, 0}) {
    Run r = run(text.get(), direction);
    EXPECT_EQ(std::count(r.how.begin(), r.how.end(), TAVO_OUTCOME_UNREADABLE), 0);
    EXPECT_GT(std::count(r.how.begin(), r.how.end(), TAVO_OUTCOME_INSIDE), n / 4);
    EXPECT_EQ(r.c, pts);
    if (direction == 0) {
      EXPECT_EQ(r.count, 0);
    }
  }
}

// A grid over lon a..b, lat c..d in 1-degree cells (degrees), with shifts
// that differ from node to node.
fx::SubFile degree_grid(const std::string &name, double west, double east, double south,
                        double north) {
  return fx::make_sub(name, "NONE", south, north, -east, -west, 1, 1, [](int irow, int icol) {
    fx::Node n;
    n.lat_shift = 0.001f * static_cast<float>(irow + 1) + 0.0001f * static_cast<float>(icol);
    n.lon_shift = -0.002f * static_cast<float>(icol + 1) - 0.0001f * static_cast<float>(irow);
    return n;
  });
}

// Longitudes 360 degrees apart are the same place: a point is found at its
// longitude, else at lon - 360 or lon + 360, the better status winning and
// the longitude as given preferred; the shift is that of the place found,
// added to the longitude as given, and the inverse returns to that branch.
TEST(Transform, LongitudesThreeSixtyApartAreTheSamePlace) {
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(degree_grid("E170", 165, 175, -45, -40));     // holds 170 E
  g.subs.push_back(degree_grid("W100", -105, -95, 30, 35));      // holds 100 W
  g.subs.push_back(degree_grid("PAST180", 170, 190, 0, 5));      // 170 .. 190
  g.subs.push_back(degree_grid("BEFORE", -190, -170, 10, 15));   // -190 .. -170
  g.subs.push_back(degree_grid("TO180", 170, 180, 20, 25));      // ends at the antimeridian
  g.subs.push_back(degree_grid("FROM180", -180, -175, 20, 25));  // and goes on past it
  for (bool in_memory : {true, false}) {
    fx::Handle h(fx::load(fx::put("wrap.gsb", fx::to_gsb(g)), false, in_memory));
    ASSERT_TRUE(h);
    const struct {
      double lon, lat;
      const char *grid;
      int status;
      double at;  // where the grid holds the point
    } cases[] = {
        {-190, -42.5, "E170", TAVO_STATUS_INSIDE, 170},
        {170, -42.5, "E170", TAVO_STATUS_INSIDE, 170},
        {260, 32.5, "W100", TAVO_STATUS_INSIDE, -100},
        {-460, 32.5, "W100", TAVO_STATUS_INSIDE, -100},
        {-175, 2.5, "PAST180", TAVO_STATUS_INSIDE, 185},
        {185, 2.5, "PAST180", TAVO_STATUS_INSIDE, 185},
        {175, 12.5, "BEFORE", TAVO_STATUS_INSIDE, -185},
        {-185, 12.5, "BEFORE", TAVO_STATUS_INSIDE, -185},
        {-190, 15, "BEFORE", TAVO_STATUS_NW_CORNER, -190},  // given first
        {-177.5, 22.5, "FROM180", TAVO_STATUS_INSIDE, -177.5},
        {182.5, 22.5, "FROM180", TAVO_STATUS_INSIDE, -177.5},  // inside beats TO180's band
        {-179.7, 22.5, "FROM180", TAVO_STATUS_INSIDE, -179.7},
        {-174.5, 22.5, "FROM180", TAVO_STATUS_NEAR, -174.5},
        {-190.5, 2.5, "PAST180", TAVO_STATUS_NEAR, 169.5},  // only the band, 360 east
        {-195, -42.5, "E170", TAVO_STATUS_WEST_EDGE, 165},
        {890, -42.5, nullptr, TAVO_STATUS_NOT_FOUND, 890},  // 720 apart is not looked up
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.lon) + " " + std::to_string(c.lat) +
                   (in_memory ? " in memory" : " on demand"));
      int status = -1, at_status = -1;
      const TAVO_REC *rec = tavo_find_rec(h.get(), c.lon, c.lat, &status);
      EXPECT_EQ(status, c.status);
      ASSERT_EQ(rec != nullptr, c.grid != nullptr);
      if (rec == nullptr) continue;
      std::string name = rec->record_name;
      EXPECT_EQ(name.substr(0, name.find_last_not_of(' ') + 1), c.grid);
      EXPECT_EQ(tavo_find_rec(h.get(), c.at, c.lat, &at_status), rec);
      EXPECT_EQ(at_status, status);

      // The shift is the one at the place found, on the given branch.
      TAVO_COORD p = {c.lon, c.lat}, q = {c.at, c.lat};
      unsigned char how = 255, at_how = 254;
      ASSERT_EQ(tavo_transform_ex(h.get(), 1.0, 1, &p, 1, 0, &how), 1);
      ASSERT_EQ(tavo_transform_ex(h.get(), 1.0, 1, &q, 1, 0, &at_how), 1);
      EXPECT_EQ(how, at_how);
      EXPECT_EQ(p[1], q[1]);
      EXPECT_NEAR(p[0] - c.lon, q[0] - c.at, 1e-12);
      EXPECT_NE(p[0], c.lon);
      // The values at the point are those of the place found.
      TAVO_VALUES v[2];
      const TAVO_COORD at[2] = {{c.lon, c.lat}, {c.at, c.lat}};
      ASSERT_EQ(tavo_values(h.get(), 1.0, 2, at, v), 2);
      EXPECT_EQ(v[0].rec, rec);
      EXPECT_EQ(v[0].status, v[1].status);
      EXPECT_EQ(v[0].outcome, v[1].outcome);
      EXPECT_NEAR(v[0].dlon, v[1].dlon, 1e-12);
      EXPECT_EQ(v[0].dlat, v[1].dlat);
      EXPECT_EQ(v[0].has_accuracy, v[1].has_accuracy);
      // And the inverse goes back to the given branch.
      TAVO_COORD back = {p[0], p[1]};
      unsigned char back_how = 255;
      EXPECT_EQ(tavo_transform_ex(h.get(), 1.0, 1, &back, 0, 0, &back_how), 1);
      EXPECT_TRUE(back_how == TAVO_OUTCOME_INSIDE || back_how == TAVO_OUTCOME_FADED);
      EXPECT_NEAR(back[0], c.lon, 1e-9);
      EXPECT_NEAR(back[1], c.lat, 1e-9);
    }
  }
}

TEST(Transform, DirectionPicksTheFunction) {
  fx::Handle h = simple();
  ASSERT_TRUE(h);
  const TAVO_COORD start = {-101.3, 50.7};
  TAVO_COORD fwd = {start[0], start[1]}, inv = {start[0], start[1]};
  ASSERT_EQ(tavo_forward(h.get(), 1.0, 1, &fwd), 1);
  ASSERT_EQ(tavo_inverse(h.get(), 1.0, 1, &inv), 1);
  ASSERT_FALSE(same_bits(fwd, inv));
  struct {
    int direction;
    const TAVO_COORD *expect;
  } rows[] = {{1, &fwd}, {-1, &fwd}, {7, &fwd}, {0, &inv}};
  for (auto r : rows) {
    TAVO_COORD c = {start[0], start[1]};
    EXPECT_EQ(tavo_transform(h.get(), 1.0, 1, &c, r.direction), 1);
    EXPECT_TRUE(same_bits(c, *r.expect)) << "direction " << r.direction;
  }
}

// The search, the interpolation and both transformations written out rule
// by rule, one plain step after another, as an oracle for the library,
// whose code takes short cuts: the first grid tried before the scan, a box
// known to lie inside it, the common cell computed for both components at
// once, inverse points iterated side by side.  The rules include the
// library's answers where a literal reading would fail: no grid for a
// point that is not finite, north and west edges read the edge nodes
// themselves, cells kept within the grid, no node read outside a record,
// no shift outside a grid of a single row or column.
// Node values are read from the records' arrays, so the oracle runs on a
// handle whose values are in memory.
// The search here restates the library's search line for line: agreement
// proves that the fast paths give what the general path gives, not that the
// rules themselves are right.  Each rule is pinned by literal cases instead,
// in tests/test_find.cpp (the table of the grids A, B and K, the near-grid
// weight cases, the descent cases) and, for the values, in the tests above.
namespace rules {

bool inside(const TAVO_REC *r, double lon, double lat) {
  return TAVO_LE(lon, r->lon_max) && TAVO_GT(lon, r->lon_min) && TAVO_GE(lat, r->lat_min) &&
         TAVO_LT(lat, r->lat_max);
}
bool north_edge(const TAVO_REC *r, double lon, double lat) {
  return TAVO_LE(lon, r->lon_max) && TAVO_GT(lon, r->lon_min) && TAVO_EQ(lat, r->lat_max);
}
bool west_edge(const TAVO_REC *r, double lon, double lat) {
  return TAVO_EQ(lon, r->lon_min) && TAVO_GE(lat, r->lat_min) && TAVO_LT(lat, r->lat_max);
}
bool nw_corner(const TAVO_REC *r, double lon, double lat) {
  return TAVO_EQ(lon, r->lon_min) && TAVO_EQ(lat, r->lat_max);
}
bool near(const TAVO_REC *r, double lon, double lat) {
  double west = r->lon_min - r->lon_inc, east = r->lon_max + r->lon_inc;
  double south = r->lat_min - r->lat_inc, north = r->lat_max + r->lat_inc;
  return TAVO_GT(lon, west) && TAVO_LT(lon, east) && TAVO_GT(lat, south) && TAVO_LT(lat, north);
}
// The share of the edge value the fade keeps: (1 - dx)(1 - dy), each
// distance outside the grid in its own cells, each factor within 0 to 1
// (0 for one that is not a number).
double within_0_1(double f) { return !(f > 0.0) ? 0.0 : f > 1.0 ? 1.0 : f; }
double weight(const TAVO_REC *r, double lon, double lat) {
  double dx = lon < r->lon_min   ? (r->lon_min - lon) / r->lon_inc
              : lon > r->lon_max ? (lon - r->lon_max) / r->lon_inc
                                 : 0.0;
  double dy = lat < r->lat_min   ? (r->lat_min - lat) / r->lat_inc
              : lat > r->lat_max ? (lat - r->lat_max) / r->lat_inc
                                 : 0.0;
  return within_0_1(1.0 - dx) * within_0_1(1.0 - dy);
}

const TAVO_REC *find_at(const TAVO_HDR *hdr, double lon, double lat, int *status) {
  *status = 0;
  if (hdr == nullptr || !std::isfinite(lon) || !std::isfinite(lat)) return nullptr;
  const TAVO_REC *psc = nullptr;
  int status_ps = 6;
  double near_weight = -1.0;
  for (const TAVO_REC *ps = hdr->first_parent; ps != nullptr; ps = ps->next) {
    if (inside(ps, lon, lat)) {
      psc = ps;
      status_ps = 1;
      break;
    }
    if (north_edge(ps, lon, lat) && status_ps > 2) {
      psc = ps;
      status_ps = 2;
      continue;
    }
    if (west_edge(ps, lon, lat) && status_ps > 3) {
      psc = ps;
      status_ps = 3;
      continue;
    }
    if (nw_corner(ps, lon, lat) && status_ps > 4) {
      psc = ps;
      status_ps = 4;
      continue;
    }
    if (near(ps, lon, lat) && (status_ps == 5 || status_ps == 6)) {
      status_ps = 5;
      double w = weight(ps, lon, lat);
      if (TAVO_GE(w, near_weight)) {
        psc = ps;
        near_weight = w;
      }
    }
  }
  if (psc == nullptr) return nullptr;
  if (psc->sub == nullptr || status_ps == 5) {
    *status = status_ps;
    return psc;
  }
  const TAVO_REC *ps = psc;
  int status_psc = 6;
  bool next_gen = true;
  while (ps->sub != nullptr && next_gen) {
    next_gen = false;
    const TAVO_REC *current = ps;
    for (const TAVO_REC *k = current->sub; k != nullptr; k = k->next) {
      int s = inside(k, lon, lat)                          ? 1
              : north_edge(k, lon, lat) && status_psc >= 2 ? 2
              : west_edge(k, lon, lat) && status_psc >= 3  ? 3
              : nw_corner(k, lon, lat) && status_psc >= 4  ? 4
                                                           : 0;
      if (s == 0) continue;
      ps = k;
      status_ps = status_psc = s;
      next_gen = true;
      if (s == 1) break;
    }
  }
  *status = status_ps;
  return ps;
}

// The search at the longitude as given, then, unless that found the point
// inside, at lon - 360 and lon + 360: the better status wins, on equal
// status the earlier tried.  *lon_at is where the answer holds the point.
const TAVO_REC *find(const TAVO_HDR *hdr, double lon, double lat, int *status,
                     double *lon_at = nullptr) {
  double at = lon;
  const TAVO_REC *best = find_at(hdr, lon, lat, status);
  for (double other : {lon - 360.0, lon + 360.0}) {
    if (*status == 1 || !std::isfinite(lon)) break;
    int s = 0;
    const TAVO_REC *r = find_at(hdr, other, lat, &s);
    if (r != nullptr && (best == nullptr || s < *status)) {
      best = r;
      *status = s;
      at = other;
    }
  }
  if (lon_at != nullptr) *lon_at = at;
  return best;
}

double node(const TAVO_REC *r, int icol, int irow, int coord_type) {
  if (icol < 0 || icol >= r->ncols || irow < 0 || irow >= r->nrows ||
      static_cast<long long>(irow) * r->ncols + icol >= r->num)
    return 0.0;
  return r->shifts[static_cast<size_t>(irow) * r->ncols + icol][coord_type];
}

double one_shift(const TAVO_HDR *hdr, const TAVO_REC *r, int status, int icol, int irow, int horz,
                 int vert, double x_cellfrac, double y_cellfrac, int coord_type) {
  double lr = 0, ll = 0, ur = 0, ul = 0;
  switch (status) {
    case 1:
    case 5:
      lr = node(r, icol, irow, coord_type);
      ll = node(r, icol + 1, irow, coord_type);
      ur = node(r, icol, irow + 1, coord_type);
      ul = node(r, icol + 1, irow + 1, coord_type);
      break;
    case 2:
      lr = node(r, icol, irow, coord_type);
      ll = node(r, icol + 1, irow, coord_type);
      ur = lr;
      ul = ll;
      break;
    case 3:
      lr = node(r, icol, irow, coord_type);
      ur = node(r, icol, irow + 1, coord_type);
      ll = lr;
      ul = ur;
      break;
    case 4:
      lr = node(r, icol, irow, coord_type);
      ll = ur = ul = lr;
      break;
    default:
      return 0.0;
  }
  if (status == 5) {
    if (horz == -1) {
      lr = ll;
      ur = ul;
      ll = 0;
      ul = 0;
    }
    if (horz == 1) {
      ll = lr;
      ul = ur;
      ur = 0;
      lr = 0;
    }
    if (vert == -1) {
      ul = ll;
      ur = lr;
      ll = 0;
      lr = 0;
    }
    if (vert == 1) {
      ll = ul;
      lr = ur;
      ul = 0;
      ur = 0;
    }
  }
  double b = ll - lr;
  double c = ur - lr;
  double d = (ul - ll) - (ur - lr);
  double shift = ((b * x_cellfrac + lr) + c * y_cellfrac) + (d * x_cellfrac) * y_cellfrac;
  return (hdr->dat_conv * shift) / 3600.0;
}

// A cell index within 0 ... n - 2; past the last full cell, that cell's
// far side; with a single node line, that line.
void last_cell(int n, int *idx, double *frac) {
  if (n < 2) {
    *idx = 0;
    *frac = 0.0;
  } else if (*idx > n - 2) {
    *idx = n - 2;
    *frac = 1.0;
  }
}

void shifts(const TAVO_HDR *hdr, const TAVO_REC *r, double lon, double lat, int status,
            double *plon_shift, double *plat_shift) {
  double xgrid_index = (r->lon_max - lon) / r->lon_inc;
  double ygrid_index = (lat - r->lat_min) / r->lat_inc;
  int icol = static_cast<int>(xgrid_index);  // the grids here keep both in range
  int irow = static_cast<int>(ygrid_index);
  if (status == 5 && xgrid_index < 0) icol = -1;
  if (status == 5 && ygrid_index < 0) irow = -1;
  double x_cellfrac = xgrid_index - icol;
  double y_cellfrac = ygrid_index - irow;
  int horz = 0, vert = 0;
  if (status == 1 || status == 2) last_cell(r->ncols, &icol, &x_cellfrac);
  if (status == 1 || status == 3) last_cell(r->nrows, &irow, &y_cellfrac);
  if (status == 2 || status == 4) {
    irow = r->nrows - 1;
    y_cellfrac = 0.0;
  }
  if (status == 3 || status == 4) {
    icol = r->ncols - 1;
    x_cellfrac = 0.0;
  }
  if (status == 5) {
    if (r->ncols < 2 || r->nrows < 2) {
      *plon_shift = *plat_shift = 0.0;
      return;
    }
    horz = icol < 0 ? 1 : icol > r->ncols - 2 ? -1 : 0;
    vert = irow < 0 ? -1 : irow > r->nrows - 2 ? 1 : 0;
    icol = std::min(std::max(icol, 0), r->ncols - 2);
    irow = std::min(std::max(irow, 0), r->nrows - 2);
  }
  *plon_shift = -one_shift(hdr, r, status, icol, irow, horz, vert, x_cellfrac, y_cellfrac, 0);
  *plat_shift = one_shift(hdr, r, status, icol, irow, horz, vert, x_cellfrac, y_cellfrac, 1);
}

// Forward (one pass) or inverse, point by point, with the flags of
// tavo_transform_ex and its outcome of each point.
int transform(const TAVO_HDR *h, double f, int n, TAVO_COORD *c, bool inverse,
              unsigned int flags = 0, unsigned char *outcome = nullptr) {
  if (f <= 0.0) f = 1.0;
  const bool no_fade = (flags & TAVO_TRANSFORM_NO_FADE) != 0;
  int count = 0;
  for (int i = 0; i < n; i++) {
    double lon = c[i][0] * f, lat = c[i][1] * f, lon_next = lon, lat_next = lat;
    int how = TAVO_OUTCOME_OUTSIDE;
    bool write = false;
    for (int it = 0;; it++) {
      int status;
      double lon_at;
      const TAVO_REC *rec = find(h, lon_next, lat_next, &status, &lon_at);
      if (rec == nullptr || (status == 5 && no_fade)) {
        how = it == 0 ? TAVO_OUTCOME_OUTSIDE : TAVO_OUTCOME_NOT_CONVERGED;
        break;
      }
      int found = status == 5 ? TAVO_OUTCOME_FADED : TAVO_OUTCOME_INSIDE;
      double dlon, dlat;
      shifts(h, rec, lon_at, lat_next, status, &dlon, &dlat);
      if (!inverse) {
        lon_next = lon + dlon;
        lat_next = lat + dlat;
        how = found;
        write = true;
        break;
      }
      // Solved when the image is the given point within 2^-50; after 50
      // corrections, within 1e-9 degrees; the point changes only when it
      // was corrected at least once.
      double lon_delta = (lon_next + dlon) - lon, lat_delta = (lat_next + dlat) - lat;
      if (TAVO_ZERO(lon_delta) && TAVO_ZERO(lat_delta)) {
        how = found;
        write = it > 0;
        break;
      }
      if (it == 50) {
        bool solved = std::fabs(lon_delta) <= 1e-9 && std::fabs(lat_delta) <= 1e-9;
        how = solved ? found : TAVO_OUTCOME_NOT_CONVERGED;
        write = solved;
        break;
      }
      lon_next = lon_next - lon_delta;
      lat_next = lat_next - lat_delta;
    }
    if (outcome != nullptr) outcome[i] = static_cast<unsigned char>(how);
    if (write) {
      c[i][0] = lon_next / f;
      c[i][1] = lat_next / f;
      count++;
    }
  }
  return count;
}

}  // namespace rules

TEST(Transform, ShortCutsChangeNoBit) {
  fx::Grid single = fx::simple_grid();  // one grid: lat 50..52, lon -103..-100
  // The same grid (3 rows, 4 columns) with huge values in the row and the
  // column next to the north and west edges, the edges themselves left
  // alone: a point that the search puts on an edge reads the edge only, one
  // put inside reads the huge values too, so a wrong status shows.
  fx::Grid spiked = fx::simple_grid();
  spiked.subs[0] = fx::make_sub("GRID1", "NONE", 180000, 187200, 360000, 370800, 3600, 3600,
                                [](int irow, int icol) {
                                  fx::Node n = fx::default_node(irow, icol);
                                  if ((irow == 1 && icol < 3) || (icol == 2 && irow < 2))
                                    n.lat_shift = n.lon_shift = 1e30f;
                                  return n;
                                });
  fx::Grid nested;  // a parent with a child, in seconds
  nested.subs.push_back(fx::make_sub("P", "NONE", 144000, 158400, 273600, 288000, 3600, 3600));
  nested.subs.push_back(fx::make_sub("C", "P", 147600, 154800, 277200, 284400, 1800, 1800));
  int file = 0;
  for (const fx::Grid *g : {&single, &spiked, &nested}) {
    fx::Handle h(fx::load(fx::put("shortcut" + std::to_string(file++) + ".gsb", fx::to_gsb(*g))));
    ASSERT_TRUE(h);
    const TAVO_REC *r = h->first_parent;
    // Points a few units in the last place either side of every bound,
    // random points over the grid and the band around it, and an odd count.
    std::vector<std::array<double, 2>> pts;
    auto ulps = [](double v, int k) {
      for (; k > 0; k--) v = std::nextafter(v, HUGE_VAL);
      for (; k < 0; k++) v = std::nextafter(v, -HUGE_VAL);
      return v;
    };
    double mid_lon = (r->lon_min + r->lon_max) / 2, mid_lat = (r->lat_min + r->lat_max) / 2;
    for (int k = -40; k <= 40; k++) {
      pts.push_back({ulps(r->lon_min, k), mid_lat});
      pts.push_back({ulps(r->lon_max, k), mid_lat});
      pts.push_back({mid_lon, ulps(r->lat_min, k)});
      pts.push_back({mid_lon, ulps(r->lat_max, k)});
      pts.push_back({ulps(r->lon_min, k), ulps(r->lat_max, -k)});
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lon(r->lon_min - 1.5, r->lon_max + 1.5),
        lat(r->lat_min - 1.5, r->lat_max + 1.5);
    for (int k = 0; k < 2001; k++) pts.push_back({lon(rng), lat(rng)});

    const double to_rad = 3.14159265358979323846 / 180.0;
    for (bool inverse : {false, true}) {
      for (double f : {1.0, 180.0 / 3.14159265358979323846}) {
        std::vector<std::array<double, 2>> got = pts, want = pts;
        if (f != 1.0)
          for (size_t k = 0; k < pts.size(); k++)
            got[k] = want[k] = {pts[k][0] * to_rad, pts[k][1] * to_rad};
        int n = static_cast<int>(pts.size());
        int got_n = inverse
                        ? tavo_inverse(h.get(), f, n, reinterpret_cast<TAVO_COORD *>(got.data()))
                        : tavo_forward(h.get(), f, n, reinterpret_cast<TAVO_COORD *>(got.data()));
        int want_n =
            rules::transform(h.get(), f, n, reinterpret_cast<TAVO_COORD *>(want.data()), inverse);
        EXPECT_EQ(got_n, want_n);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(TAVO_COORD)), 0)
            << (inverse ? "inverse" : "forward") << ", factor " << f;
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The library against the rules, over grids chosen to be awkward.

double ulps(double v, int k) {
  for (; k > 0; k--) v = std::nextafter(v, HUGE_VAL);
  for (; k < 0; k++) v = std::nextafter(v, -HUGE_VAL);
  return v;
}

// A file of one to three top-level grids, each with up to two children and
// now and then a grandchild, stacked, side by side or overlapping, some
// across the zero meridian or the equator, in a random unit and with
// increments that do not round to binary exactly (0.1 and 0.3 degree, one
// minute); now and then a grid of one row or one column, or one whose north
// and west bounds lie 0.4 of a cell off its lattice.  Node values are
// random floats.
fx::Grid awkward_grid(std::mt19937_64 &rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  struct Unit {
    const char *gs_type;
    double per_degree, shift;
  } units[] = {{"SECONDS", 3600, 8}, {"MINUTES", 60, 0.1}, {"DEGREES", 1, 0.002}};
  const Unit &u = units[pick(0, 2)];
  const double incs[] = {0.1, 0.25, 1.0 / 60, 0.5, 0.3};
  std::uniform_real_distribution<float> value(static_cast<float>(-u.shift),
                                              static_cast<float>(u.shift));
  auto random_node = [&](int, int) {
    fx::Node n;
    n.lat_shift = value(rng);
    n.lon_shift = value(rng);
    return n;
  };
  fx::Grid g;
  g.gs_type = u.gs_type;
  // A grid of rows x cols nodes whose south-east node is lattice point
  // (i, j) of increment inc (file units; longitudes positive west).
  auto add = [&](const std::string &name, const std::string &parent, double inc, int i, int j,
                 int rows, int cols, double off) {
    double s = i * inc, e = j * inc;
    double n = s + (rows - 1 + off) * inc, w = e + (cols - 1 + off) * inc;
    g.subs.push_back(fx::make_sub(name, parent, s, n, e, w, inc, inc, random_node));
  };
  const int parents = pick(1, 3);
  int i = pick(-4, 1), j = pick(-4, 1);
  for (int p = 0; p < parents; p++) {
    double inc = incs[pick(0, 4)] * u.per_degree;
    int rows = pick(0, 9) == 0 ? 1 : pick(2, 7), cols = pick(0, 9) == 0 ? 1 : pick(2, 7);
    double off = rows > 1 && cols > 1 && pick(0, 5) == 0 ? 0.4 : 0.0;
    std::string name = "P" + std::to_string(p);
    add(name, "NONE", inc, i, j, rows, cols, off);
    // Children at half or a quarter of the parent's increment, on its grid
    // lines, often sharing one of its edges.
    int kids = rows > 1 && cols > 1 && off == 0.0 ? pick(0, 2) : 0;
    for (int k = 0; k < kids; k++) {
      int ci = pick(0, rows - 2), cj = pick(0, cols - 2);
      int crows = pick(1, rows - 1 - ci), ccols = pick(1, cols - 1 - cj);
      int div = pick(0, 1) ? 2 : 4;
      std::string kid = name + "K" + std::to_string(k);
      add(kid, name, inc / div, (i + ci) * div, (j + cj) * div, crows * div + 1, ccols * div + 1,
          0.0);
      if (pick(0, 3) == 0)  // a grandchild in the child's south-east cell
        add(kid + "G", kid, inc / div / 2, (i + ci) * div * 2, (j + cj) * div * 2, 3, 3, 0.0);
    }
    // The next top-level grid in the lattice of this one: to the north
    // (sharing its north edge), to the west, overlapping it, or apart.
    double next_inc = incs[pick(0, 4)] * u.per_degree;
    double lat_max = (i + rows - 1) * inc, lon_max = (j + cols - 1) * inc;
    switch (pick(0, 3)) {
      case 0:
        i = static_cast<int>(std::lround(lat_max / next_inc));
        break;
      case 1:
        j = static_cast<int>(std::lround(lon_max / next_inc));
        break;
      case 2:
        i = static_cast<int>(std::lround((lat_max - inc) / next_inc));
        break;
      default:
        j = static_cast<int>(std::lround((lon_max / next_inc))) + pick(1, 3);
        break;
    }
  }
  return g;
}

// Points on and around every bound of every record (for a file of many
// records, of every every-th record with sub-grids and every every-th
// without): each bound and each
// widened bound (one increment out) a few units in the last place either
// side and exactly at the tolerance either side, paired with the other
// coordinate inside, on or near the other bounds; every node; zeros of
// both signs; points in and around the file at random; far and not finite
// ones.
std::vector<std::array<double, 2>> awkward_points(const TAVO_HDR *h, std::mt19937_64 &rng,
                                                  int every = 1) {
  std::vector<std::array<double, 2>> pts;
  auto around = [](double b) {
    std::vector<double> v;
    for (int k = -4; k <= 4; k++) v.push_back(ulps(b, k));
    double tol = (std::fabs(b) + 1.0) * TAVO_EPSILON;
    for (double t : {ulps(tol, -1), tol, ulps(tol, 1)}) {
      v.push_back(b + t);
      v.push_back(b - t);
    }
    return v;
  };
  double west = HUGE_VAL, east = -HUGE_VAL, south = HUGE_VAL, north = -HUGE_VAL, cell = 0;
  int seen[2] = {0, 0};  // records without and with sub-grids
  for (int n = 0; n < h->num_recs; n++) {
    const TAVO_REC *r = &h->recs[n];
    if (!r->active) continue;
    west = std::fmin(west, r->lon_min);
    east = std::fmax(east, r->lon_max);
    south = std::fmin(south, r->lat_min);
    north = std::fmax(north, r->lat_max);
    cell = std::fmax(cell, std::fmax(r->lat_inc, r->lon_inc));
    if (seen[r->sub != nullptr]++ % every != 0) continue;
    std::uniform_real_distribution<double> lon(r->lon_min, r->lon_max), lat(r->lat_min, r->lat_max);
    double lons[] = {r->lon_min, r->lon_max, r->lon_min - r->lon_inc, r->lon_max + r->lon_inc};
    double lats[] = {r->lat_min, r->lat_max, r->lat_min - r->lat_inc, r->lat_max + r->lat_inc};
    for (double bl : lons)
      for (double x : around(bl)) {
        pts.push_back({x, lat(rng)});
        for (double bp : lats) pts.push_back({x, ulps(bp, static_cast<int>(rng() % 9) - 4)});
      }
    for (double bp : lats)
      for (double y : around(bp)) {
        pts.push_back({lon(rng), y});
        for (double bl : lons) pts.push_back({ulps(bl, static_cast<int>(rng() % 9) - 4), y});
      }
    for (int irow = 0; irow < r->nrows; irow++)
      for (int icol = 0; icol < r->ncols; icol++)
        pts.push_back({r->lon_max - icol * r->lon_inc, r->lat_min + irow * r->lat_inc});
  }
  std::uniform_real_distribution<double> lon(west - 1.5 * cell, east + 1.5 * cell),
      lat(south - 1.5 * cell, north + 1.5 * cell);
  for (int k = 0; k < 1500; k++) pts.push_back({lon(rng), lat(rng)});
  // The same place 360 degrees east and west.
  for (int k = 0; k < 300; k++) pts.push_back({lon(rng) + (k % 2 ? 360.0 : -360.0), lat(rng)});
  for (double z : {0.0, -0.0}) {
    pts.push_back({z, lat(rng)});
    pts.push_back({lon(rng), z});
    pts.push_back({z, -0.0});
    pts.push_back({-0.0, z});
  }
  const double nan = std::numeric_limits<double>::quiet_NaN(), big = 1e300;
  for (std::array<double, 2> p : {std::array<double, 2>{nan, 0.0},
                                  {0.0, HUGE_VAL},
                                  {big, big},
                                  {-big, 1e-300},
                                  {5e-324, -5e-324}})
    pts.push_back(p);
  return pts;
}

// Every search, every shift and both array functions (in degrees, and in
// radians unless degrees_only) on h agree bit for bit with the rules run on
// ref, a handle of the same file and extent with its values in memory.
void expect_rules(const TAVO_HDR *h, const TAVO_HDR *ref,
                  const std::vector<std::array<double, 2>> &pts, const std::string &what,
                  bool degrees_only = false) {
  int mismatches = 0;
  for (const std::array<double, 2> &p : pts) {
    int got_status = -1, want_status = -1;
    const TAVO_REC *got = tavo_find_rec(h, p[0], p[1], &got_status);
    double at = p[0];
    const TAVO_REC *want = rules::find(ref, p[0], p[1], &want_status, &at);
    long got_n = got ? got - h->recs : -1, want_n = want ? want - ref->recs : -1;
    bool same = got_n == want_n && got_status == want_status &&
                tavo_find_rec(h, p[0], p[1], nullptr) == got;
    if (same && got != nullptr) {
      double got_lon, got_lat, want_lon, want_lat;
      tavo_calculate_shifts(h, got, at, p[1], got_status, &got_lon, &got_lat);
      rules::shifts(ref, want, at, p[1], want_status, &want_lon, &want_lat);
      same = std::memcmp(&got_lon, &want_lon, sizeof got_lon) == 0 &&
             std::memcmp(&got_lat, &want_lat, sizeof got_lat) == 0;
    }
    if (!same && mismatches++ < 5)
      ADD_FAILURE() << what << ": (" << p[0] << ", " << p[1] << ") record " << got_n << " status "
                    << got_status << ", the rules give record " << want_n << " status "
                    << want_status;
  }
  const double to_deg = 180.0 / 3.14159265358979323846;
  for (bool inverse : {false, true}) {
    for (double f : {1.0, to_deg}) {
      if (degrees_only && f != 1.0) continue;
      // The plain entry points; then, in degrees, the extended one with and
      // without the fade, whose outcomes must agree too.
      for (int pass = 0; pass < (f == 1.0 ? 3 : 1); pass++) {
        const unsigned int flags = pass == 2 ? TAVO_TRANSFORM_NO_FADE : 0u;
        std::vector<std::array<double, 2>> got = pts;
        if (f != 1.0)
          for (std::array<double, 2> &p : got) p = {p[0] / f, p[1] / f};
        std::vector<std::array<double, 2>> want = got;
        int n = static_cast<int>(got.size());
        std::vector<unsigned char> got_how(pts.size(), 255), want_how(pts.size(), 255);
        TAVO_COORD *cg = reinterpret_cast<TAVO_COORD *>(got.data());
        int got_n = pass > 0
                        ? tavo_transform_ex(h, f, n, cg, inverse ? 0 : 1, flags, got_how.data())
                    : inverse ? tavo_inverse(h, f, n, cg)
                              : tavo_forward(h, f, n, cg);
        TAVO_COORD *cw = reinterpret_cast<TAVO_COORD *>(want.data());
        int want_n = rules::transform(ref, f, n, cw, inverse, flags, want_how.data());
        EXPECT_EQ(got_n, want_n) << what << " pass " << pass;
        for (int k = 0; k < n; k++)
          if ((std::memcmp(got[k].data(), want[k].data(), sizeof got[k]) != 0 ||
               (pass > 0 && got_how[k] != want_how[k])) &&
              mismatches++ < 5)
            ADD_FAILURE() << what << (inverse ? " inverse" : " forward") << ", factor " << f
                          << ", pass " << pass << ": point " << k << " (" << pts[k][0] << ", "
                          << pts[k][1] << ") outcome " << int(got_how[k]) << ", the rules give "
                          << int(want_how[k]);
      }
    }
  }
}

TEST(Transform, EveryHandleFollowsTheRulesBitForBit) {
  std::mt19937_64 rng(2024);
  for (int file = 0; file < 12; file++) {
    fx::Grid g = awkward_grid(rng);
    std::string name = "awkward" + std::to_string(file);
    std::string little = fx::put(name + ".gsb", fx::to_gsb(g));
    std::string big = fx::put(name + "_be.gsb", fx::to_gsb(g, true));
    fx::Handle mem(fx::load(little));
    ASSERT_TRUE(mem) << name;
    fx::Handle file_le(fx::load(little, false, false)), mem_be(fx::load(big)),
        file_be(fx::load(big, false, false)), file_one(fx::load(big, false, false));
    ASSERT_TRUE(file_le && mem_be && file_be && file_one) << name;
    // A cache of a single block: a file whose values span more than one
    // replaces it read after read.
    tavo_cache_delete(file_one->cache);
    file_one->cache = nullptr;
    ASSERT_EQ(tavo_cache_create(file_one.get(), TAVO_CACHE_BLOCK), 0);
    std::vector<std::array<double, 2>> pts = awkward_points(mem.get(), rng);
    expect_rules(mem.get(), mem.get(), pts, name + " in memory");
    expect_rules(file_le.get(), mem.get(), pts, name + " on demand", true);
    expect_rules(mem_be.get(), mem.get(), pts, name + " big-endian");
    expect_rules(file_be.get(), mem.get(), pts, name + " big-endian on demand", true);
    expect_rules(file_one.get(), mem.get(), pts, name + " big-endian, one-block cache", true);

    // Clipped to a window over part of the first grid, which then loses
    // cells (or, when it has children, may be dropped and re-linked).
    const TAVO_REC *r = mem->first_parent;
    std::uniform_real_distribution<double> lon(r->lon_min, r->lon_max), lat(r->lat_min, r->lat_max);
    double x0 = lon(rng), x1 = lon(rng), y0 = lat(rng), y1 = lat(rng);
    TAVO_EXTENT window = {std::fmin(x0, x1), std::fmin(y0, y1), std::fmax(x0, x1) + r->lon_inc,
                          std::fmax(y0, y1) + r->lat_inc};
    int rc = 0;
    fx::Handle cut(tavo_load_file(little.c_str(), 1, 1, &window, &rc));
    if (rc != 0) continue;  // the window held no node of any grid
    fx::Handle cut_file(tavo_load_file(little.c_str(), 0, 0, &window, &rc));
    ASSERT_TRUE(cut && cut_file && rc == 0) << name;
    std::vector<std::array<double, 2>> cut_pts = awkward_points(cut.get(), rng);
    expect_rules(cut.get(), cut.get(), cut_pts, name + " clipped");
    expect_rules(cut_file.get(), cut.get(), cut_pts, name + " clipped, on demand", true);
  }
}

// Grids far from the usual degrees: bounds in the millions, where the
// tolerance is several units in the last place, and a grid a few times
// 2^-50 degrees across, where the tolerance is larger than a cell.
TEST(Transform, TinyAndHugeGridsFollowTheRules) {
  std::mt19937_64 rng(99);
  struct Case {
    const char *name;
    double s, e, inc;
    int rows, cols;
  } cases[] = {
      {"huge", 1.5e6, -2.5e6, 0.5, 4, 5},
      {"far_east", -10.0, 3.0e7, 0.25, 3, 3},
      {"tiny", 0.0, 0.0, 1e-15, 4, 4},
      {"small", 1e-9, -2e-9, 1e-10, 5, 3},
  };
  for (const Case &c : cases) {
    fx::Grid g;
    g.gs_type = "DEGREES";
    std::uniform_real_distribution<float> value(-0.002f, 0.002f);
    g.subs.push_back(fx::make_sub("G", "NONE", c.s, c.s + (c.rows - 1) * c.inc, c.e,
                                  c.e + (c.cols - 1) * c.inc, c.inc, c.inc, [&](int, int) {
                                    fx::Node n;
                                    n.lat_shift = value(rng);
                                    n.lon_shift = value(rng);
                                    return n;
                                  }));
    std::string path = fx::put(std::string(c.name) + ".gsb", fx::to_gsb(g));
    fx::Handle mem(fx::load(path)), file(fx::load(path, false, false));
    ASSERT_TRUE(mem && file) << c.name;
    ASSERT_EQ(mem->first_parent->nrows, c.rows) << c.name;
    std::vector<std::array<double, 2>> pts = awkward_points(mem.get(), rng);
    expect_rules(mem.get(), mem.get(), pts, c.name);
    expect_rules(file.get(), mem.get(), pts, std::string(c.name) + " on demand", true);
  }
}

// Files of many grids, where the search takes its index and the
// transformations take their grouped search and the kernel's per-grid
// lanes, against the rules on every point, in arrays in random order:
//   tiles    64 top-level grids edge to edge in seconds, each 3 x 3 nodes
//            of a tenth of a degree with 8 children of one cell tiling it
//            (each parent followed by its children), and one grid across
//            four of them in the middle of the chain;
//   nested   12 parents of one degree with 48 children of one cell each
//            (1/8 by 1/6 degree, so that the children's shared edges are
//            rounded twice and lie a unit in the last place apart), every
//            child stored before the parents, and nine grandchildren in
//            the middle of one child.
TEST(Transform, ManyGridsAndNestedGridsFollowTheRulesBitForBit) {
  std::mt19937_64 rng(4096);
  std::uniform_real_distribution<float> value(-0.002f, 0.002f);
  auto random_node = [&](int, int) {
    fx::Node n;
    n.lat_shift = value(rng);
    n.lon_shift = value(rng);
    return n;
  };
  fx::Grid tiles;
  tiles.gs_type = "SECONDS";
  for (int k = 0; k < 64; k++) {
    const double s = 180000 + 720.0 * (k / 8), e = 360000 + 720.0 * (k % 8);
    const std::string name = "T" + std::to_string(k);
    tiles.subs.push_back(fx::make_sub(name, "NONE", s, s + 720, e, e + 720, 360, 360, random_node));
    for (int c = 0; c < 8; c++) {
      const double cs = s + 360.0 * (c / 4), ce = e + 180.0 * (c % 4);
      tiles.subs.push_back(fx::make_sub(name + "K" + std::to_string(c), name, cs, cs + 360, ce,
                                        ce + 180, 360, 180, random_node));
    }
    if (k == 27)
      tiles.subs.push_back(fx::make_sub("ACROSS", "NONE", 180000 + 720.0 * 3 + 360,
                                        180000 + 720.0 * 5 + 360, 360000 + 720.0 * 3 + 360,
                                        360000 + 720.0 * 5 + 360, 360, 360, random_node));
  }
  fx::Grid nested;
  nested.gs_type = "DEGREES";
  // A sub-file over lat [s, n], lon [w, e] (degrees, east positive): one cell.
  auto cell = [&](const std::string &name, const std::string &parent, double s, double n, double w,
                  double e) {
    nested.subs.push_back(fx::make_sub(name, parent, s, n, -e, -w, n - s, e - w, random_node));
  };
  for (int p = 0; p < 12; p++)
    for (int c = 0; c < 48; c++) {
      const double s = 40 + p / 4 + (c / 8) * (1.0 / 6), w = 5 + p % 4 + (c % 8) * 0.125;
      cell("C" + std::to_string(p * 48 + c), "P" + std::to_string(p), s, s + 1.0 / 6, w, w + 0.125);
    }
  for (int p = 0; p < 12; p++)
    cell("P" + std::to_string(p), "NONE", 40 + p / 4, 41 + p / 4, 5 + p % 4, 6 + p % 4);
  // In child C100 (lat 40 to 40 1/6, lon 7.5 to 7.625), the middle nine of
  // its 5 x 5 parts, whose outer edges lie inside the child.
  for (int g = 0; g < 9; g++) {
    const double s = 40 + (1 + g / 3) * (1.0 / 30), w = 7.5 + (1 + g % 3) * 0.025;
    cell("G" + std::to_string(g), "C100", s, s + 1.0 / 30, w, w + 0.025);
  }
  int file = 0;
  for (const fx::Grid *g : {&tiles, &nested}) {
    const std::string name = file == 0 ? "tiles" : "nested";
    const std::string path = fx::put("many" + std::to_string(file++) + ".gsb", fx::to_gsb(*g));
    fx::Handle mem(fx::load(path)), on_demand(fx::load(path, false, false));
    ASSERT_TRUE(mem && on_demand) << name;
    ASSERT_NE(tavo_index_of(mem.get(), nullptr), nullptr) << name;
    std::vector<std::array<double, 2>> pts = awkward_points(mem.get(), rng, 24);
    std::shuffle(pts.begin(), pts.end(), rng);
    expect_rules(mem.get(), mem.get(), pts, name);
    expect_rules(on_demand.get(), mem.get(), pts, name + " on demand", true);
  }
}

// A parent with a few children, and grandchildren, as a national grid
// nests finer grids over its regions: the search answers most points from
// the map of each grid's children, and the inverse iterates the points
// whose estimates stay clear of the children as over a lone grid.
// Children apart, sharing an edge, overlapping, on the parent's edges and
// corners; grandchildren sharing an edge, on their parent's north edge and
// across a child's east edge; a second top-level grid beside the first,
// whose near band reaches into it.  Two fields of values: small ones at
// random, and a smooth one whose shifts (up to 0.06 degrees) carry the
// inverse's estimates across the map's buckets and into the children from
// points just outside them.  Against the rules on every node, around every
// bound, around each child's edges at up to twice the largest shift, and
// at random.
TEST(Transform, AParentWithAFewChildrenFollowsTheRulesBitForBit) {
  std::mt19937_64 rng(4711);
  std::uniform_real_distribution<float> value(-0.002f, 0.002f);
  for (bool smooth : {false, true}) {
    fx::Grid g;
    g.gs_type = "DEGREES";
    // lat [s, n], lon [w, e] (degrees, east positive), cells of inc.
    auto add = [&](const std::string &name, const std::string &parent, double s, double n, double w,
                   double e, double inc) {
      g.subs.push_back(fx::make_sub(name, parent, s, n, -e, -w, inc, inc, [&](int irow, int icol) {
        fx::Node node;
        const double lat = s + irow * inc, lon = e - icol * inc;
        node.lat_shift = smooth ? static_cast<float>(0.04 * std::cos(lon + 2 * lat)) : value(rng);
        node.lon_shift = smooth ? static_cast<float>(-0.05 * std::sin(2 * lon - lat)) : value(rng);
        return node;
      }));
    };
    add("P", "NONE", 40, 44, 0, 6, 0.1);
    add("Q", "NONE", 40, 44, 6.1, 8, 0.25);
    add("K1", "P", 40.5, 41.5, 0.5, 2, 0.025);
    add("K2", "P", 40.5, 41.5, 2, 3, 0.025);
    add("K3", "P", 42, 43.5, 1, 2.5, 0.025);
    add("K4", "P", 43, 44, 5, 6, 0.025);
    add("K5", "P", 41, 42, 1.5, 2.5, 0.025);
    add("K6", "P", 40, 40.3, 0, 0.4, 0.025);
    add("G1", "K3", 42.5, 43, 1.5, 2, 0.01);
    add("G2", "K3", 42.5, 43, 2, 2.3, 0.01);
    add("G3", "K3", 43, 43.5, 1.2, 1.4, 0.01);
    add("G4", "K1", 41, 41.2, 1.9, 2.1, 0.01);
    const std::string what =
        smooth ? "a parent with a few children, smooth shifts" : "a parent with a few children";
    const std::string path = fx::put("few_children.gsb", fx::to_gsb(g));
    fx::Handle mem(fx::load(path)), on_demand(fx::load(path, false, false));
    ASSERT_TRUE(mem && on_demand);
    std::vector<std::array<double, 2>> pts = awkward_points(mem.get(), rng);
    const double most = smooth ? 0.06 : 0.002;
    std::uniform_real_distribution<double> off(-2 * most, 2 * most), unit(0, 1);
    for (int i = 0; i < mem->num_recs; i++) {
      const TAVO_REC *r = &mem->recs[i];
      if (r->sub != nullptr) {
        EXPECT_NE(tavo_map_of(mem.get(), r), nullptr) << "no map under " << r->record_name;
      }
      if (r->parent == nullptr) continue;
      for (int k = 0; k < 400; k++) {
        const double along = unit(rng), lon = r->lon_min + along * (r->lon_max - r->lon_min),
                     lat = r->lat_min + along * (r->lat_max - r->lat_min);
        pts.push_back({(k % 2 ? r->lon_min : r->lon_max) + off(rng), lat});
        pts.push_back({lon, (k % 2 ? r->lat_min : r->lat_max) + off(rng)});
      }
    }
    std::uniform_real_distribution<double> lon(-0.2, 6.2), lat(39.8, 44.2);
    for (int k = 0; k < 20000; k++) pts.push_back({lon(rng), lat(rng)});
    std::shuffle(pts.begin(), pts.end(), rng);
    expect_rules(mem.get(), mem.get(), pts, what);
    expect_rules(on_demand.get(), mem.get(), pts, what + ", on demand", true);
  }
}

// Real values through the many-grid paths: each agency grid's nodes cut into
// 4 x 3 tiles edge to edge (neighbours share their edge nodes), with a child
// of half a tile's cells in one of them, against the rules on every node,
// around every bound and at random, in random order.
TEST(Transform, RealGridsCutIntoTilesFollowTheRulesBitForBit) {
  std::mt19937_64 rng(77);
  for (const char *name : {"ntf_r93.gsb", "BETA2007.gsb"}) {
    std::string path = fx::real_grid(name);
    if (path.empty()) GTEST_SKIP() << name << " is not installed";
    fx::Handle whole(fx::load(path, false, true));
    ASSERT_TRUE(whole) << name;
    const TAVO_REC *r = whole->first_parent;
    ASSERT_TRUE(r->ncols >= 9 && r->nrows >= 7) << name;
    // The tiles in the file's seconds, longitudes positive west.
    fx::Grid tiles;
    tiles.gs_type = "SECONDS";
    const double s0 = r->lat_min * 3600, e0 = -r->lon_max * 3600;
    const double lat_inc = r->lat_inc * 3600, lon_inc = r->lon_inc * 3600;
    auto cut = [](int count, int parts, int k) { return (count - 1) * k / parts; };
    for (int ty = 0; ty < 3; ty++)
      for (int tx = 0; tx < 4; tx++) {
        const int ra = cut(r->nrows, 3, ty), rb = cut(r->nrows, 3, ty + 1);
        const int ca = cut(r->ncols, 4, tx), cb = cut(r->ncols, 4, tx + 1);
        auto node = [&](int dr, int dc) {
          return [=](int irow, int icol) {
            const TAVO_SHIFT &v =
                r->shifts[static_cast<size_t>(ra + dr + irow) * r->ncols + (ca + dc + icol)];
            fx::Node n;
            n.lon_shift = v[0];
            n.lat_shift = v[1];
            return n;
          };
        };
        const std::string tile = "T" + std::to_string(ty * 4 + tx);
        tiles.subs.push_back(fx::make_sub(tile, "NONE", s0 + ra * lat_inc, s0 + rb * lat_inc,
                                          e0 + ca * lon_inc, e0 + cb * lon_inc, lat_inc, lon_inc,
                                          node(0, 0)));
        if (ty == 1 && tx == 1) {  // the child: the tile's south-east half, nodes of its own
          const int rows = (rb - ra) / 2, cols = (cb - ca) / 2;
          fx::SubFile child = fx::make_sub(
              tile + "C", tile, s0 + ra * lat_inc, s0 + (ra + rows) * lat_inc, e0 + ca * lon_inc,
              e0 + (ca + cols) * lon_inc, lat_inc, lon_inc, node(0, 0));
          for (fx::Node &n : child.nodes) n.lat_shift += 0.5f;
          tiles.subs.push_back(child);
        }
      }
    const std::string cut_path = fx::put(std::string("tiles_") + name, fx::to_gsb(tiles));
    fx::Handle mem(fx::load(cut_path)), on_demand(fx::load(cut_path, false, false));
    ASSERT_TRUE(mem && on_demand) << name;
    ASSERT_NE(tavo_index_of(mem.get(), nullptr), nullptr) << name;
    std::vector<std::array<double, 2>> pts = awkward_points(mem.get(), rng);
    std::shuffle(pts.begin(), pts.end(), rng);
    expect_rules(mem.get(), mem.get(), pts, name);
    expect_rules(on_demand.get(), mem.get(), pts, std::string(name) + " on demand", true);
  }
}
