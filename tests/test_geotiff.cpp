// test_geotiff.cpp -- `tavo convert` between grid-shift files and GeoTIFF
// grids, run as a user runs it (the built program, or the one named by
// TAVO_TOOL, as CI does for the installed one).
//
// Oracles: PROJ's cct reads the GeoTIFF files (hgridshift), GDAL's gdalinfo
// shows what they hold, and the library itself says what the grid-shift
// files hold.  Files in layouts this tool does not write are made here with
// libtiff (geotiff_craft.h).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "fixture.h"
#include "geotiff_craft.h"

#ifndef TAVO_WITH_GEOTIFF
// Without libtiff, every subcommand that meets a .tif says why it cannot
// read or write one, with the library's code, and makes no file.
TEST(Geotiff, WithoutSupportATifIsRefusedWithTheReason) {
  const std::string gsb = fx::put("plain.gsb", fx::to_gsb(fx::simple_grid()));
  const std::string tif = fx::put("plain.tif", "II*\0");
  const std::string out = fx::temp_path("out.tif");
  const std::string why =
      ": No GeoTIFF support (this tavo was built without GeoTIFF support (configure with "
      "-DTAVO_WITH_GEOTIFF=ON))\n";
  const std::pair<std::string, std::string> runs[] = {
      {"list " + cli::quote(tif), tif},
      {"forward " + cli::quote(tif), tif},
      {"convert " + cli::quote(tif) + " " + cli::quote(fx::temp_path("back.gsb")), tif},
      {"convert " + cli::quote(gsb) + " " + cli::quote(out), out},
  };
  for (const auto &[command, named] : runs) {
    cli::Result r = cli::tavo(command, "1 2\n");
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_NE(r.err.find("tavo: " + named + why), std::string::npos) << command << ": " << r.err;
  }
  EXPECT_FALSE(std::ifstream(out).good()) << "a file was made";
}
#else

namespace {

// The program and its runner are those of the tool's other end-to-end tests.
using cli::quote;
using cli::Result;
using cli::tavo;
using cli::tool;

// Converts, and fails the test with tavo's message when it cannot.
void convert(const std::string &in, const std::string &out, const std::string &more = "") {
  Result r = tavo("convert " + quote(in) + " " + quote(out) + " " + more);
  ASSERT_EQ(r.status, 0) << in << " -> " << out << ": " << r.err;
}

// ---- grids made for the tests ----

// Parent, child and grandchild in seconds, the child named in another
// letter case by its own child, accuracies present.
fx::Grid nested_grid() {
  fx::Grid g;
  g.subs.push_back(fx::make_sub("PARENT", "NONE", 144000, 158400, 273600, 288000, 3600, 3600));
  g.subs.push_back(fx::make_sub("CHILD", "PARENT", 147600, 154800, 277200, 284400, 1800, 1800));
  g.subs.push_back(fx::make_sub("GRAND", "child", 149400, 151200, 279000, 280800, 900, 900));
  return g;
}

// Two top-level grids, the second inside the first, and a third one that
// overlaps the first in part: the first that holds a point governs it.
fx::Grid overlapping_grid() {
  fx::Grid g;
  g.subs.push_back(fx::make_sub("WIDE", "NONE", 144000, 158400, 273600, 288000, 3600, 3600));
  g.subs.push_back(
      fx::make_sub("INNER", "NONE", 147600, 154800, 277200, 284400, 1800, 1800, [](int r, int c) {
        fx::Node n = fx::default_node(r, c);
        n.lat_shift += 3.0f;
        return n;
      }));
  g.subs.push_back(fx::make_sub("SIDE", "NONE", 151200, 165600, 266400, 280800, 3600, 3600));
  return g;
}

// More columns than one tile, no accuracies, in degrees.
fx::Grid wide_degrees_grid() {
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::make_sub("WIDE", "NONE", 40, 42, 100, 130, 0.5, 0.1, [](int r, int c) {
    fx::Node n;
    n.lat_shift = static_cast<float>(0.0001 * r + 0.00001 * c);
    n.lon_shift = static_cast<float>(-0.0002 * r + 0.000003 * c);
    return n;
  }));
  return g;
}

