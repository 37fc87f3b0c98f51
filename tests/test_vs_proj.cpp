// The real agency grids, transformed by this library and by PROJ, an
// independent reader of the same format (hgridshift through cct).
//
// Compared: thousands of random points inside each grid, forward and
// inverse, and points on every edge and corner of each grid.  Points in
// the one-cell band outside a grid are not compared: PROJ does not fade
// the shift there.
//
// Tolerance.  Both sides start from the same single-precision node values,
// but PROJ stores each node converted to radians as a float again, which
// moves it by up to 2^-24 of its size; bilinear weights sum to 1, so the
// interpolated shift can differ by up to max|node| * 2^-24.  We allow twice
// that, plus 1e-12 degrees for the double arithmetic, the radian round
// trip and the 15 printed decimals.  The inverse adds PROJ's stopping rule,
// a last correction of at most 1e-12 radians (about 5.7e-11 degrees).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

struct Pt {
  double lon, lat;
};

// PROJ's result for each point, in degrees; NaN where PROJ gave none.
std::vector<Pt> proj_transform(const std::string &grid, const std::vector<Pt> &pts, bool inverse) {
  std::string in = fx::temp_path("proj_in.txt");
  {
    std::ostringstream s;
    s.precision(17);
    for (size_t i = 0; i < pts.size(); i++)
      s << pts[i].lon << ' ' << pts[i].lat << " 0 0 p" << i << '\n';
    fx::write_file(in, s.str());
  }
  std::string cmd =
      "cct -d 15 +proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step ";
  cmd += inverse ? "+inv " : "";
  cmd += "+proj=hgridshift +grids=" + grid + " +step +proj=unitconvert +xy_in=rad +xy_out=deg < " +
         in + " 2>/dev/null";
  int status = -1;
  std::string out = fx::run(cmd, &status);
  EXPECT_EQ(status, 0) << cmd;

  const double nan = std::nan("");
  std::vector<Pt> res(pts.size(), Pt{nan, nan});
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    double x, y;
    unsigned long id;
    if (line.empty() || line[0] == '#') continue;
    if (sscanf(line.c_str(), "%lf %lf %*f %*f p%lu", &x, &y, &id) == 3 && id < res.size())
      res[id] = {x, y};
  }
  return res;
}

// The largest stored shift of the grid, in degrees.
double max_node_shift(const TAVO_HDR *h) {
  double m = 0;
  for (int i = 0; i < h->num_recs; i++) {
    const TAVO_REC &r = h->recs[i];
    for (int k = 0; r.active && r.shifts && k < r.num; k++)
      for (int c = 0; c < 2; c++)
        m = std::fmax(m, std::fabs(r.shifts[k][c] * h->dat_conv / 3600.0));
  }
  return m;
}

struct Diff {
  double max = 0;
  int compared = 0;
};

// Compares tavo's transform of pts with PROJ's and returns the largest
// difference; every point must have a PROJ result within tol.
Diff compare(const std::string &grid, const TAVO_HDR *h, const std::vector<Pt> &pts, bool inverse,
             double tol, const char *what) {
  std::vector<Pt> ours = pts;
  int n = static_cast<int>(ours.size());
  int changed = inverse ? tavo_inverse(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(ours.data()))
                        : tavo_forward(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(ours.data()));
  EXPECT_EQ(changed, n) << grid << " " << what;
  std::vector<Pt> theirs = proj_transform(grid, pts, inverse);
  Diff d;
  int reported = 0;
  for (size_t i = 0; i < pts.size(); i++) {
    double dl = std::fabs(ours[i].lon - theirs[i].lon), dp = std::fabs(ours[i].lat - theirs[i].lat);
    double e = std::fmax(dl, dp);
    if (!(e <= tol) && reported++ < 5) {
      ADD_FAILURE() << grid << " " << what << (inverse ? " inverse" : " forward") << " at ("
                    << pts[i].lon << ", " << pts[i].lat << "): tavo (" << ours[i].lon << ", "
                    << ours[i].lat << "), PROJ (" << theirs[i].lon << ", " << theirs[i].lat
                    << "), tolerance " << tol;
    }
    if (e == e) d.max = std::fmax(d.max, e);
    d.compared++;
  }
  return d;
}

class VsProj : public ::testing::TestWithParam<const char *> {};

TEST_P(VsProj, AgreesInsideAndOnTheEdges) {
  std::string grid = fx::real_grid(GetParam());
  if (grid.empty()) GTEST_SKIP() << GetParam() << " not installed";
  if (!fx::have_program("cct")) GTEST_SKIP() << "cct not installed";
  fx::Handle h(fx::load(grid, false, true));
  ASSERT_TRUE(h);

  double max_shift = max_node_shift(h.get());
  double tol = 2 * max_shift * std::ldexp(1.0, -24) + 1e-12;
  double tol_inv = tol + 5.8e-11;

  // Random points inside the grids, at least half a cell from the outer
  // edges so that the inverse's estimates stay inside too.
  std::mt19937_64 rng(20240101);
  std::vector<Pt> inside;
  for (int i = 0; i < h->num_recs; i++) {
    const TAVO_REC &r = h->recs[i];
    if (!r.active) continue;
    std::uniform_real_distribution<double> lon(r.lon_min + r.lon_inc / 2,
                                               r.lon_max - r.lon_inc / 2);
    std::uniform_real_distribution<double> lat(r.lat_min + r.lat_inc / 2,
                                               r.lat_max - r.lat_inc / 2);
    for (int k = 0; k < 3000; k++) inside.push_back({lon(rng), lat(rng)});
  }

  // Every edge of every top-level grid, including nodes and the corners.
  std::vector<Pt> edges;
  for (const TAVO_REC *r = h->first_parent; r != nullptr; r = r->next) {
    const int m = 200;
    for (int k = 0; k <= m; k++) {
      double lon = r->lon_min + (r->lon_max - r->lon_min) * k / m;
      double lat = r->lat_min + (r->lat_max - r->lat_min) * k / m;
      edges.push_back({lon, r->lat_max});  // north edge, status 2 (4 at the west end)
      edges.push_back({lon, r->lat_min});  // south edge, inside
      edges.push_back({r->lon_min, lat});  // west edge, status 3
      edges.push_back({r->lon_max, lat});  // east edge, inside
    }
    for (int k = 0; k < r->nrows; k++) edges.push_back({r->lon_min, r->lat_min + k * r->lat_inc});
    for (int k = 0; k < r->ncols; k++) edges.push_back({r->lon_max - k * r->lon_inc, r->lat_max});
  }

  Diff fi = compare(grid, h.get(), inside, false, tol, "inside");
  Diff ii = compare(grid, h.get(), inside, true, tol_inv, "inside");
  Diff fe = compare(grid, h.get(), edges, false, tol, "edges");
  std::printf(
      "  %-20s max shift %.3e deg; largest difference from PROJ: forward %.3e, inverse %.3e\n"
      "  %-20s (%d points), edges %.3e (%d points); tolerance %.3e / %.3e\n",
      GetParam(), max_shift, fi.max, ii.max, "", fi.compared, fe.max, fe.compared, tol, tol_inv);
}

INSTANTIATE_TEST_SUITE_P(RealGrids, VsProj, ::testing::ValuesIn(fx::AGENCY_GRIDS),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string s = info.param;
                           for (char &c : s)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });

}  // namespace
