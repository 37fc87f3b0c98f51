// Forward and inverse transformation of coordinate arrays: arguments,
// units, the points left alone, the inverse's outcomes and write-back rule.

#include <gtest/gtest.h>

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
// shifts are 0.  A second grid far away has zero shifts, a third huge ones.
fx::Grid inverse_grid() {
  fx::Grid g;
  g.gs_type = "DEGREES";
  const float cycle[3] = {-0.5f, -0.5f, 1.5f};  // stored positive west
  g.subs.push_back(fx::make_sub("CYCLE", "NONE", 0, 1, -2, 0, 1, 1, [&](int, int icol) {
    fx::Node n;
    n.lon_shift = cycle[icol];
    return n;
  }));
  g.subs.push_back(
      fx::make_sub("ZERO", "NONE", 10, 12, -12, -10, 1, 1, [](int, int) { return fx::Node(); }));
  g.subs.push_back(fx::make_sub("HUGE", "NONE", 20, 22, -22, -20, 1, 1, [](int, int) {
    fx::Node n;
    n.lat_shift = 5.0f;  // five degrees north: the first estimate leaves every grid
    return n;
  }));
  return g;
}

TEST(Transform, InverseOutcomes) {
  fx::Handle h(fx::load(fx::put("inverse.gsb", fx::to_gsb(inverse_grid()))));
  ASSERT_TRUE(h);
  struct Case {
    TAVO_COORD given, expect;
    bool counted;
    const char *how;
  } cases[] = {
      {{50, 50}, {50, 50}, false, "no record for the given point"},
      {{11, 11}, {11, 11}, false, "zero shift: converged at once"},
      {{21, 21.5}, {21, 16.5}, true, "the estimate left the grids after one correction"},
      {{1, 0.5}, {1.5, 0.5}, true, "no convergence: the estimate after the 50th correction"},
  };
  for (const Case &c : cases) {
    TAVO_COORD p = {c.given[0], c.given[1]};
    EXPECT_EQ(tavo_inverse(h.get(), 1.0, 1, &p), c.counted ? 1 : 0) << c.how;
    EXPECT_EQ(p[0], c.expect[0]) << c.how;
    EXPECT_EQ(p[1], c.expect[1]) << c.how;
  }
  // The forward counts the zero-shift point that the inverse does not.
  TAVO_COORD z = {11, 11};
  EXPECT_EQ(tavo_forward(h.get(), 1.0, 1, &z), 1);
  EXPECT_EQ(z[0], 11.0);
  EXPECT_EQ(z[1], 11.0);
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

// The transformation written point by point from the search and the
// interpolation, the way its definition reads; the library's loops take
// short cuts (a box known to lie inside a grid, several inverse points side
// by side) that must not change a bit.
int reference(const TAVO_HDR *h, double f, int n, TAVO_COORD *c, bool inverse) {
  int count = 0;
  for (int i = 0; i < n; i++) {
    double lon = c[i][0] * f, lat = c[i][1] * f, lon_next = lon, lat_next = lat;
    int it = 0, status;
    for (; it < (inverse ? 50 : 1); it++) {
      const TAVO_REC *rec = tavo_find_rec(h, lon_next, lat_next, &status);
      if (rec == nullptr) break;
      double dlon, dlat;
      tavo_calculate_shifts(h, rec, lon_next, lat_next, status, &dlon, &dlat);
      if (!inverse) {
        lon_next = lon + dlon;
        lat_next = lat + dlat;
        continue;
      }
      double lon_delta = (lon_next + dlon) - lon, lat_delta = (lat_next + dlat) - lat;
      if (TAVO_ZERO(lon_delta) && TAVO_ZERO(lat_delta)) break;
      lon_next = lon_next - lon_delta;
      lat_next = lat_next - lat_delta;
    }
    if (it > 0) {
      c[i][0] = lon_next / f;
      c[i][1] = lat_next / f;
      count++;
    }
  }
  return count;
}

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
        int want_n = reference(h.get(), f, n, reinterpret_cast<TAVO_COORD *>(want.data()), inverse);
        EXPECT_EQ(got_n, want_n);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(TAVO_COORD)), 0)
            << (inverse ? "inverse" : "forward") << ", factor " << f;
      }
    }
  }
}

}  // namespace