// A grid in minutes: the shifts go through arc-seconds and back exactly.
fx::Grid minutes_grid() {
  fx::Grid g;
  g.gs_type = "MINUTES";
  g.subs.push_back(fx::make_sub("MIN", "NONE", 2400, 2520, 4560, 4800, 30, 30, [](int r, int c) {
    fx::Node n = fx::default_node(r, c);
    n.lat_shift = 0.0123f * static_cast<float>(r + 1) + 0.001f * static_cast<float>(c);
    n.lon_shift = -0.0071f * static_cast<float>(c + 1);
    return n;
  }));
  return g;
}

struct Case {
  const char *name;
  std::string path;  // source grid-shift file
  // PROJ reads the source as the library does: a binary file in seconds
  // whose children name their parents in the parents' own letter case.
  bool proj_reads_source = true;
};

std::vector<Case> crafted_cases() {
  return {
      {"nested", fx::put("nested.gsb", fx::to_gsb(nested_grid())), false},
      {"overlapping", fx::put("overlapping.gsb", fx::to_gsb(overlapping_grid())), true},
      {"wide_degrees", fx::put("wide_degrees.gsb", fx::to_gsb(wide_degrees_grid(), true)), false},
      {"minutes", fx::put("minutes.gsa", fx::to_gsa(minutes_grid())), false}};
}

// The crafted grids and every agency grid that is installed.
std::vector<Case> all_cases() {
  std::vector<Case> cases = crafted_cases();
  for (const char *g : fx::AGENCY_GRIDS) {
    std::string p = fx::real_grid(g);
    if (!p.empty()) cases.push_back({g, p});
  }
  return cases;
}

class Geotiff : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tool().empty()) GTEST_SKIP() << "the tavo tool was not built";
  }
};

// ---- round trips ----

TEST_F(Geotiff, GridShiftFileComesBackByteForByte) {
  // The way back gives exactly the file that converting the source to a
  // binary file directly gives: same header fields, tree, values, order.
  for (const Case &c : all_cases()) {
    SCOPED_TRACE(c.name);
    std::string tif = fx::temp_path(std::string(c.name) + ".tif");
    std::string back = fx::temp_path(std::string(c.name) + "_back.gsb");
    std::string direct = fx::temp_path(std::string(c.name) + "_direct.gsb");
    convert(c.path, tif);
    convert(tif, back, "--byte-order little");
    convert(c.path, direct, "--byte-order little");
    EXPECT_TRUE(fx::read_file(back) == fx::read_file(direct)) << c.name << ": files differ";
    // The text form too.
    std::string back_gsa = fx::temp_path(std::string(c.name) + "_back.gsa");
    std::string direct_gsa = fx::temp_path(std::string(c.name) + "_direct.gsa");
    convert(tif, back_gsa);
    convert(c.path, direct_gsa);
    EXPECT_TRUE(fx::read_file(back_gsa) == fx::read_file(direct_gsa)) << c.name;
    // Validation finds in it what it finds in the source, but for repairs
    // of header texts and of the end record, which writing made.
    fx::Handle src(fx::load(c.path)), again(fx::load(back));
    int rc_src = tavo_validate(src.get(), nullptr), rc_back = tavo_validate(again.get(), nullptr);
    EXPECT_EQ(rc_back, rc_src == TAVO_ERR_FILE_NEEDS_FIXING ? 0 : rc_src);
  }
}

fx::Grid variant_source();

// The raw band data of image i (from 1) as GDAL reads it.
std::string raw_samples(const std::string &tif, int i) {
  std::string out = fx::temp_path("raw.bin");
  std::remove(out.c_str());
  int st = -1;
  fx::run("gdal_translate -q -of ENVI -co INTERLEAVE=BSQ " +
              quote("GTIFF_DIR:" + std::to_string(i) + ":" + tif) + " " + quote(out) + " 2>&1",
          &st);
  EXPECT_EQ(st, 0) << tif << " image " << i;
  return fx::read_file(out);
}

