// Tests of the binary loader: the entry point, the header reader in both
// byte orders with and without pads, the end record, the data reader and
// damaged or hostile files.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

std::string put_gsb(const std::string &name, const fx::Grid &g, bool big = false,
                    bool pads = true) {
  return fx::put(name, fx::to_gsb(g, big, pads));
}

// Loads and returns the code, for files expected to fail.
TAVO_HDR *load_rc(const std::string &path, int *rc, bool keep_orig = true, bool read_data = true) {
  *rc = -12345;
  return tavo_load_file(path.c_str(), keep_orig, read_data, nullptr, rc);
}

// The shifts and accuracies of a record against the nodes the file holds,
// entry k against file record k.
void expect_nodes(const TAVO_REC &rec, const std::vector<fx::Node> &nodes) {
  ASSERT_NE(rec.shifts, nullptr);
  for (size_t k = 0; k < nodes.size(); k++) {
    SCOPED_TRACE("node " + std::to_string(k));
    EXPECT_EQ(rec.shifts[k][0], nodes[k].lon_shift);
    EXPECT_EQ(rec.shifts[k][1], nodes[k].lat_shift);
    if (rec.accurs) {
      EXPECT_EQ(rec.accurs[k][0], nodes[k].lon_acc);
      EXPECT_EQ(rec.accurs[k][1], nodes[k].lat_acc);
    }
  }
}

}  // namespace

TEST(LoadFile, RefusesBadPathsWithoutAHandle) {
  const struct {
    const char *path;
    int rc;
  } cases[] = {
      {nullptr, TAVO_ERR_NULL_PATHNAME},
      {"", TAVO_ERR_NULL_PATHNAME},
      {"grid.txt", TAVO_ERR_UNKNOWN_FILE_TYPE},
      {"grid", TAVO_ERR_UNKNOWN_FILE_TYPE},
      {"grid.gsb.bak", TAVO_ERR_UNKNOWN_FILE_TYPE},
      {"/nonexistent-dir/grid.gsb", TAVO_ERR_CANNOT_OPEN_FILE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    int rc = -1;
    EXPECT_EQ(tavo_load_file(c.path, 1, 1, nullptr, &rc), nullptr);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(tavo_load_file(c.path, 1, 1, nullptr, nullptr), nullptr);
  }
}

TEST(LoadFile, DispatchesByExtensionInAnyCase) {
  const fx::Grid g = fx::simple_grid();
  fx::Handle bin(fx::load(put_gsb("UPPER.GSB", g)));
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->file_type, TAVO_FILE_TYPE_BIN);

  fx::Handle asc(fx::load(fx::put("UPPER.GSA", fx::to_gsa(g))));
  ASSERT_TRUE(asc);
  EXPECT_EQ(asc->file_type, TAVO_FILE_TYPE_ASC);
  EXPECT_EQ(asc->mutex, nullptr);

  // A NULL prc is allowed on success too.
  fx::Handle quiet(tavo_load_file(fx::temp_path("UPPER.GSB").c_str(), 0, 0, nullptr, nullptr));
  EXPECT_TRUE(quiet);
}

TEST(ReadHeaders, PadsAndByteOrderDoNotChangeTheRecords) {
  const fx::Grid g = fx::parent_child_grid();
  const std::string paths[4] = {
      put_gsb("le_pad.gsb", g, false, true), put_gsb("le_nopad.gsb", g, false, false),
      put_gsb("be_pad.gsb", g, true, true), put_gsb("be_nopad.gsb", g, true, false)};
  fx::Handle ref(fx::load(paths[0]));
  ASSERT_TRUE(ref);
  EXPECT_TRUE(ref->pads_present);
  EXPECT_FALSE(ref->swap_data);
  ASSERT_EQ(ref->num_recs, 2);

  const bool pads[4] = {true, false, true, false};
  const bool swaps[4] = {false, false, true, true};
  for (int v = 1; v < 4; v++) {
    SCOPED_TRACE(paths[v]);
    fx::Handle h(fx::load(paths[v]));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->pads_present, pads[v] ? 1 : 0);
    EXPECT_EQ(h->swap_data, swaps[v] ? 1 : 0);
    ASSERT_EQ(h->num_recs, 2);
    EXPECT_EQ(h->fixed, 0);
    EXPECT_EQ(h->num_parents, 1);
    EXPECT_EQ(h->first_parent, &h->recs[0]);
    for (int n = 0; n < 2; n++) fx::expect_same_record(ref.get(), h.get(), n);
    // The images are host-order copies with every pad field zero.
    EXPECT_EQ(0, memcmp(ref->overview, h->overview, sizeof(TAVO_FILE_OV)));
    EXPECT_EQ(0, memcmp(ref->subfiles, h->subfiles, 2 * sizeof(TAVO_FILE_SF)));
    EXPECT_EQ(h->overview->p_num_orec, 0);
    EXPECT_EQ(h->subfiles[1].p_gs_count, 0);
    EXPECT_EQ(h->lat_min, ref->lat_min);
    EXPECT_EQ(h->lon_max, ref->lon_max);
  }
}

