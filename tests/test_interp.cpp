// Shift interpolation: node values and units, the edges of a grid, the fade
// outside a top-level grid, damaged grids, and the agreement of every way a
// grid can be held (in memory, read on demand, clipped, big-endian, text).

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "tavo_test_internal.h"

namespace {

struct Shift {
  double lon = 0, lat = 0;
  int status = -1;
  int rec_num = -1;
};

// The shift the library applies at a point, through the public search.
Shift shift_at(const TAVO_HDR *h, double lon, double lat) {
  Shift s;
  const TAVO_REC *rec = tavo_find_rec(h, lon, lat, &s.status);
  if (rec == nullptr) return s;
  s.rec_num = rec->rec_num;
  tavo_calculate_shifts(h, rec, lon, lat, s.status, &s.lon, &s.lat);
  return s;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Gives an on-demand handle a cache of max_bytes (at least one block), in
// place of the one it was loaded with: with fewer slots than the file has
// blocks, blocks keep replacing each other.
void small_cache(TAVO_HDR *h, int64_t max_bytes) {
  tavo_cache_delete(h->cache);
  h->cache = nullptr;
  ASSERT_EQ(tavo_cache_create(h, max_bytes), 0);
}

// A grid file on both paths: values in memory, and left in the file.
struct BothPaths {
  fx::Handle mem, file;
  BothPaths(const std::string &path, TAVO_EXTENT *extent = nullptr)
      : mem(fx::load(path, true, true, extent)), file(fx::load(path, false, false, extent)) {}
  bool ok() const { return mem && file && file->fp != nullptr; }
};

TEST(Interp, NodeValuesInEveryUnit) {
  // On a node both fractions are 0: the stored value, converted to degrees
  // (dat_conv gives seconds of arc), longitude turned positive east.
  struct Row {
    const char *gs_type;
    double per_unit;  // header units per degree
    double to_deg;    // degrees per stored shift unit
  } rows[] = {{"SECONDS", 3600, 1.0 / 3600}, {"MINUTES", 60, 1.0 / 60}, {"DEGREES", 1, 1.0}};
  for (const Row &r : rows) {
    fx::Grid g;
    g.gs_type = r.gs_type;
    double u = r.per_unit;
    g.subs.push_back(fx::make_sub("G", "NONE", 40 * u, 42 * u, 76 * u, 79 * u, 1 * u, 1 * u,
                                  [](int irow, int icol) {
                                    fx::Node n;
                                    n.lat_shift = 1.5f + irow;
                                    n.lon_shift = 2.0f + icol;
                                    return n;
                                  }));
    std::string path = fx::put(std::string("units_") + r.gs_type + ".gsb", fx::to_gsb(g));
    BothPaths h(path);
    ASSERT_TRUE(h.ok()) << r.gs_type;
    for (const TAVO_HDR *hdr : {h.mem.get(), h.file.get()}) {
      // Node (irow 1, icol 2): lat 41, lon -78 (78 west).
      Shift s = shift_at(hdr, -78, 41);
      EXPECT_EQ(s.status, TAVO_STATUS_INSIDE);
      EXPECT_DOUBLE_EQ(s.lat, 2.5 * r.to_deg) << r.gs_type;
      EXPECT_DOUBLE_EQ(s.lon, -4.0 * r.to_deg) << r.gs_type;
    }
  }
  // The two examples that pin the conversion down exactly.
  fx::Grid g;
  g.gs_type = "MINUTES";
  g.subs.push_back(fx::make_sub("G", "NONE", 2400, 2520, 4560, 4740, 60, 60, [](int, int) {
    fx::Node n;
    n.lat_shift = 1.5f;
    n.lon_shift = 2.0f;
    return n;
  }));
  fx::Handle minutes(fx::load(fx::put("minutes.gsb", fx::to_gsb(g))));
  ASSERT_TRUE(minutes);
  EXPECT_DOUBLE_EQ(shift_at(minutes.get(), -77, 41).lat, 0.025);
  g.gs_type = "SECONDS";
  g.subs[0] = fx::make_sub("G", "NONE", 144000, 151200, 273600, 284400, 3600, 3600, [](int, int) {
    fx::Node n;
    n.lon_shift = 2.0f;
    return n;
  });
  fx::Handle seconds(fx::load(fx::put("seconds.gsb", fx::to_gsb(g))));
  ASSERT_TRUE(seconds);
  EXPECT_DOUBLE_EQ(shift_at(seconds.get(), -77, 41).lon, -2.0 / 3600);
}

// 84 rows from 47 to 55.3 and 4 columns from 5 W to 4.7 W, in seconds: the
// quotients at the north and west edges come out a hair below 83 and 3.
fx::Grid edge_grid() {
  fx::Grid g;
  g.subs.push_back(fx::make_sub("EDGES", "NONE", 169200, 199080, 16920, 18000, 360, 360));
  return g;
}

TEST(Interp, EdgesReadTheEdgeNodesThemselves) {
  BothPaths h(fx::put("edges.gsb", fx::to_gsb(edge_grid())));
  ASSERT_TRUE(h.ok());
  const TAVO_REC *rec = h.mem->first_parent;
  ASSERT_EQ(rec->nrows, 84);
  ASSERT_EQ(rec->ncols, 4);
  // The premise: truncating the quotients lands one row / column short.
  ASSERT_LT((rec->lat_max - rec->lat_min) / rec->lat_inc, 83.0);
  ASSERT_LT((rec->lon_max - rec->lon_min) / rec->lon_inc, 3.0);

  auto node = [](int irow, int icol) {
    fx::Node n = fx::default_node(irow, icol);
    return Shift{-static_cast<double>(n.lon_shift) / 3600, static_cast<double>(n.lat_shift) / 3600};
  };
  double n_lat = rec->lat_max, w_lon = rec->lon_min, e_lon = rec->lon_max, s_lat = rec->lat_min;
  double mid_lon = (e_lon + rec->lon_inc * -1.5);  // between columns 1 and 2
  double mid_lat = s_lat + rec->lat_inc * 40.5;    // between rows 40 and 41
  struct Case {
    double lon, lat;
    int status;
    Shift lo, hi;  // the result lies between these two edge nodes
  } cases[] = {
      {e_lon, n_lat, TAVO_STATUS_NORTH_EDGE, node(83, 0), node(83, 0)},
      {mid_lon, n_lat, TAVO_STATUS_NORTH_EDGE, node(83, 1), node(83, 2)},
      {w_lon, s_lat, TAVO_STATUS_WEST_EDGE, node(0, 3), node(0, 3)},
      {w_lon, mid_lat, TAVO_STATUS_WEST_EDGE, node(40, 3), node(41, 3)},
      {w_lon, n_lat, TAVO_STATUS_NW_CORNER, node(83, 3), node(83, 3)},
  };
  for (const TAVO_HDR *hdr : {h.mem.get(), h.file.get()}) {
    for (const Case &c : cases) {
      Shift s = shift_at(hdr, c.lon, c.lat);
      EXPECT_EQ(s.status, c.status);
      if (c.lo.lat == c.hi.lat) {
        EXPECT_DOUBLE_EQ(s.lat, c.lo.lat) << "status " << c.status;
        EXPECT_DOUBLE_EQ(s.lon, c.lo.lon) << "status " << c.status;
      } else {  // halfway between the two nodes
        EXPECT_NEAR(s.lat, (c.lo.lat + c.hi.lat) / 2, 1e-12) << "status " << c.status;
        EXPECT_NEAR(s.lon, (c.lo.lon + c.hi.lon) / 2, 1e-12) << "status " << c.status;
      }
    }
  }
}

TEST(Interp, ShiftFadesToZeroOneCellOutside) {
  // Parent of the parent/child fixture: lat 40..44, lon -80..-76, step 1,
  // degrees, so every fraction below is exact.
  fx::Grid g = fx::parent_child_grid();
  g.subs.pop_back();
  BothPaths h(fx::put("fade.gsb", fx::to_gsb(g)));
  ASSERT_TRUE(h.ok());
  auto node = [](int irow, int icol) {
    fx::Node n = fx::default_node(irow, icol);
    return Shift{-static_cast<double>(n.lon_shift), static_cast<double>(n.lat_shift)};
  };
  struct Case {
    double lon, lat, factor;
    Shift edge;
    const char *where;
  } cases[] = {
      {-75.75, 42, 0.75, node(2, 0), "a quarter cell east, on row 2"},
      {-78, 39.75, 0.75, node(0, 2), "a quarter cell south of a south-edge node"},
      {-75.75, 39.75, 0.75 * 0.75, node(0, 0),
       "a quarter cell east and south of the south-east corner"},
      {-80.5, 41, 0.5, node(1, 4), "half a cell west, on row 1"},
      {-79, 44.5, 0.5, node(4, 3), "half a cell north, on column 3"},
      {-80.25, 44.25, 0.75 * 0.75, node(4, 4), "off the north-west corner"},
  };
  for (const TAVO_HDR *hdr : {h.mem.get(), h.file.get()}) {
    for (const Case &c : cases) {
      Shift s = shift_at(hdr, c.lon, c.lat);
      EXPECT_EQ(s.status, TAVO_STATUS_NEAR) << c.where;
      EXPECT_DOUBLE_EQ(s.lat, c.factor * c.edge.lat) << c.where;
      EXPECT_DOUBLE_EQ(s.lon, c.factor * c.edge.lon) << c.where;
    }
  }
}

TEST(Interp, DamagedGridsReadOnlyTheirOwnNodes) {
  // A single row (lat 40 to 40): outside it no cell exists to fade across.
  fx::Grid one_row;
  one_row.gs_type = "DEGREES";
  one_row.subs.push_back(fx::make_sub("ROW", "NONE", 40, 40, 76, 80, 1, 1));
  // Bounds off the lattice: 2.4 increments of latitude give 3 node rows,
  // with the grid reaching 0.4 of a cell past its last row.
  fx::Grid off_lattice;
  off_lattice.gs_type = "DEGREES";
  off_lattice.subs.push_back(fx::make_sub("OFF", "NONE", 40, 42.4, 76, 80, 1, 1));
  ASSERT_EQ(off_lattice.subs[0].nodes.size(), 15u);
  // GS_COUNT short of rows x columns: the file holds only 17 of 25 nodes.
  fx::Grid short_count = fx::parent_child_grid();
  short_count.subs.pop_back();
  short_count.subs[0].nodes.resize(17);

  BothPaths row(fx::put("one_row.gsb", fx::to_gsb(one_row)));
  BothPaths off(fx::put("off_lattice.gsb", fx::to_gsb(off_lattice)));
  BothPaths shrt(fx::put("short.gsb", fx::to_gsb(short_count)));
  ASSERT_TRUE(row.ok() && off.ok() && shrt.ok());
  for (int path = 0; path < 2; path++) {
    const TAVO_HDR *r = path ? row.file.get() : row.mem.get();
    const TAVO_HDR *o = path ? off.file.get() : off.mem.get();
    const TAVO_HDR *s = path ? shrt.file.get() : shrt.mem.get();

    Shift near_row = shift_at(r, -78, 40.25);
    EXPECT_EQ(near_row.status, TAVO_STATUS_NEAR);
    EXPECT_EQ(near_row.lat, 0.0);
    EXPECT_EQ(near_row.lon, 0.0);

    // Beyond the last node row the shift stays that of the row itself.
    Shift on_last_row = shift_at(o, -77.5, 42);
    Shift past_last_row = shift_at(o, -77.5, 42.3);
    EXPECT_EQ(past_last_row.status, TAVO_STATUS_INSIDE);
    EXPECT_EQ(past_last_row.lat, on_last_row.lat);
    EXPECT_EQ(past_last_row.lon, on_last_row.lon);
    double row2 = (double{fx::default_node(2, 1).lat_shift} + fx::default_node(2, 2).lat_shift) / 2;
    EXPECT_NEAR(past_last_row.lat, row2, 1e-12);

    // Nodes 17 to 24 are missing and read as 0; node 16 (row 3, column 1)
    // is the last one present.  The search passes over such a grid, but
    // the interpolation asked for a point of it still reads no other node.
    const TAVO_REC *rec = s->first_parent;
    EXPECT_EQ(tavo_get_shift(s, rec, 1, 3, 1),
              static_cast<double>(fx::default_node(3, 1).lat_shift));
    EXPECT_EQ(tavo_get_shift(s, rec, 2, 3, 1), 0.0);
    EXPECT_EQ(tavo_get_shift(s, rec, 0, 4, 0), 0.0);
    EXPECT_EQ(shift_at(s, -77, 43).status, TAVO_STATUS_NOT_FOUND);
    double lon_shift = -1, lat_shift = -1;  // node (3, 1) with neighbours north and west
    tavo_calculate_shifts(s, rec, -77, 43, TAVO_STATUS_INSIDE, &lon_shift, &lat_shift);
    EXPECT_DOUBLE_EQ(lat_shift, fx::default_node(3, 1).lat_shift);
  }
}

TEST(Interp, ValuesThatCannotBeReadAreReported) {
  // A binary file loaded on demand, then cut short inside its last row (a
  // truncated file does not load on demand): a single value past its new
  // end reads as 0, and a shift that needs one is reported unreadable.
  std::string image = fx::to_gsb(fx::simple_grid());  // 3 rows x 4 columns, 12 nodes
  const std::string path = fx::put("cut.gsb", image);
  fx::Handle file(fx::load(path, false, false));
  ASSERT_TRUE(file && file->fp != nullptr);
  ASSERT_EQ(truncate(path.c_str(), 352 + 16 * 10 + 4), 0);  // node 10 keeps its latitude only
  const TAVO_REC *rec = file->first_parent;
  EXPECT_EQ(tavo_get_shift(file.get(), rec, 1, 2, 1),
            static_cast<double>(fx::default_node(2, 1).lat_shift));
  EXPECT_EQ(tavo_get_shift(file.get(), rec, 2, 2, 1),
            static_cast<double>(fx::default_node(2, 2).lat_shift));
  EXPECT_EQ(tavo_get_shift(file.get(), rec, 2, 2, 0), 0.0);  // its longitude is cut off
  EXPECT_EQ(tavo_get_shift(file.get(), rec, 3, 2, 1), 0.0);
  // By status: inside (nodes 5, 6, 9, 10), the north edge (row 2), the
  // west edge (column 3, rows 1 and 2); the first cell, all of whose nodes
  // are there, is read.
  const struct {
    double lon, lat;
    int status;
    bool read;
  } cases[] = {{-101.5, 51.5, TAVO_STATUS_INSIDE, false},
               {-101.5, 52.0, TAVO_STATUS_NORTH_EDGE, false},
               {-103.0, 51.5, TAVO_STATUS_WEST_EDGE, false},
               {-103.0, 52.0, TAVO_STATUS_NW_CORNER, false},
               {-100.5, 50.5, TAVO_STATUS_INSIDE, true}};
  for (const auto &c : cases) {
    double lon_shift = -1, lat_shift = -1;
    EXPECT_EQ(
        tavo_calculate_shifts(file.get(), rec, c.lon, c.lat, c.status, &lon_shift, &lat_shift),
        c.read ? TAVO_TRUE : TAVO_FALSE)
        << c.lon << " " << c.lat;
    if (!c.read) {
      EXPECT_EQ(lon_shift, 0.0);
      EXPECT_EQ(lat_shift, 0.0);
    }
  }

  // A text file loaded without its values: every shift is zero, and read.
  fx::Handle text(fx::load(fx::put("novalues.gsa", fx::to_gsa(fx::simple_grid())), false, false));
  ASSERT_TRUE(text);
  Shift s = shift_at(text.get(), -101.5, 51.5);
  EXPECT_EQ(s.status, TAVO_STATUS_INSIDE);
  EXPECT_EQ(s.lon, 0.0);
  EXPECT_EQ(s.lat, 0.0);
  double lon_shift, lat_shift;
  EXPECT_EQ(tavo_calculate_shifts(text.get(), text->first_parent, -101.5, 51.5, TAVO_STATUS_INSIDE,
                                  &lon_shift, &lat_shift),
            TAVO_TRUE);
}

TEST(Interp, CacheReadsEachBlockOnceAndKeepsNoShortRead) {
  // A block once read is not read again: the file rewritten with other
  // values under an open handle is not seen where blocks were read.
  fx::Grid g = fx::simple_grid();  // 3 rows x 4 columns, 12 nodes
  std::string path = fx::put("reread.gsb", fx::to_gsb(g));
  fx::Handle h(fx::load(path, false, false));
  ASSERT_TRUE(h && h->cache != nullptr);
  const TAVO_REC *rec = h->first_parent;
  const double before = tavo_get_shift(h.get(), rec, 2, 1, TAVO_COORD_LAT);
  EXPECT_EQ(before, static_cast<double>(fx::default_node(1, 2).lat_shift));
  for (fx::Node &n : g.subs[0].nodes) n.lat_shift += 100.0f;
  fx::put("reread.gsb", fx::to_gsb(g));
  EXPECT_EQ(tavo_get_shift(h.get(), rec, 2, 1, TAVO_COORD_LAT), before);

  // A short read is never kept as data: a value past the end of a file cut
  // under the handle reads as 0 while the file ends before it, and is read
  // once it is there again.
  std::string image = fx::to_gsb(fx::simple_grid());
  std::string cut_path = fx::put("grows.gsb", image);
  fx::Handle cut(fx::load(cut_path, false, false));
  ASSERT_TRUE(cut && cut->fp != nullptr);
  ASSERT_EQ(truncate(cut_path.c_str(), 352 + 16 * 10 + 4), 0);  // node 10 keeps its latitude
  const TAVO_REC *r = cut->first_parent;
  EXPECT_EQ(tavo_get_shift(cut.get(), r, 2, 2, TAVO_COORD_LON), 0.0);
  EXPECT_EQ(tavo_get_shift(cut.get(), r, 3, 2, TAVO_COORD_LAT), 0.0);
  fx::put("grows.gsb", image);  // the same file, whole again
  EXPECT_EQ(tavo_get_shift(cut.get(), r, 2, 2, TAVO_COORD_LON),
            static_cast<double>(fx::default_node(2, 2).lon_shift));
  EXPECT_EQ(tavo_get_shift(cut.get(), r, 3, 2, TAVO_COORD_LAT),
            static_cast<double>(fx::default_node(2, 3).lat_shift));
}

TEST(Interp, NodeReadsOutsideTheRecordGiveZero) {
  BothPaths h(fx::put("bounds.gsb", fx::to_gsb(fx::simple_grid())));  // 3 rows x 4 columns
  ASSERT_TRUE(h.ok());
  const TAVO_REC *rec = h.mem->first_parent;
  struct {
    int icol, irow;
  } outside[] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {3, 3}, {4, 2}};
  for (auto o : outside) {
    for (int ct = 0; ct < 2; ct++) {
      EXPECT_EQ(tavo_get_shift_from_data(h.mem.get(), rec, o.icol, o.irow, ct), 0.0);
      EXPECT_EQ(tavo_get_shift_from_file(h.file.get(), h.file->first_parent, o.icol, o.irow, ct),
                0.0);
    }
  }
  // The last node, on both paths, both components: latitude first in the
  // file, element 1 in memory.
  fx::Node last = fx::default_node(2, 3);
  EXPECT_EQ(tavo_get_shift(h.mem.get(), rec, 3, 2, 1), static_cast<double>(last.lat_shift));
  EXPECT_EQ(tavo_get_shift(h.file.get(), h.file->first_parent, 3, 2, 1),
            static_cast<double>(last.lat_shift));
  EXPECT_EQ(tavo_get_shift(h.file.get(), h.file->first_parent, 3, 2, 0),
            static_cast<double>(last.lon_shift));
  // A status outside 1 to 5 yields no shift.
  EXPECT_EQ(tavo_calculate_one_shift(h.mem.get(), rec, 0, 1, 1, 0, 0, 0.5, 0.5, 1), 0.0);
  EXPECT_EQ(tavo_calculate_one_shift(h.mem.get(), rec, 6, 1, 1, 0, 0, 0.5, 0.5, 1), 0.0);
}

// Every point of a dense lattice over the grid, its edges and the band
// around it gives bit-identical shifts on every handle.
void expect_identical(const std::vector<const TAVO_HDR *> &handles, const TAVO_HDR *ref,
                      const std::string &what) {
  int compared = 0, mismatches = 0;
  double lon_min = ref->lon_min - 1.5, lon_max = ref->lon_max + 1.5;
  double lat_min = ref->lat_min - 1.5, lat_max = ref->lat_max + 1.5;
  for (int i = 0; lat_min + i * 0.125 <= lat_max; i++) {
    for (int j = 0; lon_min + j * 0.125 <= lon_max; j++) {
      double lat = lat_min + i * 0.125, lon = lon_min + j * 0.125;
      Shift want = shift_at(ref, lon, lat);
      for (const TAVO_HDR *h : handles) {
        Shift got = shift_at(h, lon, lat);
        bool same = got.status == want.status && got.rec_num == want.rec_num &&
                    same_bits(got.lon, want.lon) && same_bits(got.lat, want.lat);
        if (!same && mismatches++ < 5)
          ADD_FAILURE() << what << " (" << lon << ", " << lat << "): " << got.lat << " vs "
                        << want.lat;
        compared += want.status > 0;
      }
    }
  }
  EXPECT_GT(compared, 1000) << what;
}

TEST(Interp, MemoryFileClippedBigEndianAndTextAgreeBitForBit) {
  // Degrees, a parent with a child at half its step: lat 40..44, lon
  // -80..-76 and lat 41..43, lon -79..-77.
  fx::Grid g = fx::parent_child_grid();
  std::string little = fx::put("pc_le.gsb", fx::to_gsb(g));
  std::string big = fx::put("pc_be.gsb", fx::to_gsb(g, true, false));
  std::string text = fx::put("pc.gsa", fx::to_gsa(g));
  BothPaths le(little), be(big);
  fx::Handle asc(fx::load(text));
  ASSERT_TRUE(le.ok() && be.ok() && asc);
  ASSERT_TRUE(be.mem->swap_data);
  expect_identical({le.file.get(), be.mem.get(), be.file.get(), asc.get()}, le.mem.get(), "whole");

  // Clipped: the parent loses a cell on every side, so that all four skips
  // are in play; the on-demand handle must address the same kept nodes.
  TAVO_EXTENT window = {-78.6, 41.4, -77.0, 42.7};
  BothPaths le_cut(little, &window), be_cut(big, &window);
  ASSERT_TRUE(le_cut.ok() && be_cut.ok());
  const TAVO_REC *parent = &le_cut.mem->recs[0];
  ASSERT_TRUE(parent->sskip > 0 && parent->eskip > 0 && parent->wskip > 0 && parent->nskip > 0);
  expect_identical({le_cut.file.get(), be_cut.mem.get(), be_cut.file.get()}, le_cut.mem.get(),
                   "clipped");
}

TEST(Interp, CellsAtBlockEndsAgreeOnDemand) {
  // A cell's row (two nodes, 24 bytes from the first one's start) is taken
  // from its block's slot only when all of it lies there: rows that end
  // just inside a block and rows that run into the next one must give the
  // bits of the values in memory, on a fresh handle (each block read by
  // the point that first needs it) and once the blocks are read, through
  // the interpolation and through the array forward.
  int grids = 0;
  for (const char *name : fx::ONE_GRID_PER_AGENCY) {
    std::string path = fx::real_grid(name);
    if (path.empty()) continue;
    BothPaths h(path);
    ASSERT_TRUE(h.ok()) << name;
    grids++;
    int inside_block = 0, across_blocks = 0;
    std::vector<std::array<double, 2>> pts;
    for (int i = 0; i < h.file->num_recs; i++) {
      const TAVO_REC *r = &h.file->recs[i];
      if (!r->active) continue;
      const int64_t row_bytes = static_cast<int64_t>(r->eskip) + 16 * r->ncols + r->wskip;
      for (int irow = 0; irow + 1 < r->nrows; irow++) {
        for (int icol = 0; icol + 1 < r->ncols; icol++) {
          int64_t south =
              static_cast<int64_t>(r->offset) + r->sskip + irow * row_bytes + r->eskip + 16 * icol;
          bool at_end = false;
          for (int64_t at : {south, south + row_bytes}) {
            const int64_t off = at % TAVO_CACHE_BLOCK;
            if (off + 24 > TAVO_CACHE_BLOCK) {
              across_blocks++;
              at_end = true;
            } else if (off + 24 > TAVO_CACHE_BLOCK - 16) {
              inside_block++;
              at_end = true;
            }
          }
          if (at_end)
            pts.push_back({r->lon_max - (icol + 0.375) * r->lon_inc,
                           r->lat_min + (irow + 0.625) * r->lat_inc});
        }
      }
    }
    EXPECT_GT(inside_block, 0) << name;
    EXPECT_GT(across_blocks, 0) << name;
    for (int pass = 0; pass < 2; pass++) {
      int mismatches = 0;
      for (const auto &p : pts) {
        Shift a = shift_at(h.mem.get(), p[0], p[1]);
        Shift b = shift_at(h.file.get(), p[0], p[1]);
        if (!(a.status == b.status && a.rec_num == b.rec_num && same_bits(a.lon, b.lon) &&
              same_bits(a.lat, b.lat)) &&
            mismatches++ < 5)
          ADD_FAILURE() << name << " pass " << pass << " at (" << p[0] << ", " << p[1] << ")";
      }
    }
    fx::Handle fresh(fx::load(path, false, false));
    ASSERT_TRUE(fresh) << name;
    std::vector<std::array<double, 2>> a = pts, b = pts;
    const int n = static_cast<int>(pts.size());
    EXPECT_EQ(tavo_forward(h.mem.get(), 1.0, n, reinterpret_cast<TAVO_COORD *>(a.data())),
              tavo_forward(fresh.get(), 1.0, n, reinterpret_cast<TAVO_COORD *>(b.data())))
        << name;
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]), 0) << name;
  }
  if (grids == 0) GTEST_SKIP() << "no agency grid installed";
}

