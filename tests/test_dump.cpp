// The dump: every section as whole text, for each mode that prints a
// different combination of them, on files loaded through the public entry
// point and on hand-built handles for states a sound file never reaches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fixture.h"
#include "tavo_test_internal.h"

namespace {

// A 2 x 2 grid in seconds: lat 50..51, lon 100..101 west (-101..-100 east),
// with node values that print exactly at 8 decimals.
fx::Grid tiny_grid() {
  fx::Grid g;
  // Limits are given in seconds, in the order south, north, east, west, then the two spacings.
  // 180000 / 3600 is 50 degrees, and one 3600-second step per axis gives 2 x 2 = 4 nodes.
  g.subs.push_back(
      fx::make_sub("TINY", "NONE", 180000, 183600, 360000, 363600, 3600, 3600, [](int r, int c) {
        fx::Node n;
        // Row and column have different weights, so a swapped or shifted node shows in the text:
        // (0,1) gives 0.75, (1,0) gives 1.5 and (1,1) gives 1.75. The fractions are sums of powers
        // of two, which a float holds exactly.
        n.lat_shift = static_cast<float>(0.5 + r + 0.25 * c);
        n.lon_shift = static_cast<float>(-(1.5 + r + 0.125 * c));
        // The latitude accuracy changes with the row and the longitude accuracy with the column,
        // so exchanging the two columns of the dump could not go unnoticed.
        n.lat_acc = static_cast<float>(0.0625 * (r + 1));
        n.lon_acc = static_cast<float>(0.03125 * (c + 1));
        return n;
      }));
  return g;
}

std::string dump(const TAVO_HDR *h, int mode) {
  return fx::capture([&](FILE *f) { tavo_dump(h, f, mode); });
}

// The sections of tiny_grid, each as the dump prints it.
std::string ov_section(const std::string &path) {
  // The path is spliced in because the fixture decides where the file lands. The closing blank
  // line belongs to the section, so sections can be joined by plain concatenation.
  return "filename " + path +
         "\n"
         "========  hdr ===================================\n"
         "NUM_OREC 11\n"
         "NUM_SREC 11\n"
         "NUM_FILE 1\n"
         "GS_TYPE  SECONDS\n"
         "VERSION  NTv2.0\n"
         "SYSTEM_F OLD\n"
         "SYSTEM_T NEW\n"
         "MAJOR_F  6378137.0\n"
         "MINOR_F  6356752.314\n"
         "MAJOR_T  6378137.0\n"
         "MINOR_T  6356752.314\n"
         "\n";
}

// Stands in for the overview section when the handle view is asked for without the images (mode
// 0x02). With 0x01 set as well, neither this banner nor the per-record one is expected.
std::string summary_banner(const std::string &path) {
  return "filename    " + path +
         "\n"
         "========  overview ==============\n";
}

// The conversion is the factor from file units to degrees, 1/3600 for seconds. The parent line
// starts with the record number, here 0, and names keep their padding to 8 characters.
const char *const SUMMARY =
    "num-recs         1\n"
    "num-parents      1\n"
    "parents        0 [ TINY     ]\n"
    "conversion  0.0002777777777777778  [ SECONDS  ]\n"
    "\n";

// Header values in file units, and right-aligned in 13 columns in degrees.
const char *const SUBFILE =
    "========    0 ===================================\n"
    "SUB_NAME TINY\n"
    "PARENT   NONE\n"
    "CREATED  20240101\n"
    "UPDATED  20240102\n"
    "S_LAT    180000.0       [          50.0 ]\n"
    "N_LAT    183600.0       [          51.0 ]\n"
    "E_LONG   360000.0       [         100.0 ]\n"
    "W_LONG   363600.0       [         101.0 ]\n"
    "LAT_INC  3600.0         [           1.0 ]\n"
    "LONG_INC 3600.0         [           1.0 ]\n"
    "GS_COUNT 4\n"
    "\n";

const char *const REC_BANNER = "======== sub-file 0 ==============\n";

// Degrees with east-positive longitudes, so the file's west limit becomes the minimum: 363600 /
// 3600 = 101 west is printed as -101.0. "num recs" is the node count, 2 x 2 = 4, not a number of
// records.
const char *const RECORD =
    "name        TINY    \n"
    "parent      NONE    \n"
    "num subs    0\n"
    "num recs    4\n"
    "num cols    2\n"
    "num rows    2\n"
    "lat min     50.0\n"
    "lat max     51.0\n"
    "lat inc     1.0\n"
    "lon min     -101.0\n"
    "lon max     -100.0\n"
    "lon inc     1.0\n"
    "\n";

// Repeated in front of each lattice row, because the dump starts a new table per row and closes it
// with a blank line.
const char *const COORD_HEAD =
    "   row     col        latitude       longitude       lat-shift       lon-shift\n"
    "------  ------  --------------  --------------  --------------  --------------\n";
// In this layout the coordinates give way to the accuracies, and the shifts move into the first
// two value columns.
const char *const ACC_HEAD =
    "   row     col       lat-shift       lon-shift    lat-accuracy    lon-accuracy\n"
    "------  ------  --------------  --------------  --------------  --------------\n";

// Node coordinates: row 0 at the south edge, column 0 at the east edge.
const std::string COORDS =
    std::string(COORD_HEAD) +
    "     0       0     50.00000000   -100.00000000      0.50000000     -1.50000000\n"
    "     0       1     50.00000000   -101.00000000      0.75000000     -1.62500000\n"
    "\n" +
    COORD_HEAD +
    "     1       0     51.00000000   -100.00000000      1.50000000     -2.50000000\n"
    "     1       1     51.00000000   -101.00000000      1.75000000     -2.62500000\n"
    "\n";

// Node (1,1) traced from tiny_grid: latitude shift 0.5 + 1 + 0.25 = 1.75, longitude shift -(1.5 +
// 1 + 0.125) = -2.625, accuracies 0.0625 * 2 = 0.125 and 0.03125 * 2 = 0.0625.
const std::string ACCURS =
    std::string(ACC_HEAD) +
    "     0       0      0.50000000     -1.50000000      0.06250000      0.03125000\n"
    "     0       1      0.75000000     -1.62500000      0.06250000      0.06250000\n"
    "\n" +
    ACC_HEAD +
    "     1       0      1.50000000     -2.50000000      0.12500000      0.03125000\n"
    "     1       1      1.75000000     -2.62500000      0.12500000      0.06250000\n"
    "\n";

TEST(Dump, ModesSelectTheSections) {
  const std::string path = fx::put("tiny.gsb", fx::to_gsb(tiny_grid()));
  // Three handles on one file separate what the mode asks for from what the handle holds: a
  // section whose data was not kept or not read has to vanish, or fall back, without disturbing
  // the others.
  fx::Handle kept(fx::load(path, true, true));
  fx::Handle bare(fx::load(path, false, true));    // no images, no accuracies
  fx::Handle nodata(fx::load(path, true, false));  // values left in the file
  ASSERT_TRUE(kept && bare && nodata);

  const std::string ov = ov_section(path);
  const std::string banner = summary_banner(path);
  // Modes are sums of bits: 0x01 images, 0x02 handle view, 0x10 node values, 0x20 accuracies in
  // place of coordinates. 0x04 cuts the first two down to the overview image, so 0x17 yields that
  // image and the values but no summary. Comparing the whole text also catches a section that
  // should not be there.
  struct Case {
    const char *what;
    const TAVO_HDR *h;
    int mode;
    std::string expect;
  } cases[] = {
      {"nothing", kept.get(), 0, ""},
      {"summary bit alone", kept.get(), 0x04, ""},
      {"accuracy bit alone", kept.get(), 0x20, ""},
      {"values only", kept.get(), 0x10, COORDS},
      {"handle view, with banners", kept.get(), 0x02, banner + SUMMARY + REC_BANNER + RECORD},
      {"images and handle view", kept.get(), 0x03, ov + SUMMARY + SUBFILE + RECORD},
      {"no images kept: no banner, no filename", bare.get(), 0x03, std::string(SUMMARY) + RECORD},
      {"overview image only", kept.get(), 0x05, ov},
      {"0x04 leaves the overview image and the values", kept.get(), 0x17, ov + COORDS},
      {"accuracies", kept.get(), 0x30, ACCURS},
      {"no accuracies held: coordinates", bare.get(), 0x30, COORDS},
      {"everything", kept.get(), 0x33, ov + SUMMARY + SUBFILE + RECORD + ACCURS},
      {"values not in memory", nodata.get(), 0x12, banner + SUMMARY + REC_BANNER + RECORD},
  };
  for (const Case &c : cases) EXPECT_EQ(dump(c.h, c.mode), c.expect) << c.what;
}

// Two top-level grids, the first with two children listed after them:
// labels on the first line of each list only, numbers in 4 columns.
TEST(Dump, ParentAndChildLists) {
  // File order fixes the record numbers: A is 0, B is 1, C1 is 2 and C2 is 3. The lists below
  // print these numbers, so reordering the grids changes the expected text.
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::make_sub("A", "NONE", 40, 44, 76, 80, 1, 1));
  g.subs.push_back(fx::make_sub("B", "NONE", 40, 44, 66, 70, 1, 1));
  g.subs.push_back(fx::make_sub("C1", "A", 41, 42, 78, 79, 0.5, 0.5));
  g.subs.push_back(fx::make_sub("C2", "A", 42, 43, 77, 78, 0.5, 0.5));
  // Neither images nor node values are loaded; the summary and the record section must come from
  // the linked records alone.
  fx::Handle h(fx::load(fx::put("tree.gsb", fx::to_gsb(g)), false, false));
  ASSERT_TRUE(h);