TEST_F(Geotiff, GeotiffSamplesComeBackBitForBit) {
  // GeoTIFF -> grid-shift file -> GeoTIFF: every sample of every image is
  // the same, as GDAL reads them: for the tool's own files, and for files
  // of another writer in arc-seconds, latitude first, positive east.
  if (!fx::have_program("gdal_translate")) GTEST_SKIP() << "GDAL not installed";
  std::vector<std::pair<std::string, int>> sources;  // file, number of images
  for (const Case &c : crafted_cases()) {
    std::string a = fx::temp_path(std::string(c.name) + "_a.tif");
    convert(c.path, a);
    fx::Handle h(fx::load(c.path));
    sources.push_back({a, h->num_recs});
  }
  craft::Variant tiles;
  tiles.tiled = tiles.contig = true;
  tiles.compression = COMPRESSION_LZW;
  for (const craft::Variant &v : {craft::Variant(), tiles}) {
    std::string a =
        fx::temp_path(std::string("foreign_") + (v.tiled ? "tiles" : "strips") + ".tif");
    ASSERT_TRUE(craft::write(variant_source(), v, a));
    sources.push_back({a, 2});
  }
  for (const auto &[a, images] : sources) {
    SCOPED_TRACE(a);
    std::string gsb = a + ".gsb", b = a + ".again.tif";
    convert(a, gsb);
    convert(gsb, b);
    for (int i = 1; i <= images; i++) {
      std::string ra = raw_samples(a, i), rb = raw_samples(b, i);
      EXPECT_FALSE(ra.empty());
      EXPECT_TRUE(ra == rb) << "image " << i;
    }
  }
}

// ---- PROJ reads what the tool writes ----

struct Pt {
  double lon, lat;
};

// PROJ's result for each point, degrees; NaN where it gave none.
std::vector<Pt> cct(const std::string &grid, const std::vector<Pt> &pts, bool inverse) {
  std::ostringstream s;
  s.precision(17);
  for (const Pt &p : pts) s << p.lon << ' ' << p.lat << " 0 0\n";
  std::string in = fx::put("cct_in.txt", s.str());
  std::string cmd =
      "cct -d 15 +proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step " +
      std::string(inverse ? "+inv " : "") + "+proj=hgridshift +grids=" + grid +
      " +step +proj=unitconvert +xy_in=rad +xy_out=deg < " + quote(in) + " 2>/dev/null";
  int st = -1;
  std::istringstream lines(fx::run(cmd, &st));
  EXPECT_EQ(st, 0) << cmd;
  std::vector<Pt> res;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    Pt p{std::nan(""), std::nan("")};
    if (std::sscanf(line.c_str(), "%lf %lf", &p.lon, &p.lat) != 2 || std::fabs(p.lon) > 1e30)
      p = {std::nan(""), std::nan("")};
    res.push_back(p);
  }
  EXPECT_EQ(res.size(), pts.size());
  res.resize(pts.size(), Pt{std::nan(""), std::nan("")});
  return res;
}

double max_shift_degrees(const TAVO_HDR *h) {
  double m = 0;
  for (int i = 0; i < h->num_recs; i++) {
    const TAVO_REC &r = h->recs[i];
    for (int k = 0; r.shifts != nullptr && k < r.num; k++)
      for (int c = 0; c < 2; c++)
        m = std::fmax(m, std::fabs(r.shifts[k][c] * h->dat_conv / 3600.0));
  }
  return m;
}

// Random points inside every sub-grid, half a cell from its edges.  For the
// inverse, none near the edge of another sub-grid either: the iteration
// may cross it, and where it steps then is each reader's own choice.
std::vector<Pt> interior_points(const TAVO_HDR *h, int per_grid, bool inverse) {
  std::mt19937_64 rng(19);
  std::vector<Pt> pts;
  double margin = 3 * max_shift_degrees(h);
  auto near_edge = [&](const Pt &p) {
    for (int i = 0; inverse && i < h->num_recs; i++) {
      const TAVO_REC &r = h->recs[i];
      bool in_outer = p.lon > r.lon_min - margin && p.lon < r.lon_max + margin &&
                      p.lat > r.lat_min - margin && p.lat < r.lat_max + margin;
      bool in_inner = p.lon > r.lon_min + margin && p.lon < r.lon_max - margin &&
                      p.lat > r.lat_min + margin && p.lat < r.lat_max - margin;
      if (in_outer && !in_inner) return true;
    }
    return false;
  };
  for (int i = 0; i < h->num_recs; i++) {
    const TAVO_REC &r = h->recs[i];
    std::uniform_real_distribution<double> lon(r.lon_min + r.lon_inc / 2,
                                               r.lon_max - r.lon_inc / 2);
    std::uniform_real_distribution<double> lat(r.lat_min + r.lat_inc / 2,
                                               r.lat_max - r.lat_inc / 2);
    for (int k = 0; k < per_grid; k++) {
      Pt p{lon(rng), lat(rng)};
      if (!near_edge(p)) pts.push_back(p);
    }
  }
  return pts;
}