TEST(ReadHeaders, OffsetPointsAtTheFirstGridShiftRecord) {
  const fx::Grid g = fx::parent_child_grid();
  const long parent_bytes = 16L * static_cast<long>(g.subs[0].nodes.size());
  const struct {
    bool pads;
    long first, header;
  } cases[] = {{true, 352, 176}, {false, 336, 172}};
  for (const auto &c : cases) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(c.pads ? "padded" : "unpadded") + (big ? " big-endian" : ""));
      fx::Handle h(fx::load(put_gsb("offsets.gsb", g, big, c.pads), false, false));
      ASSERT_TRUE(h);
      EXPECT_EQ(h->recs[0].offset, c.first);
      EXPECT_EQ(h->recs[1].offset, c.first + parent_bytes + c.header);
    }
  }
}

TEST(ReadHeaders, UnitsSignsAndCounts) {
  // The same two grids written in each unit: A is 2 rows x 3 columns (lat
  // 10..11, lon -120..-118, step 1 degree), B 5 x 3 at 0.5 degrees.
  const struct {
    const char *gs_type;
    double to_file;  // file units per degree
    double hdr_conv, dat_conv;
  } units[] = {{"SECONDS", 3600, 1.0 / 3600.0, 1.0},
               {"MINUTES", 60, 1.0 / 60.0, 60.0},
               {"DEGREES", 1, 1.0, 3600.0}};
  for (const auto &u : units) {
    SCOPED_TRACE(u.gs_type);
    fx::Grid g;
    g.gs_type = u.gs_type;
    const double f = u.to_file;
    // West-positive file longitudes: E_LONG 118, W_LONG 120 degrees.
    g.subs.push_back(fx::make_sub("A", "NONE", 10 * f, 11 * f, 118 * f, 120 * f, 1 * f, 1 * f));
    g.subs.push_back(fx::make_sub("B", "NONE", 20 * f, 22 * f, 60 * f, 61 * f, 0.5 * f, 0.5 * f));
    fx::Handle h(fx::load(put_gsb("units.gsb", g)));
    ASSERT_TRUE(h);
    EXPECT_STREQ(h->gs_type, (std::string(u.gs_type) + " ").c_str());
    EXPECT_EQ(h->hdr_conv, u.hdr_conv);
    EXPECT_EQ(h->dat_conv, u.dat_conv);
    const TAVO_REC &a = h->recs[0];
    EXPECT_DOUBLE_EQ(a.lat_min, 10);
    EXPECT_DOUBLE_EQ(a.lat_max, 11);
    EXPECT_DOUBLE_EQ(a.lon_min, -120);
    EXPECT_DOUBLE_EQ(a.lon_max, -118);
    EXPECT_DOUBLE_EQ(a.lat_inc, 1);
    EXPECT_DOUBLE_EQ(a.lon_inc, 1);
    EXPECT_EQ(a.nrows, 2);
    EXPECT_EQ(a.ncols, 3);
    EXPECT_EQ(a.num, 6);
    EXPECT_EQ(h->recs[1].nrows, 5);
    EXPECT_EQ(h->recs[1].ncols, 3);
    // Overall bounds span both grids.
    EXPECT_DOUBLE_EQ(h->lat_min, 10);
    EXPECT_DOUBLE_EQ(h->lat_max, 22);
    EXPECT_DOUBLE_EQ(h->lon_min, -120);
    EXPECT_DOUBLE_EQ(h->lon_max, -60);
  }
}

