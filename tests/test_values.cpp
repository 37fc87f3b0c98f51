// tavo_values: the shift and the accuracies at a point, the governing
// sub-grid, its status and the outcome, against a hand computation and
// against the forward transformation.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

constexpr double RAD = 3.14159265358979323846 / 180.0;

// One cell in seconds over 0..1 E, 0..1 N.  Corners (shift lat, shift lon
// positive west, accuracy lat, accuracy lon), in seconds:
//   north-west (-16 lon)  5  2.5 2.25     north-east (-12 lon) 3 1.5 1.25
//   south-west ( -8 lon)  2  1   0.75     south-east ( -4 lon) 1 0.5 0.25
// A sphere of radius 6371000 m as the source ellipsoid.
fx::Grid one_cell() {
  fx::Grid g;
  g.major_f = g.minor_f = 6371000.0;
  fx::SubFile s = fx::make_sub("CELL", "NONE", 0, 3600, -3600, 0, 3600, 3600);
  // File order: south row east to west, then the north row.
  s.nodes = {{1.0f, -4.0f, 0.5f, 0.25f},
             {2.0f, -8.0f, 1.0f, 0.75f},
             {3.0f, -12.0f, 1.5f, 1.25f},
             {5.0f, -16.0f, 2.5f, 2.25f}};
  g.subs = {s};
  return g;
}