  // Children count as records but not as parents, hence 4 against 2.
  EXPECT_EQ(fx::capture([&](FILE *f) { tavo_dump_hdr(h.get(), f, 0x03); }),
            "num-recs         4\n"
            "num-parents      2\n"
            "parents        0 [ A        ]\n"
            "               1 [ B        ]\n"
            "conversion  1.0  [ DEGREES  ]\n"
            "\n");
  // Bit 0x01 in the mode suppresses the sub-file banner even though this handle has no images; the
  // call for record 2 below passes 0x02 alone and gets the banner.
  EXPECT_EQ(fx::capture([&](FILE *f) { tavo_dump_rec(h.get(), f, 0, 0x03); }),
            "name        A       \n"
            "parent      NONE    \n"
            "num subs    2\n"
            "sub files      2 [ C1       ]\n"
            "               3 [ C2       ]\n"
            "num recs    25\n"
            "num cols    5\n"
            "num rows    5\n"
            "lat min     40.0\n"
            "lat max     44.0\n"
            "lat inc     1.0\n"
            "lon min     -80.0\n"
            "lon max     -76.0\n"
            "lon inc     1.0\n"
            "\n");
  // A child names its parent and the parent's record number.
  EXPECT_EQ(fx::capture([&](FILE *f) { tavo_dump_rec(h.get(), f, 2, 0x02); }),
            "======== sub-file 2 ==============\n"
            "name        C1      \n"
            "parent      A         [ 0 ]\n"
            "num subs    0\n"
            "num recs    9\n"
            "num cols    3\n"
            "num rows    3\n"
            "lat min     41.0\n"
            "lat max     42.0\n"
            "lat inc     0.5\n"
            "lon min     -79.0\n"
            "lon max     -78.0\n"
            "lon inc     0.5\n"
            "\n");
}