TEST(ReadHeaders, MinutesAndDegreesExamples) {
  fx::Grid g;
  g.gs_type = "MINUTES";
  g.subs.push_back(fx::make_sub("M", "NONE", 600, 660, 0, 60, 60, 60));
  fx::Handle m(fx::load(put_gsb("minutes.gsb", g)));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->recs[0].lat_min, 10.0);

  g.gs_type = "DEGREES";
  g.subs[0] = fx::make_sub("D", "NONE", 0, 1, 60, 120, 1, 30);
  fx::Handle d(fx::load(put_gsb("degrees.gsb", g)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dat_conv, 3600.0);
  EXPECT_EQ(d->recs[0].lon_min, -120.0);
  EXPECT_EQ(d->recs[0].lon_max, -60.0);
}

TEST(ReadHeaders, GsTypeIsNormalisedBeforeItIsJudged) {
  const struct {
    std::string text;
    int rc;
    int fixed;
  } cases[] = {
      {"seconds ", 0, TAVO_FIX_LOWERCASE},
      {std::string("SECONDS\0", 8), 0, TAVO_FIX_UNPRINTABLE},
      {"FEET    ", TAVO_ERR_INV_GS_TYPE, 0},
      {"SECOND1 ", TAVO_ERR_INV_GS_TYPE, TAVO_FIX_NON_ALPHA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    fx::Grid g = fx::simple_grid();
    g.gs_type = c.text;
    int rc;
    fx::Handle h(load_rc(put_gsb("gstype.gsb", g), &rc));
    ASSERT_TRUE(h);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(h->fixed & 0x07, c.fixed);
    if (c.rc == 0) {
      EXPECT_STREQ(h->gs_type, "SECONDS ");
      EXPECT_EQ(h->dat_conv, 1.0);
    }
  }
}

TEST(ReadHeaders, EachHeaderErrorLeavesItsState) {
  const fx::Grid two = fx::parent_child_grid();
  const std::string two_image = fx::to_gsb(two);
  const size_t second_header = 352 + 16 * two.subs[0].nodes.size();

  struct Case {
    const char *what;
    std::string image;
    int rc;
    int num_recs;      // after the failure
    bool recs;         // record array exists
    int good_records;  // records read completely before the failure
  };
  std::vector<Case> cases;
  {
    fx::Grid g = two;
    g.num_orec = 12;
    cases.push_back({"NUM_OREC 12", fx::to_gsb(g), TAVO_ERR_INV_NUM_OREC, 0, false, 0});
    g = two;
    g.num_srec = 12;
    cases.push_back(
        {"big-endian NUM_SREC 12", fx::to_gsb(g, true), TAVO_ERR_INV_NUM_SREC, 0, false, 0});
    g = two;
    g.num_file = 0;
    cases.push_back({"NUM_FILE 0", fx::to_gsb(g), TAVO_ERR_INV_NUM_FILE, 0, false, 0});
    g.num_file = 0xFFFFFFFDLL;  // -3 as a 32-bit integer
    cases.push_back({"NUM_FILE -3", fx::to_gsb(g), TAVO_ERR_INV_NUM_FILE, 0, false, 0});
    g = two;
    g.gs_type = "RADIANS";
    cases.push_back({"GS_TYPE RADIANS", fx::to_gsb(g), TAVO_ERR_INV_GS_TYPE, 2, false, 0});
    cases.push_back({"overview cut", two_image.substr(0, 100), TAVO_ERR_IOERR, 2, false, 0});
    cases.push_back({"empty file", std::string(), TAVO_ERR_IOERR, 0, false, 0});
    g = two;
    g.subs[1].gs_count = 0;
    cases.push_back({"second GS_COUNT 0", fx::to_gsb(g), TAVO_ERR_INV_GS_COUNT, 2, true, 1});
    g.subs[1].gs_count = 0xFFFFFFFBLL;  // -5 as a 32-bit integer
    cases.push_back({"second GS_COUNT -5", fx::to_gsb(g), TAVO_ERR_INV_GS_COUNT, 2, true, 1});
    cases.push_back({"second header cut", two_image.substr(0, second_header + 100), TAVO_ERR_IOERR,
                     2, true, 1});
    // A file holding one header less than NUM_FILE: the header that is
    // missing fails as any other short header does.
    const std::string one_image = fx::to_gsb(fx::simple_grid());
    cases.push_back({"only the overview", one_image.substr(0, 176), TAVO_ERR_IOERR, 1, true, 0});
    cases.push_back(
        {"only header cut", one_image.substr(0, 176 + 100), TAVO_ERR_IOERR, 1, true, 0});
    // NUM_FILE far beyond what the file holds: no records are sized by it,
    // and the headers that are there still report their own error first.
    g = fx::simple_grid();
    g.num_file = 100;
    g.subs[0].gs_count = 0;
    cases.push_back(
        {"NUM_FILE 100, first GS_COUNT 0", fx::to_gsb(g), TAVO_ERR_INV_GS_COUNT, 100, false, 0});
    g.subs[0].gs_count = fx::UNSET;
    cases.push_back({"NUM_FILE 100, one sub-file", fx::to_gsb(g), TAVO_ERR_IOERR, 100, false, 0});
    g = two;
    g.subs[1].parent = "NOBODY";
    cases.push_back({"parent not found", fx::to_gsb(g), TAVO_ERR_PARENT_NOT_FOUND, 2, true, 2});
  }

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int rc;
    fx::Handle h(load_rc(fx::put("bad.gsb", c.image), &rc));
    // A binary load that got as far as the handle returns it, file closed.
    ASSERT_TRUE(h);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(h->fp, nullptr);
    EXPECT_EQ(h->num_recs, c.num_recs);
    EXPECT_EQ(h->recs != nullptr, c.recs);
    if (!h->recs) continue;
    for (int n = 0; n < h->num_recs; n++) {
      SCOPED_TRACE("record " + std::to_string(n));
      const TAVO_REC &r = h->recs[n];
      EXPECT_EQ(r.shifts, nullptr);
      if (n < c.good_records) {
        EXPECT_TRUE(r.active);
        EXPECT_EQ(r.rec_num, n);
        EXPECT_EQ(std::string(h->subfiles[n].s_sub_name, 8), n == 0 ? "PARENT  " : "CHILD   ");
      } else {
        // Never read: cleared, and so is its image.
        EXPECT_FALSE(r.active);
        EXPECT_EQ(r.num, 0);
        const TAVO_FILE_SF zero = {};
        EXPECT_EQ(0, memcmp(&h->subfiles[n], &zero, sizeof zero));
      }
    }
  }
}