TAVO_VALUES values_at(const TAVO_HDR *h, double lon, double lat) {
  TAVO_COORD c[1] = {{lon, lat}};
  TAVO_VALUES v;
  std::memset(&v, 0xAB, sizeof v);
  tavo_values(h, 1.0, 1, c, &v);
  return v;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every numeric field of two results, bit for bit (NaN included).
void expect_same_values(const TAVO_VALUES &a, const TAVO_VALUES &b, const std::string &what) {
  EXPECT_EQ(a.rec, b.rec) << what;
  EXPECT_EQ(a.status, b.status) << what;
  EXPECT_EQ(a.outcome, b.outcome) << what;
  EXPECT_EQ(a.has_accuracy, b.has_accuracy) << what;
  const double fa[] = {a.dlon,  a.dlat,         a.lon_shift,    a.lat_shift,     a.east,
                       a.north, a.lon_accuracy, a.lat_accuracy, a.east_accuracy, a.north_accuracy};
  const double fb[] = {b.dlon,  b.dlat,         b.lon_shift,    b.lat_shift,     b.east,
                       b.north, b.lon_accuracy, b.lat_accuracy, b.east_accuracy, b.north_accuracy};
  for (size_t k = 0; k < sizeof fa / sizeof fa[0]; k++)
    EXPECT_TRUE(same_bits(fa[k], fb[k]))
        << what << ": field " << k << ": " << fa[k] << " vs " << fb[k];
}

// The bilinear values worked by hand: inside the cell, on its north edge,
// in the band a quarter cell east of it (0.75 of the east edge's values),
// and outside.
TEST(Values, HandComputedOnOneCell) {
  fx::Handle h(fx::load(fx::put("cell.gsb", fx::to_gsb(one_cell()))));
  ASSERT_TRUE(h);
  const struct {
    double lon, lat;
    int status, outcome;
    double lon_s, lat_s, lon_a, lat_a;  // seconds, longitude positive east
  } cases[] = {
      // x = 0.25 of the way west, y = 0.5 north:
      // lat 1 + 1 x + 2 y + 1 xy = 2.375, lon 4 + 4 x + 8 y = 9,
      // lat acc 0.5 + 0.5 x + 1 y + 0.5 xy = 1.1875, lon acc 0.9375.
      {0.75, 0.5, TAVO_STATUS_INSIDE, TAVO_OUTCOME_INSIDE, 9.0, 2.375, 0.9375, 1.1875},
      // The north row alone: lat 3 + 2 x, lon 12 + 4 x, acc 1.5 + x, 1.25 + x.
      {0.75, 1.0, TAVO_STATUS_NORTH_EDGE, TAVO_OUTCOME_INSIDE, 13.0, 3.5, 1.5, 1.75},
      // In the band the shift fades, the accuracies do not: they are those
      // of the nearest point of the grid, interpolated with its status there.
      // A quarter cell east: the east edge at mid-height, lat 2, lon 8,
      // faded to 0.75; acc 1 and 0.75 as on the edge.
      {1.25, 0.5, TAVO_STATUS_NEAR, TAVO_OUTCOME_FADED, 6.0, 1.5, 0.75, 1.0},
      // A quarter cell north: the north edge at x = 0.5, lat 4, lon 14
      // faded to 0.75; acc 2 and 1.75 from the north row.
      {0.5, 1.25, TAVO_STATUS_NEAR, TAVO_OUTCOME_FADED, 10.5, 3.0, 1.75, 2.0},
      // A quarter cell west: the west edge at mid-height, lat 3.5, lon 12
      // faded to 0.75; acc 1.75 and 1.5 from the west column.
      {-0.25, 0.5, TAVO_STATUS_NEAR, TAVO_OUTCOME_FADED, 9.0, 2.625, 1.5, 1.75},
      // Half a cell off both edges of the north-west corner: its node, lat 5,
      // lon 16, faded to 0.25; acc 2.5 and 2.25.
      {-0.5, 1.5, TAVO_STATUS_NEAR, TAVO_OUTCOME_FADED, 4.0, 1.25, 2.25, 2.5},
      // Likewise off the south-east corner: its node, acc 0.5 and 0.25.
      {1.5, -0.5, TAVO_STATUS_NEAR, TAVO_OUTCOME_FADED, 1.0, 0.25, 0.25, 0.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.lon) + " " + std::to_string(c.lat));
    TAVO_VALUES v = values_at(h.get(), c.lon, c.lat);
    ASSERT_EQ(v.rec, &h->recs[0]);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.outcome, c.outcome);
    EXPECT_EQ(v.has_accuracy, TAVO_TRUE);
    EXPECT_NEAR(v.lon_shift, c.lon_s, 1e-9);
    EXPECT_NEAR(v.lat_shift, c.lat_s, 1e-9);
    EXPECT_NEAR(v.lon_accuracy, c.lon_a, 1e-12);
    EXPECT_NEAR(v.lat_accuracy, c.lat_a, 1e-12);
    // On a sphere both radii of curvature are its radius.
    const double r = 6371000.0;
    EXPECT_NEAR(v.east, c.lon_s / 3600.0 * RAD * r * std::cos(c.lat * RAD), 1e-6);
    EXPECT_NEAR(v.north, c.lat_s / 3600.0 * RAD * r, 1e-6);
    EXPECT_NEAR(v.east_accuracy, c.lon_a / 3600.0 * RAD * r * std::cos(c.lat * RAD), 1e-9);
    EXPECT_NEAR(v.north_accuracy, c.lat_a / 3600.0 * RAD * r, 1e-9);
  }
  // Outside: nothing, and NaN rather than zeros.
  TAVO_VALUES out = values_at(h.get(), 3.0, 0.5);
  EXPECT_EQ(out.rec, nullptr);
  EXPECT_EQ(out.status, TAVO_STATUS_NOT_FOUND);
  EXPECT_EQ(out.outcome, TAVO_OUTCOME_OUTSIDE);
  EXPECT_EQ(out.has_accuracy, TAVO_FALSE);
  for (double f : {out.dlon, out.dlat, out.lon_shift, out.lat_shift, out.east, out.north,
                   out.lon_accuracy, out.lat_accuracy, out.east_accuracy, out.north_accuracy})
    EXPECT_TRUE(std::isnan(f));
  TAVO_VALUES nan = values_at(h.get(), std::nan(""), 0.5);
  EXPECT_EQ(nan.outcome, TAVO_OUTCOME_OUTSIDE);
  EXPECT_TRUE(std::isnan(nan.dlon));
}

// Metres on the file's ellipsoid, or on GRS80's when the handle did not
// keep the header (or the header makes no ellipsoid).  On the equator the
// radius along the parallel is the semi-major axis a, along the meridian
// b^2 / a.
TEST(Values, MetresOnTheSourceEllipsoid) {
  fx::Grid bessel = one_cell();
  bessel.major_f = 6377397.155;
  bessel.minor_f = 6356078.962818189;
  fx::Grid nonsense = one_cell();
  nonsense.major_f = 1.0;
  const std::string bes = fx::put("bessel.gsb", fx::to_gsb(bessel));
  const struct {
    const char *what;
    std::string path;
    bool keep;
    double a, b;
  } cases[] = {
      {"the file's", bes, true, 6377397.155, 6356078.962818189},
      {"not kept: GRS80", bes, false, 6378137.0, 6356752.314140356},
      {"no ellipsoid: GRS80", fx::put("nonsense.gsb", fx::to_gsb(nonsense)), true, 6378137.0,
       6356752.314140356},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fx::Handle h(fx::load(c.path, c.keep, true));
    ASSERT_TRUE(h);
    TAVO_VALUES v = values_at(h.get(), 0.75, 0.0);  // the south edge, inside
    ASSERT_EQ(v.outcome, TAVO_OUTCOME_INSIDE);
    EXPECT_NEAR(v.east, v.dlon * RAD * c.a, 1e-7);
    EXPECT_NEAR(v.north, v.dlat * RAD * c.b * c.b / c.a, 1e-7);
  }
}

