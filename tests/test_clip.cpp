// Tests of extent clipping: which records a window drops, how the others
// are cut in whole cells, the byte skips and images of a trimmed record, and
// that the clipped values are the right nodes of the original.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "tavo_test_internal.h"

namespace {

// The example grid: lat 40..50, lon -80..-70 (file: E_LONG 70, W_LONG 80),
// 1 degree, 11 x 11 nodes.
fx::Grid example_grid() {
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::make_sub("BIG", "NONE", 40, 50, 70, 80, 1, 1));
  return g;
}

// A parent with two children at half its spacing: A in the south-west,
// B north-east of it.
fx::Grid two_children_grid() {
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::make_sub("PARENT", "NONE", 40, 44, 76, 80, 1, 1));
  g.subs.push_back(fx::make_sub("A", "PARENT", 41, 42, 78, 79, 0.5, 0.5));
  g.subs.push_back(fx::make_sub("B", "PARENT", 42, 43, 77, 78, 0.5, 0.5));
  return g;
}

std::string put_gsb(const std::string &name, const fx::Grid &g) {
  return fx::put(name, fx::to_gsb(g));
}

// Clipped node (irow, icol) is original node (irow + south, icol + east):
// rows count from the south, columns from the east.
void expect_window_of(const TAVO_REC &clipped, const TAVO_REC &orig, int south, int east) {
  ASSERT_NE(clipped.shifts, nullptr);
  ASSERT_NE(orig.shifts, nullptr);
  for (int irow = 0; irow < clipped.nrows; irow++) {
    for (int icol = 0; icol < clipped.ncols; icol++) {
      const int k = irow * clipped.ncols + icol;
      const int o = (irow + south) * orig.ncols + icol + east;
      SCOPED_TRACE("node " + std::to_string(irow) + "," + std::to_string(icol));
      EXPECT_EQ(clipped.shifts[k][0], orig.shifts[o][0]);
      EXPECT_EQ(clipped.shifts[k][1], orig.shifts[o][1]);
      if (clipped.accurs) {
        EXPECT_EQ(clipped.accurs[k][0], orig.accurs[o][0]);
        EXPECT_EQ(clipped.accurs[k][1], orig.accurs[o][1]);
      }
    }
  }
}

// A record built in memory, for geometry no small file can carry.
TAVO_REC make_rec(const char *name, double lat_min, double lon_min, double inc, int nrows,
                  int ncols) {
  TAVO_REC r;
  memset(&r, 0, sizeof r);
  snprintf(r.record_name, sizeof r.record_name, "%-8s", name);
  snprintf(r.parent_name, sizeof r.parent_name, "%-8s", "NONE");
  r.active = 1;
  r.nrows = nrows;
  r.ncols = ncols;
  r.num = nrows * ncols;
  r.lat_min = lat_min;
  r.lat_inc = inc;
  r.lat_max = lat_min + (nrows - 1) * inc;
  r.lon_min = lon_min;
  r.lon_inc = inc;
  r.lon_max = lon_min + (ncols - 1) * inc;
  return r;
}

// Clips a handle holding only rec (degrees) to ext and returns the code.
int clip_alone(TAVO_REC *rec, TAVO_EXTENT ext) {
  TAVO_HDR hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.recs = rec;
  hdr.num_recs = 1;
  hdr.hdr_conv = 1.0;
  return tavo_process_extent(&hdr, &ext);
}

}  // namespace

TEST(ExtentIsEmpty, NullOrDegenerateWindows) {
  // Two units in the last place of 75, inside the tolerance of 76 * 2^-50.
  const double tiny = 3e-14;
  const struct {
    TAVO_EXTENT ext;
    bool empty;
  } cases[] = {
      {{-75, 44, -75, 46}, true},          {{-75, 44, -72, 44}, true},
      {{-75 + tiny, 44, -75, 46}, true},    // equal within the tolerance
      {{-75, 44, -72, 44 + 1e-12}, false},  // beyond it
      {{-72, 46, -75, 44}, false},          // order is not examined
  };
  EXPECT_TRUE(tavo_extent_is_empty(nullptr));
  for (const auto &c : cases) EXPECT_EQ(tavo_extent_is_empty(&c.ext), c.empty ? 1 : 0);
}

