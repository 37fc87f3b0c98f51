// test_cli_pictures.cpp -- tavo coverage and tavo plot, read back by
// independent readers, and the examples of the man page, run as written.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifdef TAVO_TEST_HAVE_ZLIB
#include <zlib.h>
#endif

#include "cli_support.h"
#include "fixture.h"

namespace {

using cli::Json;
using cli::lines_of;
using cli::parse_json;
using cli::quote;
using cli::Result;
using cli::tavo;
using cli::tool;

// Three generations: a parent, two children, a grandchild (seconds).
fx::Grid family_grid() {
  // Extents are seconds of arc, so 144000 to 158400 is 40 to 44 degrees north. Longitudes count
  // positive west: WEST lies at 78 to 79 degrees and EAST at 76.5 to 77.5. The push order matters,
  // because the coverage test expects INNER at index 3.
  fx::Grid g;
  g.subs.push_back(fx::make_sub("TOP", "NONE", 144000, 158400, 273600, 288000, 3600, 3600));
  g.subs.push_back(fx::make_sub("WEST", "TOP", 147600, 154800, 280800, 284400, 1800, 1800));
  g.subs.push_back(fx::make_sub("EAST", "TOP", 147600, 154800, 275400, 279000, 1800, 1800));
  g.subs.push_back(fx::make_sub("INNER", "WEST", 149400, 153000, 281700, 283500, 900, 900));
  return g;
}

// A skip raised in SetUp keeps the test body from running, so the tests below can use the tool and
// the family grid without checking for them again.
class CliPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tool().empty()) GTEST_SKIP() << "the tavo tool was not built";
    family = fx::put("family.gsb", fx::to_gsb(family_grid()));
  }
  std::string family;
};