// The image section prints the keywords the image holds, not fixed ones.
TEST(Dump, ImagesPrintTheirOwnKeywords) {
  fx::Grid g = tiny_grid();
  // Index 3 is the fourth overview keyword, GS_TYPE, and index 4 below is the fifth sub-file
  // keyword, S_LAT. The load must still succeed and find the values behind the altered words.
  g.kw[3] = "gs_type";
  g.subs[0].kw[4] = "S_LATX";
  const std::string path = fx::put("keywords.gsb", fx::to_gsb(g));
  fx::Handle h(fx::load(path, true, false));
  ASSERT_TRUE(h);
  const std::string out = dump(h.get(), 0x01);
  // The leading newline ties the match to the start of a line. Keywords are padded to 8 columns
  // and followed by one blank, so the 7 letters of gs_type are followed by two.
  EXPECT_NE(out.find("\ngs_type  SECONDS\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nS_LATX   180000.0       [          50.0 ]\n"), std::string::npos) << out;
}

// Records cut away by an extent print neither image nor record section.
TEST(Dump, InactiveRecordsAreSilent) {
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::make_sub("WEST", "NONE", 40, 44, 76, 80, 1, 1));
  g.subs.push_back(fx::make_sub("EAST", "NONE", 40, 44, 66, 70, 1, 1));
  // West, south, east, north. WEST spans -80..-76 and lies wholly outside; EAST spans -70..-66 and
  // lies wholly inside. The dropped record keeps its place in the array, so EAST is still number
  // 1.
  TAVO_EXTENT ext = {-71.0, 30.0, -60.0, 50.0};
  fx::Handle h(fx::load(fx::put("clip.gsb", fx::to_gsb(g)), true, true, &ext));
  ASSERT_TRUE(h);
  ASSERT_FALSE(h->recs[0].active);
  // The section functions are called directly with the record's number, so the silence must come
  // from their own check of the active flag and not from a caller that skips the record.
  for (int mode : {0x01, 0x02, 0x03}) {
    EXPECT_EQ(fx::capture([&](FILE *f) { tavo_dump_sf(h.get(), f, 0, mode); }), "") << mode;
    EXPECT_EQ(fx::capture([&](FILE *f) { tavo_dump_rec(h.get(), f, 0, mode); }), "") << mode;
  }
  // Counter-check on the surviving record: the empty results above are not simply what these
  // functions print for any record of this handle.
  EXPECT_NE(fx::capture([&](FILE *f) { tavo_dump_rec(h.get(), f, 1, 0x02); }), "");
  EXPECT_NE(fx::capture([&](FILE *f) { tavo_dump_sf(h.get(), f, 1, 0x01); }), "");
}