TEST(ProcessExtent, TheExampleWindow) {
  const std::string path = put_gsb("example.gsb", example_grid());
  fx::Handle whole(fx::load(path));
  ASSERT_TRUE(whole);

  TAVO_EXTENT ext = {-75.5, 44.7, -72.2, 46.1};
  for (bool read : {true, false}) {
    SCOPED_TRACE(read ? "values read" : "values in the file");
    fx::Handle h(fx::load(path, true, read, &ext));
    ASSERT_TRUE(h);
    const TAVO_REC &r = h->recs[0];
    EXPECT_TRUE(r.active);
    EXPECT_EQ(r.lon_min, -76.0);
    EXPECT_EQ(r.lon_max, -72.0);
    EXPECT_EQ(r.lat_min, 44.0);
    EXPECT_EQ(r.lat_max, 47.0);
    EXPECT_EQ(r.ncols, 5);
    EXPECT_EQ(r.nrows, 4);
    EXPECT_EQ(r.num, 20);
    EXPECT_EQ(r.sskip, 704);
    EXPECT_EQ(r.nskip, 528);
    EXPECT_EQ(r.wskip, 64);
    EXPECT_EQ(r.eskip, 32);
    EXPECT_EQ(r.offset, 352);
    EXPECT_EQ(r.lat_inc, 1.0);
    EXPECT_EQ(r.lon_inc, 1.0);
    // The image, in the file's units with west-positive longitudes.
    const TAVO_FILE_SF &sf = h->subfiles[0];
    EXPECT_EQ(sf.d_s_lat, 44.0);
    EXPECT_EQ(sf.d_n_lat, 47.0);
    EXPECT_EQ(sf.d_e_lon, 72.0);
    EXPECT_EQ(sf.d_w_lon, 76.0);
    EXPECT_EQ(sf.i_gs_count, 20);
    EXPECT_EQ(sf.d_lat_inc, 1.0);
    EXPECT_EQ(h->overview->i_num_file, 1);
    // The handle's bounds stay those of the file.
    EXPECT_EQ(h->lat_min, 40.0);
    EXPECT_EQ(h->lon_min, -80.0);
    if (read) expect_window_of(r, whole->recs[0], 4, 2);
  }
}

TEST(ProcessExtent, WindowsThatChangeNothing) {
  const std::string path = put_gsb("nochange.gsb", fx::parent_child_grid());
  fx::Handle ref(fx::load(path, true, false));
  ASSERT_TRUE(ref);
  const TAVO_EXTENT cases[] = {
      {-80, 40, -80, 44},  // no width
      {-80, 42, -76, 42},  // no height
      {-80, 40, -76, 44},  // exactly the parent
      {-100, 0, 0, 80},    // all around it
      {NAN, 40, -76, 44},  // no number: nothing can be cut
  };
  for (const TAVO_EXTENT &c : cases) {
    SCOPED_TRACE(std::to_string(c.wlon) + " " + std::to_string(c.slat) + " " +
                 std::to_string(c.elon) + " " + std::to_string(c.nlat));
    fx::Handle h(fx::load(path, true, false));
    ASSERT_TRUE(h);
    // Linking would reset this count; an unchanged tree is not re-linked.
    h->num_parents = 77;
    TAVO_EXTENT ext = c;
    EXPECT_EQ(tavo_process_extent(h.get(), &ext), 0);
    EXPECT_EQ(h->num_parents, 77);
    for (int n = 0; n < 2; n++) {
      EXPECT_TRUE(h->recs[n].active);
      EXPECT_EQ(h->recs[n].num, ref->recs[n].num);
      EXPECT_EQ(h->recs[n].lat_min, ref->recs[n].lat_min);
      EXPECT_EQ(h->recs[n].lon_max, ref->recs[n].lon_max);
      EXPECT_EQ(h->recs[n].sskip + h->recs[n].nskip + h->recs[n].wskip + h->recs[n].eskip, 0);
    }
    EXPECT_EQ(0, memcmp(h->subfiles, ref->subfiles, 2 * sizeof(TAVO_FILE_SF)));
  }
  fx::Handle h(fx::load(path, true, false));
  EXPECT_EQ(tavo_process_extent(h.get(), nullptr), 0);
}