TEST(ReadHeaders, SwappedNumSrecReportsTheSwap) {
  fx::Grid g = fx::simple_grid();
  g.num_srec = 12;
  int rc;
  fx::Handle h(load_rc(put_gsb("swap302.gsb", g, true), &rc));
  ASSERT_TRUE(h);
  EXPECT_EQ(rc, TAVO_ERR_INV_NUM_SREC);
  EXPECT_TRUE(h->swap_data);
}

TEST(ReadHeaders, EndRecordFlags) {
  const struct {
    const char *what;
    bool end;
    std::string kw, filler;
    int fixed;
  } cases[] = {
      {"proper end", true, "END     ", std::string(8, '\0'), 0},
      {"no end record", false, "END     ", std::string(8, '\0'), TAVO_FIX_END_MISSING},
      {"blank filler", true, "END     ", "        ", TAVO_FIX_END_PAD},
      {"lower-case keyword", true, "end     ", std::string(8, '\0'), TAVO_FIX_END_NAME},
      {"both", true, "End", "xxxxxxxx", TAVO_FIX_END_NAME | TAVO_FIX_END_PAD},
  };
  for (const auto &c : cases) {
    for (bool pads : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (pads ? "" : " unpadded"));
      fx::Grid g = fx::parent_child_grid();
      g.end = c.end;
      g.end_kw = c.kw;
      g.end_filler = c.filler;
      fx::Handle h(fx::load(put_gsb("end.gsb", g, false, pads)));
      ASSERT_TRUE(h);
      EXPECT_EQ(h->fixed, c.fixed);
    }
  }
}