// The bound of the comparisons with PROJ (see test_vs_proj.cpp): PROJ holds
// each node as a float in radians, which moves it by up to 2^-24 of its
// size; twice that, plus 1e-12 degrees for the arithmetic and the printed
// decimals, plus PROJ's stopping rule for the inverse.
double tolerance(const TAVO_HDR *h, bool inverse) {
  return 2 * max_shift_degrees(h) * std::ldexp(1.0, -24) + 1e-12 + (inverse ? 5.8e-11 : 0.0);
}

void expect_close(const std::vector<Pt> &a, const std::vector<Pt> &b, double tol,
                  const char *what) {
  int reported = 0;
  for (size_t i = 0; i < a.size(); i++) {
    double e = std::fmax(std::fabs(a[i].lon - b[i].lon), std::fabs(a[i].lat - b[i].lat));
    if (!(e <= tol) && reported++ < 5)
      ADD_FAILURE() << what << " point " << i << ": (" << a[i].lon << ", " << a[i].lat << ") vs ("
                    << b[i].lon << ", " << b[i].lat << "), tolerance " << tol;
  }
}

TEST_F(Geotiff, ProjReadsTheConvertedGridsAsTavoReadsTheSource) {
  if (!fx::have_program("cct")) GTEST_SKIP() << "cct not installed";
  for (const Case &c : all_cases()) {
    SCOPED_TRACE(c.name);
    std::string tif = fx::temp_path(std::string(c.name) + "_proj.tif");
    convert(c.path, tif);
    fx::Handle h(fx::load(c.path, false, true));
    for (bool inverse : {false, true}) {
      std::vector<Pt> pts = interior_points(h.get(), 1500, inverse);
      std::vector<Pt> ours = pts;
      int n = static_cast<int>(ours.size());
      TAVO_COORD *xy = reinterpret_cast<TAVO_COORD *>(ours.data());
      EXPECT_EQ(inverse ? tavo_inverse(h.get(), 1.0, n, xy) : tavo_forward(h.get(), 1.0, n, xy), n);
      double tol = tolerance(h.get(), inverse);
      std::vector<Pt> from_tif = cct(tif, pts, inverse);
      expect_close(
          ours, from_tif, tol,
          inverse ? "tavo vs PROJ on the .tif, inverse" : "tavo vs PROJ on the .tif, forward");
      if (c.proj_reads_source)
        expect_close(cct(c.path, pts, inverse), from_tif, tol, "PROJ on the .gsb vs the .tif");
    }
  }
}

// ---- what GDAL shows ----

TEST_F(Geotiff, GdalShowsSubGridsCrsAndMetadata) {
  if (!fx::have_program("gdalinfo")) GTEST_SKIP() << "GDAL not installed";
  std::string src = fx::put("nested_info.gsb", fx::to_gsb(nested_grid()));
  std::string tif = fx::temp_path("nested_info.tif");
  convert(src, tif, "--source-crs EPSG:4314 --target-crs epsg:4258");
  std::string top = fx::run("gdalinfo " + quote(tif));
  for (const char *want :
       {"SUBDATASET_3_NAME=GTIFF_DIR:3:", "ID[\"EPSG\",4314]", "AREA_OR_POINT=Point",
        "TYPE=HORIZONTAL_OFFSET", "grid_name=PARENT", "number_of_nested_grids=1",
        "target_crs_epsg_code=4258", "NTV2_SYSTEM_F=OLD", "NTV2_VERSION=NTv2.0",
        "NTV2_CREATED=20240101", "Description = latitude_offset", "Unit Type: arc-second",
        "positive_value=east", "Description = longitude_offset_accuracy", "COMPRESSION=DEFLATE",
        "PREDICTOR=3", "Origin = (-80.", "Pixel Size = (1.0"})
    EXPECT_NE(top.find(want), std::string::npos) << want << " not in\n" << top;
  std::string child = fx::run("gdalinfo " + quote("GTIFF_DIR:3:" + tif));
  for (const char *want : {"grid_name=GRAND", "parent_grid_name=CHILD", "NTV2_PARENT=child"})
    EXPECT_NE(child.find(want), std::string::npos) << want << " not in\n" << child;

  // Without a code: a CRS of its own on the header's ellipsoid; accuracies
  // in the unit asked for; none at all when every accuracy is zero.
  convert(src, tif, "--accuracy-unit metre");
  top = fx::run("gdalinfo " + quote(tif));
  EXPECT_NE(top.find("GEOGCRS[\"OLD\""), std::string::npos) << top;
  EXPECT_NE(top.find("6378137"), std::string::npos) << top;
  EXPECT_NE(top.find("Unit Type: metre"), std::string::npos) << top;
  std::string wide = fx::temp_path("wide.tif");
  convert(fx::put("wide.gsb", fx::to_gsb(wide_degrees_grid())), wide);
  std::string info = fx::run("gdalinfo " + quote(wide));
  EXPECT_EQ(info.find("Band 3"), std::string::npos) << info;
  EXPECT_NE(info.find("Block=256x256"), std::string::npos) << info;
  EXPECT_NE(info.find("Unit Type: degree"), std::string::npos) << info;
}