// The accuracies come from memory (kept with keep_orig) or from the file
// read on demand, in either byte order, with the same bits; where the
// handle has none, the flag says so and the fields are NaN.
TEST(Values, AccuraciesFromMemoryOrFileOrNone) {
  const std::string little = fx::put("acc_le.gsb", fx::to_gsb(one_cell()));
  const std::string big = fx::put("acc_be.gsb", fx::to_gsb(one_cell(), true));
  const std::string text = fx::put("acc.gsa", fx::to_gsa(one_cell()));
  fx::Handle ref(fx::load(little));
  ASSERT_TRUE(ref);
  const double pts[][2] = {{0.75, 0.5}, {0.1, 0.9}, {1.0, 1.0}, {-0.5, 0.25}, {0.5, -0.75}};
  for (const std::string &p : {little, big}) {
    for (bool keep : {true, false}) {
      fx::Handle on_demand(fx::load(p, keep, false));
      ASSERT_TRUE(on_demand);
      for (const auto &pt : pts) {
        TAVO_VALUES want = values_at(ref.get(), pt[0], pt[1]);
        TAVO_VALUES got = values_at(on_demand.get(), pt[0], pt[1]);
        want.rec = got.rec;  // another handle's record
        if (!keep) {         // metres on GRS80, the header not kept
          want.east = got.east;
          want.north = got.north;
          want.east_accuracy = got.east_accuracy;
          want.north_accuracy = got.north_accuracy;
        }
        expect_same_values(got, want, p + (keep ? " kept" : ""));
      }
    }
  }
  fx::Handle text_ref(fx::load(text));
  ASSERT_TRUE(text_ref);
  TAVO_VALUES t = values_at(text_ref.get(), 0.75, 0.5);
  EXPECT_EQ(t.has_accuracy, TAVO_TRUE);
  EXPECT_NEAR(t.lat_accuracy, 1.1875, 1e-12);

  // No accuracies: values in memory without keep_orig, and a text file
  // loaded without its values (whose shifts are zero, as documented).
  fx::Handle not_kept(fx::load(little, false, true));
  fx::Handle text_no_values(fx::load(text, false, false));
  for (const TAVO_HDR *h : {not_kept.get(), text_no_values.get()}) {
    TAVO_VALUES v = values_at(h, 0.75, 0.5);
    EXPECT_EQ(v.outcome, TAVO_OUTCOME_INSIDE);
    EXPECT_EQ(v.has_accuracy, TAVO_FALSE);
    EXPECT_TRUE(std::isnan(v.lon_accuracy) && std::isnan(v.lat_accuracy) &&
                std::isnan(v.east_accuracy) && std::isnan(v.north_accuracy));
    EXPECT_FALSE(std::isnan(v.lon_shift));
  }
  EXPECT_NEAR(values_at(not_kept.get(), 0.75, 0.5).lat_shift, 2.375, 1e-9);
  EXPECT_EQ(values_at(text_no_values.get(), 0.75, 0.5).lat_shift, 0.0);
}

TEST(Values, BadArgumentsLeaveTheArray) {
  fx::Handle h(fx::load(fx::put("args.gsb", fx::to_gsb(one_cell()))));
  ASSERT_TRUE(h);
  TAVO_COORD c[1] = {{0.75, 0.5}};
  TAVO_VALUES v;
  std::memset(&v, 0x5A, sizeof v);
  TAVO_VALUES orig = v;
  EXPECT_EQ(tavo_values(nullptr, 1.0, 1, c, &v), 0);
  EXPECT_EQ(tavo_values(h.get(), 1.0, 1, nullptr, &v), 0);
  EXPECT_EQ(tavo_values(h.get(), 1.0, 1, c, nullptr), 0);
  EXPECT_EQ(tavo_values(h.get(), 1.0, 0, c, &v), 0);
  EXPECT_EQ(tavo_values(h.get(), 1.0, -2, c, &v), 0);
  EXPECT_EQ(std::memcmp(&v, &orig, sizeof v), 0);
  // Radians give the values of the same place.
  const TAVO_COORD rad = {0.75 * RAD, 0.5 * RAD};
  EXPECT_EQ(tavo_values(h.get(), 1.0 / RAD, 1, &rad, &v), 1);
  EXPECT_NEAR(v.lat_shift, 2.375, 1e-9);
  EXPECT_NEAR(v.lat_accuracy, 1.1875, 1e-9);
}