TEST(ReadData, NodesKeepFileOrderAndPairOrder) {
  const fx::Grid g = fx::simple_grid();
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    fx::Handle h(fx::load(put_gsb("order.gsb", g, big)));
    ASSERT_TRUE(h);
    const TAVO_REC &r = h->recs[0];
    ASSERT_EQ(r.num, 12);
    // Node 0 is the south-east corner: its first float (the latitude
    // shift) becomes element 1, its second (longitude) element 0.
    EXPECT_EQ(r.shifts[0][1], fx::default_node(0, 0).lat_shift);
    EXPECT_EQ(r.shifts[0][0], fx::default_node(0, 0).lon_shift);
    // Row 1, column 2 (two columns west of the east edge).
    EXPECT_EQ(r.shifts[1 * 4 + 2][1], fx::default_node(1, 2).lat_shift);
    EXPECT_EQ(r.accurs[1 * 4 + 2][0], fx::default_node(1, 2).lon_acc);
    expect_nodes(r, g.subs[0].nodes);
  }
}

TEST(ReadData, ReadDataAndKeepOrigDecideTheHandleState) {
  const std::string path = put_gsb("state.gsb", fx::parent_child_grid());
  for (bool keep : {false, true}) {
    for (bool read : {false, true}) {
      SCOPED_TRACE(std::string("keep_orig ") + (keep ? "1" : "0") + ", read_data " +
                   (read ? "1" : "0"));
      fx::Handle h(fx::load(path, keep, read));
      ASSERT_TRUE(h);
      EXPECT_EQ(h->keep_orig, keep ? 1 : 0);
      EXPECT_EQ(h->fp == nullptr, read);
      EXPECT_NE(h->mutex, nullptr);
      EXPECT_EQ(h->overview != nullptr, keep);
      EXPECT_EQ(h->subfiles != nullptr, keep);
      for (int n = 0; n < h->num_recs; n++) {
        EXPECT_EQ(h->recs[n].shifts != nullptr, read);
        EXPECT_EQ(h->recs[n].accurs != nullptr, read && keep);
      }
    }
  }
}

TEST(ReadData, TruncatedValues) {
  const fx::Grid g = fx::parent_child_grid();
  const std::string image = fx::to_gsb(g);
  const size_t end_of_data = image.size() - 16;

  // Cut inside the last sub-file's values: the headers are all there.
  const std::string cut = fx::put("cut_last.gsb", image.substr(0, end_of_data - 24));
  int rc;
  fx::Handle with_data(load_rc(cut, &rc, true, true));
  ASSERT_TRUE(with_data);
  EXPECT_EQ(rc, TAVO_ERR_IOERR);
  EXPECT_EQ(with_data->fp, nullptr);
  // The records before the failing one hold their complete values.
  expect_nodes(with_data->recs[0], g.subs[0].nodes);

  // Left in the file, the missing values would read as 0.0: the load fails
  // the same way, judged by the file's size alone.
  for (bool keep : {true, false}) {
    fx::Handle on_demand(load_rc(cut, &rc, keep, false));
    ASSERT_TRUE(on_demand);
    EXPECT_EQ(rc, TAVO_ERR_IOERR);
    EXPECT_EQ(on_demand->fp, nullptr);
    for (int i = 0; i < on_demand->num_recs; i++) EXPECT_EQ(on_demand->recs[i].shifts, nullptr);
  }

  // Cut inside the pad after the last GS_COUNT: the pad is skipped, not
  // read, so the header is whole and only the values are missing.
  const std::string no_pad = fx::put("cut_pad.gsb", fx::to_gsb(fx::simple_grid()).substr(0, 348));
  for (bool read : {false, true}) {
    fx::Handle headers(load_rc(no_pad, &rc, true, read));
    ASSERT_TRUE(headers);
    EXPECT_EQ(rc, TAVO_ERR_IOERR);
    EXPECT_EQ(headers->recs[0].offset, 352);
    EXPECT_EQ(headers->fp, nullptr);
  }

  // Every value there, only the end record missing: a repair, in both modes.
  const std::string no_end = fx::put("cut_end.gsb", image.substr(0, end_of_data));
  for (bool read : {false, true}) {
    fx::Handle h(load_rc(no_end, &rc, true, read));
    ASSERT_TRUE(h);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(h->fixed, TAVO_FIX_END_MISSING);
    EXPECT_EQ(h->fp != nullptr, !read);
  }

  // Cut inside the first sub-file's values: the second header is missing,
  // which fails whether or not the values are read.
  const std::string early = fx::put("cut_first.gsb", image.substr(0, 352 + 300));
  for (bool read : {false, true}) {
    fx::Handle h(load_rc(early, &rc, true, read));
    ASSERT_TRUE(h);
    EXPECT_EQ(rc, TAVO_ERR_IOERR);
    EXPECT_EQ(h->fp, nullptr);
    ASSERT_NE(h->recs, nullptr);
    EXPECT_TRUE(h->recs[0].active);
    EXPECT_FALSE(h->recs[1].active);
  }
}