// ---- GeoTIFF files of other writers ----

// A parent of 25 x 25 nodes and a child, in seconds, with accuracies.
fx::Grid variant_source() {
  fx::Grid g;
  g.subs.push_back(fx::make_sub("PARENT", "NONE", 144000, 158400, 273600, 288000, 600, 600));
  g.subs.push_back(fx::make_sub("CHILD", "PARENT", 147600, 154800, 277200, 284400, 300, 300));
  return g;
}

craft::Variant variant(const char *name, const std::function<void(craft::Variant &)> &edit) {
  craft::Variant v;
  v.name = name;
  edit(v);
  return v;
}

TEST_F(Geotiff, ReadsEveryLayoutAsProjDoes) {
  using V = craft::Variant;
  const std::vector<V> variants = {
      variant("strips", [](V &) {}),
      variant("tiles_contig", [](V &v) { v.tiled = v.contig = true; }),
      variant("tiles_deflate_fp",
              [](V &v) {
                v.tiled = true;
                v.compression = COMPRESSION_ADOBE_DEFLATE;
                v.predictor = PREDICTOR_FLOATINGPOINT;
              }),
      variant("strips_lzw_contig_fp",
              [](V &v) {
                v.contig = true;
                v.compression = COMPRESSION_LZW;
                v.predictor = PREDICTOR_FLOATINGPOINT;
              }),
      variant("deflate_no_predictor", [](V &v) { v.compression = COMPRESSION_DEFLATE; }),
      variant("big_endian_lzw",
              [](V &v) {
                v.big_endian = true;
                v.compression = COMPRESSION_LZW;
              }),
      variant("bigtiff", [](V &v) { v.bigtiff = v.tiled = true; }),
      variant("degrees", [](V &v) { v.unit = "degree"; }),
      variant("radians_float64",
              [](V &v) {
                v.unit = "radian";
                v.bits = 64;
              }),
      variant("west_positive", [](V &v) { v.west = true; }),
      variant("longitude_first", [](V &v) { v.lon_first = v.contig = true; }),
      variant("no_names", [](V &v) { v.names = false; }),
      variant("overviews", [](V &v) { v.overview = true; }),
      variant("int16_scaled_lzw_predictor2",
              [](V &v) {
                v.format = SAMPLEFORMAT_INT;
                v.bits = 16;
                v.scale = 0.001;
                v.offset = 1.0;
                v.compression = COMPRESSION_LZW;
                v.predictor = PREDICTOR_HORIZONTAL;
              }),
      variant("uint32_scaled",
              [](V &v) {
                v.format = SAMPLEFORMAT_UINT;
                v.bits = 32;
                v.scale = 1e-6;
                v.offset = -100.0;
              }),
      variant("pixel_is_area", [](V &v) { v.area = true; }),
      variant("metadata_in_first_only", [](V &v) { v.later_without_metadata = true; }),
      variant("accuracies_in_metres", [](V &v) { v.accuracies = v.tiled = true; }),
  };
  fx::Grid src = variant_source();
  std::string src_gsb = fx::put("variant_source.gsb", fx::to_gsb(src));
  fx::Handle want(fx::load(src_gsb));
  for (const V &v : variants) {
    SCOPED_TRACE(v.name);
    std::string tif = fx::temp_path(v.name + ".tif"), gsb = fx::temp_path(v.name + ".gsb");
    ASSERT_TRUE(craft::write(src, v, tif));
    Result r = tavo("convert " + quote(tif) + " " + quote(gsb));
    ASSERT_EQ(r.status, 0) << r.err;
    // Rounding 64-bit float samples to the floats of a grid-shift file is
    // said, and nothing of the kind for any other layout.
    const bool doubles = v.format == SAMPLEFORMAT_IEEEFP && v.bits == 64;
    EXPECT_EQ(r.err.find("tavo: " + tif +
                         ": note: its 64-bit float samples are rounded to 32-bit "
                         "floats") != std::string::npos,
              doubles)
        << r.err;
    fx::Handle got(fx::load(gsb));
    ASSERT_EQ(got->num_recs, 2);
    EXPECT_EQ(got->recs[1].parent, &got->recs[0]);
    EXPECT_EQ(got->first_parent, &got->recs[0]);
    // The values, in seconds: exactly those of the source when the samples
    // are floats in arc-seconds; else as near as their type allows.
    bool exact = v.unit == "arc-second" && v.scale == 0;
    double tol = exact ? 0.0 : v.scale != 0 ? v.scale : 1e-6;
    for (int r = 0; r < 2; r++) {
      const TAVO_REC &a = want->recs[r], &b = got->recs[r];
      ASSERT_EQ(a.num, b.num);
      EXPECT_EQ(a.nrows, b.nrows);
      EXPECT_NEAR(a.lat_min, b.lat_min, 1e-9);
      EXPECT_NEAR(a.lon_max, b.lon_max, 1e-9);
      int wrong = 0;
      for (int k = 0; k < a.num; k++) {
        for (int c = 0; c < 2; c++) {
          double va = a.shifts[k][c] * want->dat_conv, vb = b.shifts[k][c] * got->dat_conv;
          if (std::fabs(va - vb) > tol && wrong++ == 0)
            ADD_FAILURE() << "record " << r << " node " << k << " element " << c << ": " << va
                          << " vs " << vb;
        }
      }
      if (v.accuracies) {
        EXPECT_EQ(std::memcmp(a.accurs, b.accurs, a.num * sizeof(TAVO_SHIFT)), 0);
      }
    }
    // PROJ reads the crafted file as tavo reads what the tool made of it.
    if (fx::have_program("cct")) {
      std::vector<Pt> pts = interior_points(got.get(), 300, false);
      std::vector<Pt> ours = pts;
      int n = static_cast<int>(ours.size());
      EXPECT_EQ(tavo_forward(got.get(), 1.0, n, reinterpret_cast<TAVO_COORD *>(ours.data())), n);
      expect_close(ours, cct(tif, pts, false), tolerance(got.get(), false), "tavo vs PROJ");
    }
  }
}