// A handle whose header reading failed before the record array existed
// prints its summary and nothing per record; no handle prints nothing.
TEST(Dump, HandleWithoutRecords) {
  // Zero-initialised, so the record array, the images and the parent list are null while num_recs
  // below claims three records. The dump has to test the pointers and not rely on the count.
  TAVO_HDR h{};
  std::strcpy(h.path, "broken.gsb");
  std::strcpy(h.gs_type, "SECONDS ");
  h.hdr_conv = 1.0 / 3600.0;
  h.num_recs = 3;
  EXPECT_EQ(dump(&h, 0x33),
            "num-recs         3\n"
            "num-parents      0\n"
            "conversion  0.0002777777777777778  [ SECONDS  ]\n"
            "\n");
  // One number below the range, one that the count allows, and one just past it. The three
  // functions write into a single capture, so output from any of them fails the check.
  for (int n : {-1, 0, 3}) {
    EXPECT_EQ(fx::capture([&](FILE *f) {
                tavo_dump_sf(&h, f, n, 0x03);
                tavo_dump_rec(&h, f, n, 0x03);
                tavo_dump_data(&h, f, n, 0x30);
              }),
              "")
        << n;
  }
  EXPECT_EQ(dump(nullptr, 0x33), "");
  tavo_dump(&h, nullptr, 0x33);  // no stream: nothing to do, nothing to crash on
}

