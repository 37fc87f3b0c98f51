// Real agency grids (the binary grids of the proj-data package) against
// what GDAL reports for the same files.
//
// How GDAL presents a grid-shift file: one raster per sub-file, ncols x
// nrows pixels, pixel (0, 0) at the NORTH-WEST node; x grows eastward and y
// southward.  The geotransform is pixel-is-area: the origin lies half a cell
// west of the west column and half a cell north of the north row, in
// degrees with longitude positive east.  Bands 1..4 are the latitude shift,
// the longitude shift (positive west, as stored), the latitude accuracy and
// the longitude accuracy, unconverted.  So pixel (x, y) is our node
// (irow, icol) = (nrows - 1 - y, ncols - 1 - x), and its bands are
// shifts[k][1], shifts[k][0], accurs[k][1], accurs[k][0] for
// k = irow * ncols + icol.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

struct RealGrid {
  const char *file;
  const char *sub_name;  // SUB_NAME, as GDAL's metadata gives it
  // Recorded from gdalinfo 3.6.2.
  int ncols, nrows;
  double origin_x, origin_y, pixel_x, pixel_y;
  // One pixel and its four bands, recorded from gdallocationinfo.
  int px, py;
  double bands[4];
};

const RealGrid GRIDS[] = {
    {"BETA2007.gsb",
     "DHDN90",
     62,
     84,
     5.416666666666667,
     55.350000000000001,
     0.166666666666667,
     -0.100000000000000,
     20,
     21,
     {-5.42246007919312, 3.73727011680603, 0, 0}},
    {"CHENYX06.gsb",
     "CHENyx06",
     661,
     313,
     5.545833333333333,
     48.070833333333333,
     0.008333333333333,
     -0.008333333333333,
     220,
     78,
     {0.015531999990344, -0.0198609996587038, 0.00100000004749745, 0.00100000004749745}},
    {"CHENYX06_etrs.gsb",
     "CHENyx06",
     661,
     313,
     5.545833333333333,
     48.070833333333333,
     0.008333333333333,
     -0.008333333333333,
     220,
     78,
     {-4.94793319702148, 3.4019889831543, 0.00100000004749745, 0.00100000004749745}},
    {"CHENYX06a.gsb",
     "CHENyx06",
     661,
     313,
     5.545833333333333,
     48.070833333333333,
     0.008333333333333,
     -0.008333333333333,
     220,
     78,
     {0.015531999990344, -0.0198609996587038, 0.00100000004749745, 0.00100000004749745}},
    {"ntf_r93.gsb",
     "FRANCE",
     156,
     111,
     -5.550000000000000,
     52.049999999999997,
     0.100000000000000,
     -0.100000000000000,
     52,
     27,
     {-0.29746401309967, 2.95455598831177, 0.00161799998022616, 0.00247499998658895}},
    {"nzgd2kgrid0005.gsb",
     "NZNAT",
     141,
     141,
     165.949999999999989,
     -33.950000000000003,
     0.100000000000000,
     -0.100000000000000,
     47,
     35,
     {6.37905597686768, -0.261927992105484, 0.0315009988844395, 0.0397059991955757}},
};

// Named by its file, so that test listings stay readable.
void PrintTo(const RealGrid &g, std::ostream *os) { *os << g.file; }

// GDAL prints its geotransform with 15 decimals.
constexpr double DEG_TOL = 1e-9;

int node_index(const TAVO_REC &r, int x, int y) {
  return (r.nrows - 1 - y) * r.ncols + (r.ncols - 1 - x);
}

// The four bands of pixel (x, y) from our record, in GDAL's band order.
void bands_of(const TAVO_REC &r, int x, int y, float out[4]) {
  const int k = node_index(r, x, y);
  out[0] = r.shifts[k][1];
  out[1] = r.shifts[k][0];
  out[2] = r.accurs[k][1];
  out[3] = r.accurs[k][0];
}