TEST_F(Geotiff, ReadsSignsUnitsAndImagesAsProjDoes) {
  // The rules by which PROJ tells what a file holds: positive_value=west
  // turns only a sample that DESCRIPTION names longitude_offset; an image
  // without offset samples (accuracies alone, say) is no sub-grid; offsets
  // without a UNITTYPE are arc-seconds.  Each file is read as PROJ reads it.
  using V = craft::Variant;
  struct Rule {
    V variant;
    double lon_sign;  // of the longitude offsets read, against the source's
  };
  const std::vector<Rule> rules = {
      {variant("west_without_description",
               [](V &v) {
                 v.west = true;
                 v.descriptions = false;
               }),
       -1.0},
      {variant("west_described", [](V &v) { v.west = true; }), 1.0},
      {variant("accuracy_images", [](V &v) { v.info_image = true; }), 1.0},
      {variant("no_unittype", [](V &v) { v.unit = ""; }), 1.0},
  };
  fx::Grid src = variant_source();
  fx::Handle want(fx::load(fx::put("rules_source.gsb", fx::to_gsb(src))));
  for (const Rule &rule : rules) {
    SCOPED_TRACE(rule.variant.name);
    std::string tif = fx::temp_path(rule.variant.name + ".tif");
    std::string gsb = fx::temp_path(rule.variant.name + ".gsb");
    ASSERT_TRUE(craft::write(src, rule.variant, tif));
    convert(tif, gsb);
    fx::Handle got(fx::load(gsb));
    ASSERT_EQ(got->num_recs, 2);
    for (int r = 0; r < 2; r++) {
      const TAVO_REC &a = want->recs[r], &b = got->recs[r];
      ASSERT_EQ(a.num, b.num);
      int wrong = 0;
      for (int k = 0; k < a.num; k++) {
        bool same = a.shifts[k][1] == b.shifts[k][1] &&
                    static_cast<double>(a.shifts[k][0]) * rule.lon_sign == b.shifts[k][0];
        if (!same && wrong++ == 0) ADD_FAILURE() << "record " << r << " node " << k;
      }
    }
    if (fx::have_program("cct")) {
      std::vector<Pt> pts = interior_points(got.get(), 300, false);
      std::vector<Pt> ours = pts;
      int n = static_cast<int>(ours.size());
      EXPECT_EQ(tavo_forward(got.get(), 1.0, n, reinterpret_cast<TAVO_COORD *>(ours.data())), n);
      expect_close(ours, cct(tif, pts, false), tolerance(got.get(), false), "tavo vs PROJ");
    }
  }
}