// With an extent only the kept nodes count: a file cut inside the child's
// north row loads when the window keeps the child's south rows, and fails
// when it keeps the rows that are cut.
TEST(ReadData, TruncatedValuesWithAnExtent) {
  const fx::Grid g = fx::parent_child_grid();  // child: lat 41..43, lon -79..-77, 5 x 5 nodes
  const std::string image = fx::to_gsb(g);
  const std::string full = fx::put("whole_ext.gsb", image);
  const std::string cut = fx::put("cut_ext.gsb", image.substr(0, image.size() - 16 - 24));
  struct Case {
    const char *what;
    TAVO_EXTENT ext;
    int rc;
  };
  const Case cases[] = {
      {"south rows of the child", {-79.0, 41.0, -77.0, 41.9}, 0},
      {"north rows of the child", {-79.0, 42.1, -77.0, 43.0}, TAVO_ERR_IOERR},
      // The north row is cut in its west part (the last nodes of the file).
      {"the west part of the child", {-79.0, 41.0, -78.0, 43.0}, TAVO_ERR_IOERR},
      {"the east part of the child", {-78.0, 41.0, -77.0, 43.0}, 0},
      {"outside the child", {-77.0, 40.0, -76.0, 41.0}, 0},
  };
  for (const Case &c : cases) {
    for (bool read : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (read ? ", values read" : ", values left in the file"));
      TAVO_EXTENT ext = c.ext;
      int rc = -12345;
      fx::Handle h(tavo_load_file(cut.c_str(), true, read, &ext, &rc));
      ASSERT_TRUE(h);
      EXPECT_EQ(rc, c.rc);
      EXPECT_EQ(h->fp != nullptr, c.rc == 0 && !read);
      if (c.rc == 0) {
        // What is kept is there: a point in the window moves as with the
        // whole file.
        TAVO_EXTENT ext_full = c.ext;
        fx::Handle whole(tavo_load_file(full.c_str(), true, true, &ext_full, &rc));
        ASSERT_EQ(rc, 0);
        TAVO_COORD a = {(c.ext.wlon + c.ext.elon) / 2, (c.ext.slat + c.ext.nlat) / 2};
        TAVO_COORD b = {a[0], a[1]};
        EXPECT_EQ(tavo_forward(h.get(), 1.0, 1, &a), 1);
        EXPECT_EQ(tavo_forward(whole.get(), 1.0, 1, &b), 1);
        EXPECT_EQ(a[0], b[0]);
        EXPECT_EQ(a[1], b[1]);
      }
    }
  }
}

TEST(ReadData, GsCountOtherThanRowsTimesColumns) {
  // The lattice says 3 x 4 = 12 nodes; GS_COUNT says otherwise and the file
  // holds exactly GS_COUNT records, so each is read in file order and the
  // end record is found right after them.
  for (int count : {1, 10, 14}) {
    SCOPED_TRACE("GS_COUNT " + std::to_string(count));
    fx::Grid g = fx::simple_grid();
    g.subs.push_back(fx::make_sub("SECOND", "NONE", 0, 3600, 0, 3600, 3600, 3600));
    std::vector<fx::Node> &nodes = g.subs[0].nodes;
    for (int k = static_cast<int>(nodes.size()); k < count; k++)
      nodes.push_back(fx::default_node(9, k));
    nodes.resize(count);
    for (bool pads : {true, false}) {
      fx::Handle h(fx::load(put_gsb("count.gsb", g, true, pads)));
      ASSERT_TRUE(h);
      const TAVO_REC &r = h->recs[0];
      EXPECT_EQ(r.num, count);
      EXPECT_EQ(r.nrows * r.ncols, 12);
      expect_nodes(r, nodes);
      expect_nodes(h->recs[1], g.subs[1].nodes);
      EXPECT_EQ(h->fixed, 0);
    }
  }
}