TEST(ProcessExtent, WindowsThatLeaveNothing) {
  // Disjoint, touching an edge only, or inverted so far that no column is
  // left: every record is dropped and the load fails with 313.
  const std::string path = put_gsb("nothing.gsb", fx::parent_child_grid());
  const TAVO_EXTENT cases[] = {
      {10, 10, 20, 20},    // far away
      {-76, 40, -70, 44},  // west edge on the parent's east edge
      {-90, 30, -80, 50},  // east edge on its west edge
      {-90, 44, -70, 50},  // south edge on its north edge
      {-90, 30, -70, 40},  // north edge on its south edge
      {-77, 41, -79, 43},  // west east of east: the cuts overlap
  };
  for (const TAVO_EXTENT &c : cases) {
    for (bool read : {false, true}) {
      SCOPED_TRACE(std::to_string(c.wlon) + " " + std::to_string(c.slat) + " " +
                   std::to_string(c.elon) + " " + std::to_string(c.nlat));
      TAVO_EXTENT ext = c;
      int rc = -1;
      fx::Handle h(tavo_load_file(path.c_str(), 1, read, &ext, &rc));
      ASSERT_TRUE(h);
      EXPECT_EQ(rc, TAVO_ERR_INV_EXTENT);
      EXPECT_EQ(h->fp, nullptr);
      EXPECT_FALSE(h->recs[0].active);
      EXPECT_FALSE(h->recs[1].active);
      EXPECT_EQ(h->recs[0].shifts, nullptr);
      // Nothing leads to the dropped grids any more.
      EXPECT_EQ(h->first_parent, nullptr);
      EXPECT_EQ(h->num_parents, 0);
    }
  }
}

TEST(ProcessExtent, EdgeTouchingWindowDropsOnlyWhatItTouches) {
  // The window's west edge is child A's east edge (-78): A goes, while the
  // parent is trimmed and child B, wholly inside, stays as it was.
  const std::string path = put_gsb("touch.gsb", two_children_grid());
  TAVO_EXTENT ext = {-78, 40, -76, 44};
  fx::Handle h(fx::load(path, true, true, &ext));
  ASSERT_TRUE(h);
  const TAVO_REC &parent = h->recs[0], &a = h->recs[1], &b = h->recs[2];
  EXPECT_TRUE(parent.active);
  EXPECT_FALSE(a.active);
  EXPECT_EQ(a.shifts, nullptr);
  EXPECT_TRUE(b.active);
  EXPECT_EQ(parent.lon_min, -78.0);
  EXPECT_EQ(parent.ncols, 3);
  EXPECT_EQ(parent.wskip, 2 * 16);
  EXPECT_EQ(b.num, 9);
  EXPECT_EQ(b.sskip + b.eskip + b.wskip + b.nskip, 0);
  // Re-linked over what remains.
  EXPECT_EQ(parent.num_subs, 1);
  EXPECT_EQ(parent.sub, &b);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(h->num_parents, 1);
  EXPECT_EQ(h->first_parent, &parent);
  EXPECT_EQ(h->overview->i_num_file, 2);
  EXPECT_EQ(h->num_recs, 3);
}