// Checks the GeoJSON against what "list --json" says of the same grid, feature i against sub-grid
// i, so order counts as well as content.
TEST_F(CliPictures, CoverageIsGeoJsonOfTheSubGridsAsListed) {
  std::vector<std::string> grids = {family, std::string(TAVO_TEST_SOURCE_DIR) + "/data/sample.gsa"};
  // The real grid is optional: an empty path leaves it out and the other two still run.
  std::string chenyx = fx::real_grid("CHENYX06.gsb");
  if (!chenyx.empty()) grids.push_back(chenyx);
  for (const std::string &g : grids) {
    SCOPED_TRACE(g);
    Result r = tavo("coverage " + quote(g));
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = parse_json(r.out);
    Json list = parse_json(tavo("list --json " + quote(g)).out)["files"][0]["subgrids"];
    EXPECT_EQ(doc["type"].text, "FeatureCollection");
    EXPECT_FALSE(doc.has("crs"));  // RFC 7946: longitude, latitude on WGS 84 axes, no crs member
    const Json &features = doc["features"];
    // Must stop the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(features.size(), list.size());
    for (size_t i = 0; i < features.size(); ++i) {
      const Json &f = features[i], &s = list[i];
      EXPECT_EQ(f["type"].text, "Feature");
      EXPECT_EQ(f["geometry"]["type"].text, "Polygon");
      const Json &rings = f["geometry"]["coordinates"];
      ASSERT_EQ(rings.size(), 1u);
      const Json &ring = rings[0];
      // Four corners plus the first repeated. The area loop below reads ring[k + 1] up to index 4,
      // so the size has to be settled first.
      ASSERT_EQ(ring.size(), 5u);
      // Closed, and counter-clockwise (positive area) as an exterior ring.
      EXPECT_EQ(ring[0][0].number, ring[4][0].number);
      EXPECT_EQ(ring[0][1].number, ring[4][1].number);
      // The shoelace sum, which is twice the signed area. The unit square (0,0), (1,0), (1,1),
      // (0,1) gives 0 + 1 + 1 + 0 = 2; walked the other way it gives -2, and a ring that crosses
      // itself like a bow tie gives 0.
      double area = 0;
      for (size_t k = 0; k < 4; ++k)
        area +=
            ring[k][0].number * ring[k + 1][1].number - ring[k + 1][0].number * ring[k][1].number;
      EXPECT_GT(area, 0);
      // The rectangle is the sub-grid's extent, positive east.
      std::set<double> lons, lats;
      // The sets fold repeated values together, so a rectangle leaves exactly two longitudes and
      // two latitudes, whichever corner the ring starts from.
      for (size_t k = 0; k < 5; ++k) {
        lons.insert(ring[k][0].number);
        lats.insert(ring[k][1].number);
      }
      EXPECT_EQ(lons, (std::set<double>{s["lon_min"].number, s["lon_max"].number}));
      EXPECT_EQ(lats, (std::set<double>{s["lat_min"].number, s["lat_max"].number}));
      const Json &p = f["properties"];
      EXPECT_EQ(p["name"].text, s["name"].text);
      // Type and text are both compared, so a null parent on one side does not match a string on
      // the other.
      EXPECT_EQ(p["parent"].type, s["parent"].type);
      EXPECT_EQ(p["parent"].text, s["parent"].text);
      EXPECT_EQ(p["depth"].number, s["depth"].number);
      EXPECT_EQ(p["lon_inc_deg"].number, s["lon_inc"].number);
      EXPECT_EQ(p["lat_inc_deg"].number, s["lat_inc"].number);
      EXPECT_EQ(p["rows"].number, s["rows"].number);
      EXPECT_EQ(p["columns"].number, s["columns"].number);
      EXPECT_EQ(p["nodes"].number, s["nodes"].number);
    }
  }
  // The depths of the family, and -o writes what standard output shows.
  Json doc = parse_json(tavo("coverage " + quote(family)).out);
  EXPECT_EQ(doc["features"][3]["properties"]["name"].text, "INNER");
  EXPECT_EQ(doc["features"][3]["properties"]["parent"].text, "WEST");
  EXPECT_EQ(doc["features"][3]["properties"]["depth"].number, 2);
  const std::string out = fx::temp_path("family.geojson");
  ASSERT_EQ(tavo("coverage " + quote(family) + " -o " + quote(out)).status, 0);
  EXPECT_EQ(fx::read_file(out), tavo("coverage " + quote(family)).out);

  // GDAL reads it as four polygons with their properties.
  if (!fx::have_program("ogrinfo")) return;
  std::string info = fx::run("ogrinfo -ro -al " + quote(out) + " 2>&1");
  // GDAL infers the field types from the JSON values, so a depth written in quotes would show
  // below as a String, not an Integer.
  EXPECT_NE(info.find("Feature Count: 4"), std::string::npos) << info;
  EXPECT_NE(info.find("Geometry: Polygon"), std::string::npos) << info;
  EXPECT_NE(info.find("name (String) = INNER"), std::string::npos) << info;
  EXPECT_NE(info.find("depth (Integer) = 2"), std::string::npos) << info;
}

#ifdef TAVO_TEST_HAVE_ZLIB

// Decoded pixels, row by row from the top, four bytes each with no padding between rows.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  // With a width of 10, pixel (2, 1) starts at byte (1 * 10 + 2) * 4 = 48. Nothing checks the
  // range here, so the caller keeps x and y inside the picture.
  const unsigned char *at(int x, int y) const {
    return &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                 4];
  }
};