// ---- what cannot be converted, and hostile files ----

TEST_F(Geotiff, RefusesWhatAGridShiftFileCannotHoldAndDamagedFiles) {
  using V = craft::Variant;
  fx::Grid src = variant_source();
  std::string base_tif = fx::temp_path("base.tif");
  ASSERT_TRUE(craft::write(src, V(), base_tif));
  const std::string base = fx::read_file(base_tif);
  struct Bad {
    std::string name;
    std::string bytes;
    const char *says;
  };
  std::vector<Bad> bad;
  auto crafted = [&](const char *name, const std::function<void(V &)> &edit, const char *says) {
    std::string p = fx::temp_path(std::string(name) + ".tif");
    EXPECT_TRUE(craft::write(src, variant(name, edit), p));
    bad.push_back({name, fx::read_file(p), says});
  };
  crafted(
      "projected", [](V &v) { v.model = 1; }, "projected");
  crafted(
      "vertical", [](V &v) { v.type = "VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL"; }, "vertical");
  crafted(
      "geographic_3d", [](V &v) { v.type = "GEOGRAPHIC_3D_OFFSET"; }, "3D grid");
  crafted(
      "no_tie_point", [](V &v) { v.tiepoint = false; }, "no tie point");
  crafted(
      "no_offsets", [](V &v) { v.type = "HORIZONTAL_OFFSET_PER_YEAR"; }, "horizontal offsets");
  crafted(
      "velocity", [](V &v) { v.unit = "arc-seconds per year"; }, "velocity");
  // A unit the reader does not know is named in the message.
  crafted(
      "unknown_unit", [](V &v) { v.unit = "furlong"; }, "UNITTYPE items name: furlong");
  crafted(
      "bytes",
      [](V &v) {
        v.bits = 8;
        v.format = SAMPLEFORMAT_UINT;
        v.scale = 1;
      },
      "sample type");
  // The parent's name, cut to 8 characters, is also the other grid's.
  crafted(
      "names_clash",
      [](V &v) {
        v.first_name = "LONGNAME1";
        v.second_name = "LONGNAME2";
      },
      "could not tell");
  bad.push_back({"truncated", base.substr(0, base.size() / 2), "damaged"});
  bad.push_back({"header_only", base.substr(0, 8), "TIFF"});
  bad.push_back({"not_tiff", "NUM_OREC 11\n", "not a readable TIFF file"});
  std::string huge = base;
  EXPECT_TRUE(craft::patch_tag(huge, TIFFTAG_IMAGEWIDTH, 60000));
  bad.push_back({"huge", huge, "more nodes than"});
  std::string one_sample = base;
  EXPECT_TRUE(craft::patch_tag(one_sample, TIFFTAG_SAMPLESPERPIXEL, 1));
  bad.push_back({"one_sample", one_sample, "sample type"});
  std::string offsets = base;
  EXPECT_TRUE(craft::patch_tag(offsets, TIFFTAG_STRIPOFFSETS, 7));
  bad.push_back({"wrong_offsets", offsets, "cannot be read"});
  std::string floats16 = base;
  EXPECT_TRUE(craft::patch_tag(floats16, TIFFTAG_BITSPERSAMPLE, 16));
  bad.push_back({"float16", floats16, "not a readable TIFF file"});

  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    std::string in = fx::put(b.name + ".tif", b.bytes), out = fx::temp_path(b.name + ".gsb");
    Result r = tavo("convert " + quote(in) + " " + quote(out));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(in), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(out).good()) << "output left behind";
  }
  // No temporary output (a hidden file beside the output) survives.
  std::istringstream listing(fx::run("ls -a " + quote(fx::temp_path(""))));
  for (std::string entry; std::getline(listing, entry);)
    EXPECT_TRUE(entry == "." || entry == ".." || entry[0] != '.') << entry << " left behind";
}