// The bounds GDAL's geotransform implies, against ours.
void expect_geometry(const TAVO_REC &r, int ncols, int nrows, double ox, double oy, double dx,
                     double dy) {
  EXPECT_EQ(r.ncols, ncols);
  EXPECT_EQ(r.nrows, nrows);
  EXPECT_EQ(r.num, ncols * nrows);
  EXPECT_NEAR(r.lon_inc, dx, DEG_TOL);
  EXPECT_NEAR(r.lat_inc, -dy, DEG_TOL);
  EXPECT_NEAR(r.lon_min, ox + dx / 2, DEG_TOL);
  EXPECT_NEAR(r.lat_max, oy + dy / 2, DEG_TOL);
  EXPECT_NEAR(r.lon_max, ox + dx / 2 + (ncols - 1) * dx, DEG_TOL);
  EXPECT_NEAR(r.lat_min, oy + dy / 2 + (nrows - 1) * dy, DEG_TOL);
}

class RealGrids : public ::testing::TestWithParam<RealGrid> {
 protected:
  void SetUp() override {
    grid_path = fx::real_grid(GetParam().file);
    if (grid_path.empty()) GTEST_SKIP() << GetParam().file << " is not installed";
  }
  std::string grid_path;
};

}  // namespace

TEST_P(RealGrids, LoadsWithTheGeometryAndValuesGdalReports) {
  const RealGrid &g = GetParam();
  fx::Handle h(fx::load(grid_path));
  ASSERT_TRUE(h);
  ASSERT_EQ(h->num_recs, 1);
  EXPECT_STREQ(h->gs_type, "SECONDS ");
  EXPECT_FALSE(h->swap_data);
  EXPECT_TRUE(h->pads_present);
  const TAVO_REC &r = h->recs[0];
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.offset, 352);
  // GDAL trims the blanks of the 8-character name.
  std::string name = r.record_name;
  name.erase(name.find_last_not_of(' ') + 1);
  EXPECT_EQ(name, g.sub_name);
  expect_geometry(r, g.ncols, g.nrows, g.origin_x, g.origin_y, g.pixel_x, g.pixel_y);

  float ours[4];
  bands_of(r, g.px, g.py, ours);
  for (int b = 0; b < 4; b++) {
    EXPECT_EQ(ours[b], static_cast<float>(g.bands[b])) << "band " << b + 1;
  }

  // Headers only, values left in the file.
  fx::Handle lazy(fx::load(grid_path, false, false));
  ASSERT_TRUE(lazy);
  EXPECT_NE(lazy->fp, nullptr);
  EXPECT_EQ(lazy->recs[0].shifts, nullptr);
  EXPECT_EQ(lazy->recs[0].num, r.num);
}