// GS_COUNT below rows x columns: the arrays hold only GS_COUNT nodes, so the
// walk stops at the last one held and says how many are missing.
TEST(Dump, ShortCountStopsAtTheLastNodeHeld) {
  constexpr int HELD = 4;
  // Allocated at exactly HELD nodes, so a walk over the full 2 x 3 lattice would read past the
  // end. The record below only borrows these arrays, which outlive it.
  std::unique_ptr<TAVO_SHIFT[]> shifts(new TAVO_SHIFT[HELD]);
  std::unique_ptr<TAVO_SHIFT[]> accurs(new TAVO_SHIFT[HELD]);
  for (int k = 0; k < HELD; k++) {
    // Element 0 is the longitude value and element 1 the latitude value, the reverse of the
    // printed order. Node k = 3 holds -2.0 and 0.75 and prints as 0.75, -2.0.
    shifts[k][0] = -0.5f * static_cast<float>(k + 1);
    shifts[k][1] = 0.25f * static_cast<float>(k);
    accurs[k][0] = 0.125f;
    accurs[k][1] = 0.0625f;
  }
  TAVO_REC rec{};
  std::strcpy(rec.record_name, "SHORT   ");
  std::strcpy(rec.parent_name, "NONE    ");
  // Without this flag the record counts as dropped and prints nothing.
  rec.active = 1;
  rec.num = HELD;
  rec.nrows = 2;
  rec.ncols = 3;
  rec.lat_min = 10.0;
  rec.lat_max = 11.0;
  rec.lat_inc = 1.0;
  // Column 0 lies at lon_max and columns run west, so the three columns fall at 5, 3 and 1. A
  // spacing that differs from the latitude's shows up any mix-up of the two.
  rec.lon_min = 1.0;
  rec.lon_max = 5.0;
  rec.lon_inc = 2.0;
  rec.shifts = shifts.get();
  rec.accurs = accurs.get();
  TAVO_HDR h{};
  h.num_recs = 1;
  h.recs = &rec;

  // Nodes 0..2 fill row 0 and node 3 is row 1, column 0. The broken row still gets its heading and
  // closing blank line before the notice, which counts 6 - 4 = 2 nodes.
  EXPECT_EQ(dump(&h, 0x10),
            std::string(COORD_HEAD) +
                "     0       0     10.00000000      5.00000000      0.00000000     -0.50000000\n"
                "     0       1     10.00000000      3.00000000      0.25000000     -1.00000000\n"
                "     0       2     10.00000000      1.00000000      0.50000000     -1.50000000\n"
                "\n" +
                COORD_HEAD +
                "     1       0     11.00000000      5.00000000      0.75000000     -2.00000000\n"
                "\n"
                "GS_COUNT 4 short of 2 rows x 3 cols: 2 nodes not printed\n"
                "\n");
  EXPECT_EQ(dump(&h, 0x30),
            std::string(ACC_HEAD) +
                "     0       0      0.00000000     -0.50000000      0.06250000      0.12500000\n"
                "     0       1      0.25000000     -1.00000000      0.06250000      0.12500000\n"
                "     0       2      0.50000000     -1.50000000      0.06250000      0.12500000\n"
                "\n" +
                ACC_HEAD +
                "     1       0      0.75000000     -2.00000000      0.06250000      0.12500000\n"
                "\n"
                "GS_COUNT 4 short of 2 rows x 3 cols: 2 nodes not printed\n"
                "\n");
}

// The same through a loaded file: 3 x 4 lattice, GS_COUNT 5.
TEST(Dump, ShortCountInAFile) {
  fx::Grid g = fx::simple_grid();
  // GS_COUNT follows the number of nodes, while the limits and spacings still describe 12. One
  // full row of 4 and a single node of the next remain, so 7 are reported as not printed.
  g.subs[0].nodes.resize(5);
  // Loaded without images and accuracies, so mode 0x30 falls back to the coordinate layout.
  // Endings such as 0.25999999 are the nearest float values shown at 8 decimals.
  fx::Handle h(fx::load(fx::put("short.gsb", fx::to_gsb(g)), false, true));
  ASSERT_TRUE(h);
  EXPECT_EQ(dump(h.get(), 0x30),
            std::string(COORD_HEAD) +
                "     0       0     50.00000000   -100.00000000      0.25000000     -0.50000000\n"
                "     0       1     50.00000000   -101.00000000      0.25999999     -1.50000000\n"
                "     0       2     50.00000000   -102.00000000      0.27000001     -2.50000000\n"
                "     0       3     50.00000000   -103.00000000      0.28000000     -3.50000000\n"
                "\n" +
                COORD_HEAD +
                "     1       0     51.00000000   -100.00000000      1.25000000     -0.50999999\n"
                "\n"
                "GS_COUNT 5 short of 3 rows x 4 cols: 7 nodes not printed\n"
                "\n");
}