TEST(ProcessExtent, ChildrenAreCutInWholeParentCells) {
  // Child lat 41..43, lon -79..-77 at 0.5 inside a 1-degree parent.  The
  // window's west edge lies 0.7 degrees into the child: a whole own cell,
  // but no whole parent cell, so no column is cut.  Its south edge lies 1.6
  // degrees in: one parent cell, two own rows (not three).
  const std::string path = put_gsb("halves.gsb", fx::parent_child_grid());
  fx::Handle whole(fx::load(path));
  TAVO_EXTENT ext = {-78.3, 42.6, -77.1, 44};
  fx::Handle h(fx::load(path, true, true, &ext));
  ASSERT_TRUE(h);
  const TAVO_REC &parent = h->recs[0], &child = h->recs[1];
  EXPECT_EQ(parent.lon_min, -79.0);
  EXPECT_EQ(parent.lon_max, -77.0);
  EXPECT_EQ(parent.lat_min, 42.0);
  EXPECT_EQ(parent.num, 9);

  EXPECT_EQ(child.lon_min, -79.0);
  EXPECT_EQ(child.lon_max, -77.0);
  EXPECT_EQ(child.lat_min, 42.0);
  EXPECT_EQ(child.lat_max, 43.0);
  EXPECT_EQ(child.nrows, 3);
  EXPECT_EQ(child.ncols, 5);
  EXPECT_EQ(child.num, 15);
  EXPECT_EQ(child.sskip, 2 * 5 * 16);
  EXPECT_EQ(child.wskip, 0);
  EXPECT_EQ(child.eskip, 0);
  EXPECT_EQ(h->subfiles[1].d_s_lat, 42.0);
  EXPECT_EQ(h->subfiles[1].i_gs_count, 15);
  expect_window_of(child, whole->recs[1], 2, 0);
  expect_window_of(parent, whole->recs[0], 2, 1);
  EXPECT_EQ(parent.num_subs, 1);
}

TEST(ProcessExtent, ChildBeforeItsParentIsCountedOnce) {
  // File order: a child, its parent, and an unrelated grid far east.  The
  // window keeps only the last: the child is dropped at its own turn and
  // skipped when its parent's subtree goes.
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::make_sub("CHILD", "PARENT", 41, 43, 77, 79, 0.5, 0.5));
  g.subs.push_back(fx::make_sub("PARENT", "NONE", 40, 44, 76, 80, 1, 1));
  g.subs.push_back(fx::make_sub("EAST", "NONE", 40, 44, 0, 4, 1, 1));
  TAVO_EXTENT ext = {-5, 39, 1, 45};
  fx::Handle h(fx::load(put_gsb("order.gsb", g), true, true, &ext));
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->recs[0].active);
  EXPECT_FALSE(h->recs[1].active);
  EXPECT_TRUE(h->recs[2].active);
  EXPECT_EQ(h->overview->i_num_file, 1);
  EXPECT_EQ(h->num_parents, 1);
  EXPECT_EQ(h->first_parent, &h->recs[2]);
}

TEST(Inactivate, DropsTheSubtreeAndCountsWhatChanged) {
  fx::Handle h(fx::load(put_gsb("tree.gsb", two_children_grid()), true, false));
  ASSERT_TRUE(h);
  // Child A first, then the whole tree: A is not counted twice.
  EXPECT_EQ(tavo_inactivate(h.get(), &h->recs[1], 3), 2);
  EXPECT_EQ(tavo_inactivate(h.get(), &h->recs[0], 2), 0);
  for (int n = 0; n < 3; n++) EXPECT_FALSE(h->recs[n].active);
  EXPECT_EQ(tavo_inactivate(h.get(), &h->recs[0], 5), 5);
}