// Big-endian, as PNG stores its numbers: 00 00 01 2C is 300. Each char goes through unsigned char
// first, since a signed one of 0x80 or more would extend its sign over the higher bytes. The
// caller ensures that four bytes follow at.
unsigned long be32(const std::string &s, size_t at) {
  return (static_cast<unsigned long>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<unsigned long>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<unsigned long>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<unsigned long>(static_cast<unsigned char>(s[at + 3]));
}

// Reads an 8-bit RGBA or RGB, non-interlaced PNG, as the renderer writes it.
bool read_png(const std::string &bytes, Image *img) {
  if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  std::string idat;
  int channels = 0;
  // A chunk is a four-byte length, a four-byte type, the data and a four-byte CRC. The condition
  // covers the length and type read at the top of the loop.
  for (size_t at = 8; at + 8 <= bytes.size();) {
    size_t len = be32(bytes, at);
    std::string type = bytes.substr(at + 4, 4);
    if (type == "IHDR") {
      img->width = static_cast<int>(be32(bytes, at + 8));
      img->height = static_cast<int>(be32(bytes, at + 12));
      auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
      // Offsets count from the start of the chunk, whose data begins at 8: width at 8, height at
      // 12, then bit depth at 16, colour type at 17 and interlace at 20.
      int depth = byte(16), colour = byte(17), interlace = byte(20);
      if (depth != 8 || interlace != 0 || (colour != 6 && colour != 2)) return false;
      channels = colour == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      // The IDAT chunks are pieces of one zlib stream and can only be inflated once joined in file
      // order.
      idat += bytes.substr(at + 8, len);
    }
    // The 12 is length, type and CRC: an IHDR at 8 with 13 bytes of data puts the next chunk at
    // 33.
    at += 12 + len;
  }
  size_t stride = static_cast<size_t>(img->width) * static_cast<size_t>(channels);
  // Each row carries one filter byte ahead of its pixels: 100 RGBA pixels make a stride of 400 and
  // 401 bytes in raw.
  std::vector<unsigned char> raw((stride + 1) * static_cast<size_t>(img->height));
  uLongf raw_len = raw.size();
  // channels is still 0 if no IHDR was met. raw_len goes in as the room available and comes back
  // as the bytes written, so a picture with too few rows fails too.
  if (channels == 0 ||
      uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef *>(idat.data()), idat.size()) !=
          Z_OK ||
      raw_len != raw.size())
    return false;
  // The PNG filters take the row above the first one as all zeros.
  std::vector<unsigned char> prev(stride, 0), cur(stride);
  // Filling with 255 makes an RGB picture opaque, as the copy below then writes only three of each
  // four bytes.
  img->rgba.assign(static_cast<size_t>(img->width) * static_cast<size_t>(img->height) * 4, 255);
  for (int y = 0; y < img->height; ++y) {
    const unsigned char *line = &raw[static_cast<size_t>(y) * (stride + 1)];
    int filter = line[0];
    for (size_t i = 0; i < stride; ++i) {
      // a is the same channel of the pixel to the left, already rebuilt; b is the one above and c
      // the one above left. Left of the first pixel counts as zero.
      int a = i >= static_cast<size_t>(channels) ? cur[i - static_cast<size_t>(channels)] : 0;
      int b = prev[i];
      int c = i >= static_cast<size_t>(channels) ? prev[i - static_cast<size_t>(channels)] : 0;
      int pred = 0;
      if (filter == 1) pred = a;
      if (filter == 2) pred = b;
      if (filter == 3) pred = (a + b) / 2;
      // The Paeth filter picks the neighbour nearest to a + b - c, ties going to a, then b. With a
      // = 10, b = 20, c = 15, p is 15, the distances are 5, 5 and 0, and c is chosen.
      if (filter == 4) {
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      // The cast gives the sum modulo 256 that PNG asks for: 250 + 10 becomes 4.
      cur[i] = static_cast<unsigned char>(line[1 + i] + pred);
    }
    size_t width = static_cast<size_t>(img->width), n = static_cast<size_t>(channels);
    unsigned char *row = &img->rgba[static_cast<size_t>(y) * width * 4];
    for (size_t x = 0; x < width; ++x) {
      for (size_t k = 0; k < n; ++k) row[x * 4 + k] = cur[x * n + k];
    }
    prev = cur;
  }
  return true;
}

// The value of attribute name in the SVG element that holds marker.
double attribute(const std::string &svg, const std::string &marker, const std::string &name) {
  // The search runs forward from the marker to the end of its tag, so the attribute must stand
  // after the marker. A missing marker or attribute gives -1.
  size_t at = svg.find(marker);
  if (at == std::string::npos) return -1;
  size_t end = svg.find('>', at);
  // The leading blank keeps "width" from matching inside "stroke-width".
  size_t a = svg.find(" " + name + "=\"", at);
  if (a == std::string::npos || a > end) return -1;
  // The 3 skips the blank, the equals sign and the opening quote around the name.
  return std::strtod(svg.c_str() + a + name.size() + 3, nullptr);
}

struct Box {
  double x, y, w, h;
};

Box box(const std::string &svg, const std::string &marker) {
  return {attribute(svg, marker, "x"), attribute(svg, marker, "y"), attribute(svg, marker, "width"),
          attribute(svg, marker, "height")};
}

// Whether a pixel within one of (x, y) satisfies the test.
template <typename Test>
bool near(const Image &img, double x, double y, Test test) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      // Rounds to the nearest pixel, then tries the nine around it: x = 10.2 looks at columns 9 to
      // 11. The range check comes before the read, so points at the border are allowed.
      int px = static_cast<int>(x + 0.5) + dx, py = static_cast<int>(y + 0.5) + dy;
      if (px >= 0 && py >= 0 && px < img.width && py < img.height && test(img.at(px, py)))
        return true;
    }
  }
  return false;
}