TEST(Interp, RealGridsAgreeOnBothPaths) {
  // Real node values exercise every bit of the arithmetic: the in-memory
  // path (the common case computed for both components at once) and the
  // on-demand path (one value at a time) must still agree exactly.
  for (const char *name : fx::ONE_GRID_PER_AGENCY) {
    std::string path = fx::real_grid(name);
    if (path.empty()) continue;
    BothPaths h(path);
    ASSERT_TRUE(h.ok()) << name;
    // On demand again, with a cache of four blocks: most reads replace one.
    fx::Handle few(fx::load(path, false, false));
    ASSERT_TRUE(few);
    small_cache(few.get(), 4 * TAVO_CACHE_BLOCK);
    std::mt19937_64 rng(42);
    int mismatches = 0;
    std::vector<std::array<double, 2>> pts;
    for (const TAVO_REC *r = h.mem->first_parent; r != nullptr; r = r->next) {
      std::uniform_real_distribution<double> lon(r->lon_min - r->lon_inc, r->lon_max + r->lon_inc);
      std::uniform_real_distribution<double> lat(r->lat_min - r->lat_inc, r->lat_max + r->lat_inc);
      for (int k = 0; k < 1500; k++) {
        double x = lon(rng), y = lat(rng);
        pts.push_back({x, y});
        Shift a = shift_at(h.mem.get(), x, y);
        for (const TAVO_HDR *other : {h.file.get(), few.get()}) {
          Shift b = shift_at(other, x, y);
          bool same = a.status == b.status && a.rec_num == b.rec_num && same_bits(a.lon, b.lon) &&
                      same_bits(a.lat, b.lat);
          if (!same && mismatches++ < 5)
            ADD_FAILURE() << name << " at (" << x << ", " << y << ")"
                          << (other == few.get() ? ", small cache" : "");
        }
      }
    }
    // The same through the array functions, whose loops have short cuts of
    // their own for points well inside a grid held in memory.
    for (bool inverse : {false, true}) {
      for (const TAVO_HDR *other : {h.file.get(), few.get()}) {
        std::vector<std::array<double, 2>> a = pts, b = pts;
        int n = static_cast<int>(pts.size());
        TAVO_COORD *ca = reinterpret_cast<TAVO_COORD *>(a.data());
        TAVO_COORD *cb = reinterpret_cast<TAVO_COORD *>(b.data());
        int na =
            inverse ? tavo_inverse(h.mem.get(), 1.0, n, ca) : tavo_forward(h.mem.get(), 1.0, n, ca);
        int nb = inverse ? tavo_inverse(other, 1.0, n, cb) : tavo_forward(other, 1.0, n, cb);
        EXPECT_EQ(na, nb) << name;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(TAVO_COORD)), 0)
            << name << (inverse ? " inverse" : " forward")
            << (other == few.get() ? ", small cache" : "");
      }
    }
  }
}

}  // namespace