// On every agency grid the values agree with the forward bit for bit: the
// moved point minus the point is the shift in degrees, and the point plus
// the shift is the moved point; the record, status and outcome are the
// search's and the forward's.  The accuracies read on demand are those
// held in memory.  Points inside each sub-grid, on the outer edges and in
// the band outside.
TEST(Values, AgreeWithTheForwardOnAgencyGrids) {
  int tried = 0;
  for (const char *name : fx::AGENCY_GRIDS) {
    const std::string path = fx::real_grid(name);
    if (path.empty()) continue;
    ++tried;
    SCOPED_TRACE(name);
    fx::Handle h(fx::load(path));
    fx::Handle od(fx::load(path, true, false));
    ASSERT_TRUE(h && od);
    std::mt19937_64 rng(7);
    std::vector<std::array<double, 2>> pts;
    for (int i = 0; i < h->num_recs; i++) {
      const TAVO_REC &r = h->recs[i];
      std::uniform_real_distribution<double> lon(r.lon_min - r.lon_inc, r.lon_max + r.lon_inc);
      std::uniform_real_distribution<double> lat(r.lat_min - r.lat_inc, r.lat_max + r.lat_inc);
      for (int k = 0; k < 300; k++) pts.push_back({lon(rng), lat(rng)});
      for (int k = 0; k <= 20; k++) {
        const double x = r.lon_min + (r.lon_max - r.lon_min) * k / 20;
        pts.push_back({x, r.lat_max});
        pts.push_back({r.lon_min, r.lat_min + (r.lat_max - r.lat_min) * k / 20});
      }
    }
    const int n = static_cast<int>(pts.size());
    std::vector<std::array<double, 2>> moved(pts);
    auto coords = [](std::vector<std::array<double, 2>> &p) {
      return reinterpret_cast<TAVO_COORD *>(p.data());
    };
    std::vector<unsigned char> outcome(pts.size());
    tavo_transform_ex(h.get(), 1.0, n, coords(moved), 1, 0u, outcome.data());
    std::vector<TAVO_VALUES> v(pts.size()), w(pts.size());
    const int count = tavo_values(h.get(), 1.0, n, coords(pts), v.data());
    tavo_values(od.get(), 1.0, n, coords(pts), w.data());
    int governed = 0, faded = 0;
    for (int i = 0; i < n; i++) {
      const double lon = pts[i][0], lat = pts[i][1];
      int status = 0;
      const TAVO_REC *rec = tavo_find_rec(h.get(), lon, lat, &status);
      ASSERT_EQ(v[i].rec, rec) << i;
      ASSERT_EQ(v[i].outcome, outcome[i]) << i;
      if (rec == nullptr) continue;
      ++governed;
      faded += v[i].outcome == TAVO_OUTCOME_FADED;
      EXPECT_EQ(v[i].status, status) << i;
      EXPECT_TRUE(same_bits(moved[i][0] - lon, v[i].dlon)) << i;
      EXPECT_TRUE(same_bits(moved[i][1] - lat, v[i].dlat)) << i;
      EXPECT_TRUE(same_bits(lon + v[i].dlon, moved[i][0])) << i;
      EXPECT_TRUE(same_bits(lat + v[i].dlat, moved[i][1])) << i;
      EXPECT_EQ(v[i].has_accuracy, TAVO_TRUE) << i;
      EXPECT_GE(v[i].lat_accuracy, 0.0) << i;
      EXPECT_GE(v[i].lon_accuracy, 0.0) << i;
      w[i].rec = v[i].rec;
      expect_same_values(w[i], v[i], "on demand, point " + std::to_string(i));
    }
    EXPECT_EQ(count, governed);
    EXPECT_GT(faded, 0);
  }
  if (tried == 0) GTEST_SKIP() << "no agency grid is installed";
}

}  // namespace