// Green under 90 here and over 90 in orangeish, so no pixel passes as both a child's outline and a
// grandchild's.
bool reddish(const unsigned char *p) { return p[0] > 170 && p[1] < 90 && p[2] < 90; }
bool orangeish(const unsigned char *p) {
  return p[0] > 200 && p[1] > 90 && p[1] < 170 && p[2] < 60;
}
bool dark(const unsigned char *p) { return p[0] < 70 && p[1] < 70 && p[2] < 70; }
// A colour of the heat map: saturated, not a grey.
bool coloured(const unsigned char *p) {
  // The spread between channels tells colour from grey: (68, 1, 84) spreads 83 and passes, (240,
  // 240, 240) spreads 0 and does not.
  int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
  return hi - lo > 40;
}

TEST_F(CliPictures, PlotShowsTheHeatMapOutlinesAndColourBar) {
  if (!fx::have_program("rsvg-convert")) GTEST_SKIP() << "librsvg2-bin is not installed";
  const std::string svg_path = fx::temp_path("family.svg"), png_path = fx::temp_path("family.png");
  Result r = tavo("plot " + quote(family) + " -o " + quote(svg_path));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string svg = fx::read_file(svg_path);
  int status = -1;
  fx::run("rsvg-convert " + quote(svg_path) + " -o " + quote(png_path), &status);
  ASSERT_EQ(status, 0);
  Image img;
  ASSERT_TRUE(read_png(fx::read_file(png_path), &img));
  // One SVG unit per pixel. The probes below rely on this, using coordinates from the SVG text
  // directly as pixel positions.
  EXPECT_EQ(img.width, static_cast<int>(attribute(svg, "<svg ", "width")));
  EXPECT_EQ(img.height, static_cast<int>(attribute(svg, "<svg ", "height")));

  // Not blank: many colours.
  std::set<unsigned long> colours;
  // Packs red, green and blue into one number for counting; alpha is left out.
  for (size_t i = 0; i < img.rgba.size(); i += 4)
    colours.insert((static_cast<unsigned long>(img.rgba[i]) << 16) | (img.rgba[i + 1] << 8) |
                   img.rgba[i + 2]);
  EXPECT_GT(colours.size(), 40u);

  // Outlines where the sub-grids are, coloured by depth: the top grid's
  // dark, its children's red, the grandchild's orange.
  const struct {
    const char *name;
    bool (*colour)(const unsigned char *);
  } outlines[] = {{"TOP", dark}, {"WEST", reddish}, {"EAST", reddish}, {"INNER", orangeish}};
  for (const auto &o : outlines) {
    SCOPED_TRACE(o.name);
    Box b = box(svg, std::string("data-name=\"") + o.name + "\"");
    // An outline missing from the SVG has a width of -1 and stops the test here, before its box is
    // used for probing.
    ASSERT_GT(b.w, 0);
    EXPECT_TRUE(near(img, b.x, b.y + b.h * 0.7, o.colour));                         // west edge
    EXPECT_TRUE(near(img, b.x + b.w, b.y + b.h * 0.7, o.colour));                   // east edge
    EXPECT_TRUE(near(img, b.x + b.w * 0.6, b.y + b.h, o.colour));                   // south edge
    EXPECT_NE(svg.find(std::string(">") + o.name + "</text>"), std::string::npos);  // labelled
  }
  // The heat map inside the top grid, outside its children; the pale
  // background beyond the grid.
  Box top = box(svg, "data-name=\"TOP\"");
  // Halfway across and nine tenths down is near 40.4 degrees north, below the children, which
  // start at 41. The next probe, a tenth across, is near 79.6 degrees west, beyond WEST's edge at
  // 79.
  EXPECT_TRUE(coloured(
      img.at(static_cast<int>(top.x + top.w * 0.5), static_cast<int>(top.y + top.h * 0.9))));
  EXPECT_TRUE(coloured(
      img.at(static_cast<int>(top.x + top.w * 0.1), static_cast<int>(top.y + top.h * 0.5))));
  const unsigned char *pad =
      img.at(static_cast<int>(top.x - 6), static_cast<int>(top.y + top.h / 2));
  EXPECT_FALSE(coloured(pad));
  EXPECT_GT(pad[0], 200);
  // The colour bar runs from dark violet at the bottom to yellow at the top.
  Box bar = box(svg, "id=\"colour-bar\"");
  // Three pixels in from each end of the bar, to stay off its border.
  const unsigned char *low =
      img.at(static_cast<int>(bar.x + bar.w / 2), static_cast<int>(bar.y + bar.h - 3));
  const unsigned char *high =
      img.at(static_cast<int>(bar.x + bar.w / 2), static_cast<int>(bar.y + 3));
  EXPECT_TRUE(low[0] < 110 && low[1] < 60 && low[2] > 60)
      << int(low[0]) << "," << int(low[1]) << "," << int(low[2]);
  EXPECT_TRUE(high[0] > 200 && high[1] > 200 && high[2] < 110);
  // A title, a bar caption and axes in degrees.
  EXPECT_NE(svg.find(">family.gsb: OLD \xE2\x86\x92 NEW</text>"), std::string::npos);
  EXPECT_NE(svg.find(">shift (m)</text>"), std::string::npos);
  // The bytes are the degree sign in UTF-8. The family grid lies west and north, hence the W here
  // and the N below.
  EXPECT_NE(svg.find("\xC2\xB0W</text>"), std::string::npos);
  EXPECT_NE(svg.find("\xC2\xB0N</text>"), std::string::npos);

  // A file that cannot be written is an error.
  Result bad = tavo("plot " + quote(family) + " -o " + quote(fx::temp_path("no/such/dir.svg")));
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("cannot create"), std::string::npos) << bad.err;
}