// The dump describes the file, not its representation: a big-endian
// unpadded twin and the text twin print the same as the padded binary file,
// but for the path.
TEST(Dump, TwinsPrintAlike) {
  const fx::Grid g = fx::parent_child_grid();
  const std::string base = fx::put("twin.gsb", fx::to_gsb(g));
  fx::Handle h(fx::load(base));
  ASSERT_TRUE(h);
  const std::string expect = dump(h.get(), 0x33);
  for (const std::string &path :
       {fx::put("twin_be.gsb", fx::to_gsb(g, true, false)), fx::put("twin.gsa", fx::to_gsa(g))}) {
    fx::Handle t(fx::load(path));
    ASSERT_TRUE(t);
    // The path is the one text that may differ, as it appears in the filename line. It is replaced
    // after loading, and base already fitted this field in the first handle.
    std::strcpy(t->path, base.c_str());
    EXPECT_EQ(dump(t.get(), 0x33), expect) << path;
  }
}

// A real agency grid against an independent reader: the header texts that
// GDAL reports as metadata, and the lattice size it reports.
TEST(Dump, RealGridAgreesWithGdal) {
  const std::string path = fx::real_grid("ntf_r93.gsb");
  // The grid and the program are optional on a test machine, so their absence skips the test and
  // does not fail it.
  if (path.empty() || !fx::have_program("gdalinfo")) GTEST_SKIP() << "grid or gdalinfo missing";
  fx::Handle h(fx::load(path, true, false));
  ASSERT_TRUE(h);
  const std::string out = dump(h.get(), 0x03);
  // rfind with position 0 can match nowhere but at the start, which makes this a test for a
  // prefix.
  EXPECT_EQ(out.rfind("filename " + path + "\n========  hdr ====", 0), 0u) << out;

  const std::string info = fx::run("gdalinfo '" + path + "'");
  for (const char *key :
       {"GS_TYPE", "VERSION", "SYSTEM_F", "SYSTEM_T", "SUB_NAME", "PARENT", "CREATED", "UPDATED"}) {
    // The two blanks before the key and the equals sign after it tie the search to a whole
    // metadata key in the report.
    const std::string tag = std::string("  ") + key + "=";
    const size_t at = info.find(tag);
    ASSERT_NE(at, std::string::npos) << key << " missing from gdalinfo output";
    const size_t from = at + tag.size();
    // The value runs to the end of its line. Should the last line have no newline, find returns
    // npos and substr stops at the end of the text.
    const std::string value = info.substr(from, info.find('\n', from) - from);
    // Key column, blank and newlines take 11 characters, which leaves 52 for the value. A longer
    // one would be cut by snprintf, lose its closing newline and fail to match.
    char line[64];
    std::snprintf(line, sizeof line, "\n%-8s %s\n", key, value.c_str());
    EXPECT_NE(out.find(line), std::string::npos) << "expected" << line << "in\n" << out;
  }

  int cols = 0, rows = 0;
  const size_t size_at = info.find("Size is ");
  ASSERT_NE(size_at, std::string::npos);
  // GDAL gives columns before rows. Both numbers must be parsed, or the comparisons below would
  // run against zeros.
  ASSERT_EQ(std::sscanf(info.c_str() + size_at, "Size is %d, %d", &cols, &rows), 2);
  EXPECT_NE(out.find("\nnum cols    " + std::to_string(cols) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nnum rows    " + std::to_string(rows) + "\n"), std::string::npos) << out;
  // The node count must equal rows times columns, so this also shows that the file's GS_COUNT
  // agrees with its lattice.
  EXPECT_NE(out.find("\nnum recs    " + std::to_string(rows * cols) + "\n"), std::string::npos);
}

}  // namespace