TEST(ReadData, HostileCountsFailBeforeAllocating) {
  // An overview announcing 100000000 sub-files in a 176-byte file.
  fx::Grid g = fx::simple_grid();
  g.num_file = 100000000;
  g.subs.clear();
  g.end = false;
  const std::string many = fx::put("many.gsb", fx::to_gsb(g));
  ASSERT_EQ(fx::read_file(many).size(), 176u);
  for (bool read : {false, true}) {
    int rc;
    fx::Handle h(load_rc(many, &rc, true, read));
    ASSERT_TRUE(h);
    EXPECT_EQ(rc, TAVO_ERR_IOERR);
    EXPECT_EQ(h->num_recs, 100000000);
    EXPECT_EQ(h->recs, nullptr);
    EXPECT_EQ(h->fp, nullptr);
  }

  // A GS_COUNT of 2^31-1 in a small file: headers load (the values would
  // lie 32 GB on, past the end), the values cannot.
  g = fx::simple_grid();
  g.subs[0].gs_count = INT_MAX;
  const std::string huge = put_gsb("huge.gsb", g);
  int rc;
  fx::Handle with_data(load_rc(huge, &rc, true, true));
  ASSERT_TRUE(with_data);
  EXPECT_EQ(rc, TAVO_ERR_IOERR);
  EXPECT_EQ(with_data->recs[0].num, INT_MAX);
  EXPECT_EQ(with_data->recs[0].shifts, nullptr);
  EXPECT_EQ(with_data->fp, nullptr);

  fx::Handle headers_only(load_rc(huge, &rc, true, false));
  ASSERT_TRUE(headers_only);
  EXPECT_EQ(rc, TAVO_ERR_IOERR);
  EXPECT_EQ(headers_only->recs[0].shifts, nullptr);
  EXPECT_EQ(headers_only->fp, nullptr);

  // The same count in the first of two sub-files puts the second header
  // 32 GB into the file: a short read, not a wrapped position.
  g.subs.push_back(fx::make_sub("SECOND", "NONE", 0, 3600, 0, 3600, 3600, 3600));
  fx::Handle two(load_rc(put_gsb("huge2.gsb", g), &rc, true, false));
  ASSERT_TRUE(two);
  EXPECT_EQ(rc, TAVO_ERR_IOERR);
  EXPECT_TRUE(two->recs[0].active);
  EXPECT_FALSE(two->recs[1].active);
}

TEST(ReadData, NodePositionFormulaAddressesTheLoadedNodes) {
  // A 4-column x 5-row grid cut by one column at each edge and one row in
  // the south: sskip 64, eskip 16, wskip 16.
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::make_sub("G", "NONE", 0, 4, 10, 13, 1, 1));
  for (bool pads : {true, false}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(pads ? "padded" : "unpadded") + (big ? " big-endian" : ""));
      const std::string path = put_gsb("formula.gsb", g, big, pads);
      const std::string bytes = fx::read_file(path);
      TAVO_EXTENT ext = {-11.9, 1.5, -11.1, 4.0};
      fx::Handle h(fx::load(path, true, true, &ext));
      ASSERT_TRUE(h);
      const TAVO_REC &r = h->recs[0];
      ASSERT_EQ(r.ncols, 2);
      ASSERT_EQ(r.nrows, 4);
      EXPECT_EQ(r.sskip, 64);
      EXPECT_EQ(r.eskip, 16);
      EXPECT_EQ(r.wskip, 16);
      for (int irow = 0; irow < r.nrows; irow++) {
        for (int icol = 0; icol < r.ncols; icol++) {
          long pos =
              r.offset + r.sskip + irow * (r.eskip + 16 * r.ncols + r.wskip) + r.eskip + 16 * icol;
          float lat, lon;
          std::string b = bytes.substr(pos, 8);
          if (big) {
            std::swap(b[0], b[3]);
            std::swap(b[1], b[2]);
            std::swap(b[4], b[7]);
            std::swap(b[5], b[6]);
          }
          memcpy(&lat, b.data(), 4);
          memcpy(&lon, b.data() + 4, 4);
          const int k = irow * r.ncols + icol;
          EXPECT_EQ(r.shifts[k][1], lat);
          EXPECT_EQ(r.shifts[k][0], lon);
          // And it is the node one row north and one column west of it in
          // the original lattice.
          EXPECT_EQ(lat, fx::default_node(irow + 1, icol + 1).lat_shift);
        }
      }
    }
  }
}