#endif  // TAVO_TEST_HAVE_ZLIB

TEST_F(CliPictures, PlotOfAGridOfOneColumnEnds) {
  // A grid whose extent has no width (validation calls it invalid, but it
  // loads) still gets a frame, ticks and a bar, in finite time.
  fx::Grid g;
  // Both longitudes are -36000 seconds, 10 degrees east, so any scale that divides by the width
  // divides by zero.
  g.subs.push_back(fx::make_sub("ONE", "NONE", 180000, 183600, -36000, -36000, 3600, 3600));
  const std::string in = fx::put("one.gsb", fx::to_gsb(g)), out = fx::temp_path("one.svg");
  // If drawing never ended, timeout would kill the tool after 60 seconds and return 124, failing
  // the status check instead of hanging the run.
  Result r = tavo("plot " + quote(in) + " -o " + quote(out), "", "timeout 60");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string svg = fx::read_file(out);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  // Zero divided by zero would be printed as "nan" in a coordinate.
  EXPECT_EQ(svg.find("nan"), std::string::npos);
}

// groff's escapes as the man page uses them.
std::string unescape(std::string s) {
  // The pairs are applied in turn over the whole string. The hyphen comes before the backslash so
  // that "\e-" ends as a backslash and a hyphen, not as a hyphen alone.
  const std::pair<const char *, const char *> map[] = {
      {"\\-", "-"}, {"\\e", "\\"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\&", ""}};
  for (const auto &m : map) {
    for (size_t at = s.find(m.first); at != std::string::npos;
         at = s.find(m.first, at + std::strlen(m.second)))
      s.replace(at, std::strlen(m.first), m.second);
  }
  return s;
}

// Runs outside the CliPictures fixture, so it makes its own check for the tool.
TEST(CliManPage, ExamplesRunAsWritten) {
  if (tool().empty()) GTEST_SKIP() << "the tavo tool was not built";
  if (fx::real_grid("BETA2007.gsb").empty() || fx::real_grid("CHENYX06.gsb").empty() ||
      fx::real_grid("ntf_r93.gsb").empty())
    GTEST_SKIP() << "the examples use proj-data's grids";
  // TAVO_MAN_PAGE, when set and not empty, points the test at another copy of the page, such as an
  // installed one.
  const char *installed = std::getenv("TAVO_MAN_PAGE");
  std::string page = fx::read_file(installed != nullptr && *installed != '\0'
                                       ? std::string(installed)
                                       : std::string(TAVO_TEST_SOURCE_DIR) + "/tool/tavo.1");
  size_t start = page.find(".SH EXAMPLES");
  ASSERT_NE(start, std::string::npos);
  // If EXAMPLES is the last section, stop is npos and substr simply runs to the end of the page.
  size_t stop = page.find("\n.SH ", start + 1);
  std::vector<std::string> lines = lines_of(page.substr(start, stop - start));
  // Commands ("$ ..."), each with the output shown under it, in the
  // no-fill blocks (.nf to .fi) of the section.
  std::vector<std::pair<std::string, std::string>> examples;
  bool in_block = false;
  for (const std::string &l : lines) {
    if (l.rfind(".nf", 0) == 0 || l.rfind(".fi", 0) == 0) {
      // The second letter tells .nf, which opens a block, from .fi, which closes it.
      in_block = l[1] == 'n';
    } else if (in_block && l.rfind("$ ", 0) == 0) {
      examples.push_back({unescape(l.substr(2)), ""});
    } else if (in_block && !examples.empty() && (l.empty() || l[0] != '.')) {
      // Lines starting with a dot are groff requests and are not output. Output that itself starts
      // with a dot is written with "\&" in front, so it passes the test above and loses the prefix
      // here. Blank lines are kept.
      examples.back().second += unescape(l) + "\n";
    }
  }
  // All examples share this directory and run in page order, so a later one can read a file that
  // an earlier one wrote.
  const std::string dir = fx::temp_path("man-examples");
  fx::run("mkdir -p " + quote(dir));
  // Put first on PATH below, so that a plain "tavo" in an example runs the tool under test.
  std::string tool_dir = tool().substr(0, tool().find_last_of('/'));
  int ran = 0;
  for (const auto &e : examples) {
    if (e.first.empty()) continue;
    SCOPED_TRACE(e.first);
    int status = -1;
    // The PROJ variables are unset so that the caller's settings do not reach the example.
    // Standard error is merged in, so a stray warning also breaks the comparison with the page.
    std::string out =
        fx::run("cd " + quote(dir) + " && env -u PROJ_DATA -u PROJ_LIB PATH=" + quote(tool_dir) +
                    ":\"$PATH\" sh -c " + quote(e.first) + " 2>&1",
                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, e.second);
    ++ran;
  }
  EXPECT_GT(ran, 0);  // the section was found and read
}

}  // namespace