TEST_F(Geotiff, EverySubcommandTakesAGeotiffGrid) {
  // The subcommands that read a grid give on the .tif what they give on
  // the .gsb it was made from; validate says which checks do not apply.
  std::string gsb = fx::put("sub.gsb", fx::to_gsb(nested_grid()));
  std::string tif = fx::temp_path("sub.tif");
  convert(gsb, tif);
  std::string pts = fx::put("sub_pts.txt", "-78.3 42.6\n-77.1 40.9 7 x\n-90 10\n");
  for (const std::string &args :
       {std::string("forward GRID ") + quote(pts), std::string("inverse GRID ") + quote(pts),
        std::string("find GRID -78.3 42.6"), std::string("find --json GRID -77.1 40.9"),
        std::string("forward GRID,") + quote(gsb) + " " + quote(pts)}) {
    SCOPED_TRACE(args);
    auto with = [&](const std::string &grid) {
      std::string a = args;
      a.replace(a.find("GRID"), 4, quote(grid));
      return tavo(a);
    };
    Result a = with(gsb), b = with(tif);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, a.status) << b.err;
    // The grid's own name aside.
    for (size_t at; (at = b.out.find(tif)) != std::string::npos;)
      b.out.replace(at, tif.size(), gsb);
    EXPECT_EQ(b.out, a.out);
  }
  Result list = tavo("list " + quote(tif)), dump = tavo("dump --headers --records " + quote(tif));
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("GRAND"), std::string::npos) << list.out;
  EXPECT_NE(dump.out.find("CHILD"), std::string::npos) << dump.out;
  Result v = tavo("validate --strict " + quote(tif));
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  EXPECT_NE(v.out.find("checks that do not apply to a GeoTIFF grid"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find(": clean"), std::string::npos) << v.out;
  Result vj = tavo("validate --json " + quote(tif));
  size_t na = vj.out.find("\"not_applicable\"");
  ASSERT_NE(na, std::string::npos) << vj.out;
  EXPECT_NE(vj.out.find("\"end record\"", na), std::string::npos) << vj.out;
}

TEST_F(Geotiff, OptionsAndNamesAreChecked) {
  std::string gsb = fx::put("opts.gsb", fx::to_gsb(nested_grid()));
  std::string tif = fx::temp_path("opts.tif");
  struct Bad {
    std::string args;
    const char *says;
  };
  const std::vector<Bad> bad = {
      {quote(gsb) + " " + quote(tif) + " --source-crs 4314", "--source-crs"},
      {quote(gsb) + " " + quote(tif) + " --target-crs EPSG:99999", "--target-crs"},
      {quote(gsb) + " " + quote(tif) + " --accuracy-unit furlong", "--accuracy-unit"},
      {quote(gsb) + " " + quote(fx::temp_path("x.gsa")) + " --source-crs EPSG:4314",
       "only to a GeoTIFF output"},
      {quote(fx::temp_path("missing.tif")) + " " + quote(fx::temp_path("z.gsb")),
       "no such grid file"},
  };
  for (const Bad &b : bad) {
    Result r = tavo("convert " + b.args);
    EXPECT_EQ(r.status, 2) << b.args;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << b.args << ": " << r.err;
  }
  EXPECT_FALSE(std::ifstream(tif).good());
  // Upper-case extensions name GeoTIFF files too, and a GeoTIFF file
  // converts to another, clipped or not, as a binary file would.
  convert(gsb, fx::temp_path("upper.TIFF"));
  convert(fx::temp_path("upper.TIFF"), fx::temp_path("upper.GSA"));
  convert(fx::temp_path("upper.TIFF"), fx::temp_path("again.tif"),
          "--extent -79.5,40.5,-77.5,42.5");
  convert(fx::temp_path("again.tif"), fx::temp_path("again.gsb"));
  convert(gsb, fx::temp_path("direct.gsb"), "--extent -79.5,40.5,-77.5,42.5");
  EXPECT_TRUE(fx::read_file(fx::temp_path("again.gsb")) ==
              fx::read_file(fx::temp_path("direct.gsb")));
}

}  // namespace

#endif
