// The listing, as whole text: one grid, a parent with a child, summary mode
// with and without headings, a clipped file and a handle with no records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.h"

namespace {

std::string list(const TAVO_HDR *h, int mode, TAVO_BOOL headings) {
  return fx::capture([&](FILE *f) { tavo_list(h, f, mode, headings); });
}

const char *const HEADINGS =
    "filename\n"
    "  num sub-file par  lon-min  lat-min  lon-max  lat-max  d-lon  d-lat nrow ncol\n"
    "  --- -------- --- -------- -------- -------- -------- ------ ------ ---- ----\n";

const char *const SUMMARY_HEADINGS =
    "filename                             num  lon-min  lat-min  lon-max  lat-max\n"
    "-----------------------------------  --- -------- -------- -------- --------\n";

// One grid: no parent number, no total line, then an empty line.
TEST(List, OneGrid) {
  fx::Grid g;
  g.subs.push_back(fx::make_sub("TINY", "NONE", 180000, 183600, 360000, 363600, 3600, 3600));
  const std::string path = fx::put("one.gsb", fx::to_gsb(g));
  fx::Handle h(fx::load(path, false, false));
  ASSERT_TRUE(h);
  const std::string body =
      path +
      "\n"
      "    0 TINY      -- -101.000   50.000 -100.000   51.000  1.000  1.000    2    2\n"
      "\n";
  EXPECT_EQ(list(h.get(), 0, 0), body);
  EXPECT_EQ(list(h.get(), 0, 1), HEADINGS + body);
}

// A parent and its child: the child names its parent's number, and the
// total line gives the file's extent.  Bits other than 0x04 change nothing.
TEST(List, ParentWithChild) {
  const std::string path = fx::put("pc.gsb", fx::to_gsb(fx::parent_child_grid()));
  fx::Handle h(fx::load(path, false, false));
  ASSERT_TRUE(h);
  const std::string expect =
      path +
      "\n"
      "    0 PARENT    --  -80.000   40.000  -76.000   44.000  1.000  1.000    5    5\n"
      "    1 CHILD      0  -79.000   41.000  -77.000   43.000  0.500  0.500    5    5\n"
      "  tot --------      -80.000   40.000  -76.000   44.000\n"
      "\n";
  for (int mode : {0, 0x01, 0x02, 0x10, 0x33}) EXPECT_EQ(list(h.get(), mode, 0), expect) << mode;
}

// One line per file, the path left-justified in 36 columns; a longer path
// pushes the other columns right.  No empty line follows.
TEST(List, SummaryMode) {
  fx::Handle h(fx::load(fx::put("pc.gsb", fx::to_gsb(fx::parent_child_grid())), false, false));
  ASSERT_TRUE(h);
  std::strcpy(h->path, "pc.gsb");
  const std::string line =
      "pc.gsb                                 2  -80.000   40.000  -76.000   44.000\n";
  EXPECT_EQ(list(h.get(), TAVO_LIST_SUMMARY, 1), SUMMARY_HEADINGS + line);
  EXPECT_EQ(list(h.get(), TAVO_LIST_SUMMARY, 0), line);
  EXPECT_EQ(list(h.get(), 0x37, 0), line);

  std::strcpy(h->path, "/data/grids/regional/adjustment_2.gsb");
  EXPECT_EQ(list(h.get(), TAVO_LIST_SUMMARY, 0),
            "/data/grids/regional/adjustment_2.gsb   2  -80.000   40.000  -76.000   44.000\n");
}

// Records cut away by an extent are not listed, the listed ones keep their
// positions in the file, and the counts and extent are the file's own.
TEST(List, ClippedFile) {
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::make_sub("WEST", "NONE", 40, 44, 76, 80, 1, 1));
  g.subs.push_back(fx::make_sub("WESTSUB", "WEST", 41, 43, 77, 79, 0.5, 0.5));
  g.subs.push_back(fx::make_sub("EAST", "NONE", 40, 44, 66, 70, 1, 1));
  TAVO_EXTENT ext = {-71.0, 30.0, -60.0, 50.0};
  const std::string path = fx::put("clip.gsb", fx::to_gsb(g));
  fx::Handle h(fx::load(path, false, false, &ext));
  ASSERT_TRUE(h);
  EXPECT_EQ(list(h.get(), 0, 0),
            path +
                "\n"
                "    2 EAST      --  -70.000   40.000  -66.000   44.000  1.000  1.000    5    5\n"
                "  tot --------      -80.000   40.000  -66.000   44.000\n"
                "\n");
  std::strcpy(h->path, "clip.gsb");
  EXPECT_EQ(list(h.get(), TAVO_LIST_SUMMARY, 0),
            "clip.gsb                               3  -80.000   40.000  -66.000   44.000\n");
}

// A handle whose header reading failed before the record array existed
// lists no record lines; no handle lists nothing.
TEST(List, HandleWithoutRecords) {
  TAVO_HDR h{};
  std::strcpy(h.path, "broken.gsb");
  h.num_recs = 2;
  h.lat_min = 90.0;
  h.lat_max = -90.0;
  h.lon_min = 360.0;
  h.lon_max = -360.0;
  EXPECT_EQ(list(&h, 0, 0),
            "broken.gsb\n"
            "  tot --------      360.000   90.000 -360.000  -90.000\n"
            "\n");
  EXPECT_EQ(list(nullptr, 0, 1), "");
  tavo_list(&h, nullptr, 0, 1);  // no stream: nothing to do, nothing to crash on
}

}  // namespace