TEST(ProcessExtent, RecordsThatCannotBeTrimmedAreKeptWhole) {
  // Partly inside the window, but the cut cannot be made soundly: the
  // record stays exactly as it was (it still covers the window).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *what;
    TAVO_REC rec;
    TAVO_EXTENT ext;
  };
  std::vector<Case> cases;
  TAVO_REC r = make_rec("G", 0, 0, 1, 11, 11);
  const TAVO_EXTENT middle = {2.5, 2.5, 7.5, 7.5};
  r.num = 120;
  cases.push_back({"GS_COUNT below rows x columns", r, middle});
  r.num = 122;
  cases.push_back({"GS_COUNT above rows x columns", r, middle});
  r = make_rec("G", 0, 0, 1, 11, 11);
  r.lat_inc = 0;
  cases.push_back({"zero LAT_INC", r, middle});
  r.lat_inc = nan;
  cases.push_back({"NaN LAT_INC", r, middle});
  r = make_rec("G", 0, 0, 1, 11, 11);
  r.lon_inc = inf;
  cases.push_back({"infinite LONG_INC", r, middle});
  r = make_rec("G", 0, 0, 1, 11, 11);
  r.lon_inc = 1e-300;
  cases.push_back({"cut beyond the int range", r, middle});
  // 20000 x 20000 nodes: cutting 10000 rows in the south would skip
  // 3.2e9 bytes, more than the skip field holds.
  cases.push_back({"south skip beyond the int range",
                   make_rec("G", 0, 0, 1, 20000, 20000),
                   {-1, 10000.5, 30000, 30000}});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TAVO_REC rec = c.rec;
    EXPECT_EQ(clip_alone(&rec, c.ext), 0);
    EXPECT_EQ(0, memcmp(&rec, &c.rec, sizeof rec));
  }

  // The same large record cut only in the west fits the skips: trimmed.
  TAVO_REC big = make_rec("G", 0, 0, 1, 20000, 20000);
  EXPECT_EQ(clip_alone(&big, {10000.5, -1, 30000, 30000}), 0);
  EXPECT_EQ(big.ncols, 10000);
  EXPECT_EQ(big.wskip, 10000 * 16);
  EXPECT_EQ(big.num, 20000 * 10000);
}

TEST(ProcessExtent, CutsThatLeaveNoNodeDropARecordThatCannotBeTrimmed) {
  // Partly inside the window, so the cuts are computed; they leave no
  // column (or no row), so the record is dropped, whether or not it could
  // have been trimmed.
  struct Case {
    const char *what;
    TAVO_REC rec;
    TAVO_EXTENT ext;
  };
  std::vector<Case> cases;
  const TAVO_EXTENT inverted = {7.5, 2.5, 2.5, 7.5};  // west edge east of the east edge
  TAVO_REC r = make_rec("G", 0, 0, 1, 11, 11);
  cases.push_back({"whole lattice, inverted window", r, inverted});
  r.num = 120;
  cases.push_back({"GS_COUNT below rows x columns, inverted window", r, inverted});
  r = make_rec("G", 0, 0, 1, 11, 11);
  r.nrows = 0;  // as from a north edge below the south edge
  cases.push_back({"no rows", r, {2.5, 2.5, 7.5, 7.5}});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TAVO_REC rec = c.rec;
    EXPECT_EQ(clip_alone(&rec, c.ext), TAVO_ERR_INV_EXTENT);
    EXPECT_FALSE(rec.active);
  }
}

TEST(ProcessExtent, GsCountMismatchIsStillDroppedWhenOutside) {
  fx::Grid g = fx::parent_child_grid();
  g.subs[1].nodes.pop_back();  // GS_COUNT 24 for 5 x 5 nodes
  const std::string path = put_gsb("mismatch.gsb", g);
  fx::Handle whole(fx::load(path));
  ASSERT_TRUE(whole);

  TAVO_EXTENT partly = {-78.3, 41.2, -76, 44};  // cuts into the child
  fx::Handle kept(fx::load(path, true, true, &partly));
  ASSERT_TRUE(kept);
  const TAVO_REC &child = kept->recs[1];
  EXPECT_TRUE(child.active);
  EXPECT_EQ(child.num, 24);
  EXPECT_EQ(child.lon_min, -79.0);
  EXPECT_EQ(child.sskip + child.eskip + child.wskip + child.nskip, 0);
  EXPECT_EQ(0, memcmp(child.shifts, whole->recs[1].shifts, 24 * sizeof(TAVO_SHIFT)));
  EXPECT_EQ(kept->subfiles[1].i_gs_count, 24);

  TAVO_EXTENT away = {-77, 40, -76, 44};  // east of the child
  fx::Handle dropped(fx::load(path, true, true, &away));
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->recs[1].active);
  EXPECT_EQ(dropped->overview->i_num_file, 1);
}