TEST_P(RealGrids, MatchesGdalLive) {
  if (!fx::have_program("gdalinfo") || !fx::have_program("gdallocationinfo"))
    GTEST_SKIP() << "GDAL is not installed";
  fx::Handle h(fx::load(grid_path));
  ASSERT_TRUE(h);
  const TAVO_REC &r = h->recs[0];

  int status = -1;
  const std::string info = fx::run("gdalinfo '" + grid_path + "' 2>/dev/null", &status);
  ASSERT_EQ(status, 0) << info;
  int ncols = 0, nrows = 0;
  double ox = 0, oy = 0, dx = 0, dy = 0;
  ASSERT_EQ(sscanf(strstr(info.c_str(), "Size is"), "Size is %d, %d", &ncols, &nrows), 2);
  ASSERT_EQ(sscanf(strstr(info.c_str(), "Origin ="), "Origin = (%lf,%lf)", &ox, &oy), 2);
  ASSERT_EQ(sscanf(strstr(info.c_str(), "Pixel Size ="), "Pixel Size = (%lf,%lf)", &dx, &dy), 2);
  expect_geometry(r, ncols, nrows, ox, oy, dx, dy);

  // The four corners, the middle and a few nodes in between.
  const int xs[] = {0, r.ncols - 1, 0, r.ncols - 1, r.ncols / 2, r.ncols / 3, 2 * r.ncols / 3, 1};
  const int ys[] = {0, 0, r.nrows - 1, r.nrows - 1, r.nrows / 2, r.nrows / 4, 3 * r.nrows / 5, 2};
  std::ostringstream points;
  for (size_t i = 0; i < sizeof xs / sizeof xs[0]; i++) points << xs[i] << " " << ys[i] << "\\n";
  const std::string out = fx::run(
      "printf '" + points.str() + "' | gdallocationinfo -valonly '" + grid_path + "' 2>/dev/null",
      &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream values(out);
  for (size_t i = 0; i < sizeof xs / sizeof xs[0]; i++) {
    SCOPED_TRACE("pixel " + std::to_string(xs[i]) + "," + std::to_string(ys[i]));
    float ours[4];
    bands_of(r, xs[i], ys[i], ours);
    for (int b = 0; b < 4; b++) {
      double gdal;
      ASSERT_TRUE(values >> gdal) << out;
      // GDAL prints the float with 15 digits: it reads back exactly.
      EXPECT_EQ(ours[b], static_cast<float>(gdal)) << "band " << b + 1;
    }
  }
}

TEST_P(RealGrids, ClippedLoadHoldsTheSameNodes) {
  fx::Handle whole(fx::load(grid_path));
  ASSERT_TRUE(whole);
  const TAVO_REC &o = whole->recs[0];
  const double lon_span = o.lon_max - o.lon_min, lat_span = o.lat_max - o.lat_min;
  TAVO_EXTENT ext = {o.lon_min + 0.31 * lon_span, o.lat_min + 0.27 * lat_span,
                     o.lon_min + 0.62 * lon_span, o.lat_min + 0.58 * lat_span};

  for (bool read : {true, false}) {
    SCOPED_TRACE(read ? "values read" : "values in the file");
    fx::Handle h(fx::load(grid_path, true, read, &ext));
    ASSERT_TRUE(h);
    const TAVO_REC &c = h->recs[0];
    // Whole cells only: the kept grid still covers the window, by less
    // than a cell on each side.
    EXPECT_LE(c.lon_min, ext.wlon);
    EXPECT_GT(c.lon_min, ext.wlon - o.lon_inc);
    EXPECT_GE(c.lon_max, ext.elon);
    EXPECT_LT(c.lon_max, ext.elon + o.lon_inc);
    EXPECT_LE(c.lat_min, ext.slat);
    EXPECT_GE(c.lat_max, ext.nlat);
    const int south = static_cast<int>(std::lround((c.lat_min - o.lat_min) / o.lat_inc));
    const int east = static_cast<int>(std::lround((o.lon_max - c.lon_max) / o.lon_inc));
    EXPECT_EQ(c.sskip, south * o.ncols * 16);
    EXPECT_EQ(c.eskip, east * 16);
    EXPECT_EQ(c.wskip, (o.ncols - c.ncols - east) * 16);
    EXPECT_EQ(c.num, c.nrows * c.ncols);
    if (!read) continue;
    for (int irow = 0; irow < c.nrows; irow++) {
      for (int icol = 0; icol < c.ncols; icol++) {
        const int k = irow * c.ncols + icol, j = (irow + south) * o.ncols + icol + east;
        ASSERT_EQ(0, memcmp(c.shifts[k], o.shifts[j], sizeof(TAVO_SHIFT))) << irow << "," << icol;
        ASSERT_EQ(0, memcmp(c.accurs[k], o.accurs[j], sizeof(TAVO_SHIFT))) << irow << "," << icol;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ProjData, RealGrids, ::testing::ValuesIn(GRIDS),
                         [](const ::testing::TestParamInfo<RealGrid> &info) {
                           std::string name = info.param.file;
                           for (char &ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });
