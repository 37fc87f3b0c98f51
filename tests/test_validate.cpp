// Tests of the geometry checks (overlap, alignment of a sub-grid with its
// parent) and of the validation driver: its record checks, the order of its
// steps, the report texts and the result code.  Unit tests build records by
// hand; whole-file tests load files made by the fixture builder and the real
// agency grids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "tavo_test_internal.h"

namespace {

// A record in degrees, longitude positive east, with rows, columns and the
// node count derived the way the readers derive them.
TAVO_REC make_rec(int n, const char *name, const char *parent, double lat_min, double lat_max,
                  double lat_inc, double lon_min, double lon_max, double lon_inc) {
  // Value-initialisation zeroes the whole record, so the fields that are not assigned below, the
  // links to other records among them, start as zero or null.
  TAVO_REC r{};
  // The names are padded with blanks to eight characters, the width of a name field in the grid
  // file. Parent and child must be padded alike, because tavo_fix_ptrs links records by comparing
  // names.
  snprintf(r.record_name, sizeof r.record_name, "%-8s", name);
  snprintf(r.parent_name, sizeof r.parent_name, "%-8s", parent);
  r.active = TAVO_TRUE;
  r.rec_num = n;
  r.lat_min = lat_min;
  r.lat_max = lat_max;
  r.lat_inc = lat_inc;
  r.lon_min = lon_min;
  r.lon_max = lon_max;
  r.lon_inc = lon_inc;
  // Both edges carry nodes, so there is one more row than there are cells: 40 to 44 by 1 is 4
  // cells and 5 rows. The quotient may fall just below a whole number, as 0.6 / 0.1 does, so the
  // count depends on tavo_dtoi rounding to the nearest integer instead of cutting off.
  r.nrows = tavo_dtoi((lat_max - lat_min) / lat_inc) + 1;
  r.ncols = tavo_dtoi((lon_max - lon_min) / lon_inc) + 1;
  // 64-bit product: a test may ask for a lattice beyond the int range and
  // then set num itself.
  r.num = static_cast<int>(static_cast<long long>(r.nrows) * r.ncols);
  return r;
}

// A handle holding hand-made records, linked into a tree by their names.
struct Tree {
  // Zeroed, so the pointers to header images are null and no repair flag is set. Whatever a
  // hand-made tree reports therefore comes from its records or from flags that a test sets itself.
  TAVO_HDR hdr{};
  // Owns the records. After link() the handle points into this vector, and the records point at
  // each other, so growing it could move them and leave those pointers dangling.
  std::vector<TAVO_REC> recs;

  // This path is the text of the first report line, which is why the expected reports of hand-made
  // trees begin with "t.gsb:".
  Tree() { strcpy(hdr.path, "t.gsb"); }
  void add(const TAVO_REC &r) { recs.push_back(r); }
  // Links the records; the records must not be added to afterwards.
  void link() {
    hdr.recs = recs.data();
    hdr.num_recs = static_cast<int>(recs.size());
    // A fatal assertion returns from the function it stands in, which must be void. If linking
    // fails, link() ends and the test is marked as failed, but the calling test still runs on.
    ASSERT_EQ(tavo_fix_ptrs(&hdr), 0);
  }
  // Gives access to a record in place after linking. Tests use it to damage values that the tree
  // building should not see, while the links stay as they are.
  TAVO_REC &rec(int i) { return recs[static_cast<size_t>(i)]; }
};

// What the driver returned and what it printed.
struct Report {
  int rc;
  std::string out;
};
Report validate(TAVO_HDR *hdr) {
  // The code starts at -1, a value that no test expects, so a callback that never ran would show
  // up as a wrong code.
  Report r{-1, ""};
  // The callback stores the code through the captured reference while fx::capture collects what is
  // written to the stream. The text is assigned once the callback has finished, so both halves
  // describe the same run.
  r.out = fx::capture([&](FILE *fp) { r.rc = tavo_validate(hdr, fp); });
  return r;
}

// The parent of the alignment tests: lat 40..44, lon -80..-76, 1-degree cells.
TAVO_REC parent_rec() { return make_rec(0, "P", "NONE", 40, 44, 1, -80, -76, 1); }

// ---- tavo_overlap -------------------------------------------------------

TEST(Overlap, EdgesCornersAndContainment) {
  // Doubles near 40 are about 7.1e-15 apart, and 4e-15 is more than half of that step, so 40 +
  // tiny becomes the next double above 40.
  const double tiny = 4e-15;  // below the tolerance at these magnitudes
  struct Case {
    const char *what;
    // The rectangle compared with parent_rec(). Its spacing and names play no part in the expected
    // result, which depends on the edges.
    TAVO_REC other;
    // A shared edge or corner has no area and counts as no overlap, whereas an edge at -76.001
    // reaches 0.001 degree into the parent and does count.
    bool overlap;
  } cases[] = {
      {"same rectangle", parent_rec(), true},
      {"inside", make_rec(1, "A", "NONE", 41, 43, 1, -79, -77, 1), true},
      {"around", make_rec(1, "A", "NONE", 30, 50, 1, -90, -70, 1), true},
      {"partly north-east", make_rec(1, "A", "NONE", 43, 46, 1, -77, -74, 1), true},
      {"shares the east edge", make_rec(1, "A", "NONE", 40, 44, 1, -76, -72, 1), false},
      {"shares the north edge", make_rec(1, "A", "NONE", 44, 48, 1, -80, -76, 1), false},
      {"east edge within tolerance", make_rec(1, "A", "NONE", 40, 44, 1, -76 - tiny, -72, 1),
       false},
      {"south edge within tolerance", make_rec(1, "A", "NONE", 36, 40 + tiny, 1, -80, -76, 1),
       false},
      {"corner point only", make_rec(1, "A", "NONE", 44, 46, 1, -76, -74, 1), false},
      {"apart", make_rec(1, "A", "NONE", 10, 12, 1, 10, 12, 1), false},
      {"east edge beyond tolerance", make_rec(1, "A", "NONE", 40, 44, 1, -76.001, -72, 1), true},
  };
  const TAVO_REC p = parent_rec();
  for (const Case &c : cases) {
    EXPECT_EQ(tavo_overlap(&p, &c.other), c.overlap) << c.what;
    // The answer must not depend on the order of the arguments. Swapping also turns "inside" into
    // "around", so containment is tried from both sides.
    EXPECT_EQ(tavo_overlap(&c.other, &p), c.overlap) << c.what << " (swapped)";
  }
}

// ---- tavo_validate_subfile ----------------------------------------------

struct AlignCase {
  const char *what;
  TAVO_REC sub;
  // Zero means that the sub-grid passes. The expected result is then the code handed in, not
  // necessarily zero.
  int rc;
  std::string lines;  // the report after the path line
};

TEST(ValidateSubfile, EachCheckAndPassingSubGrids) {
  // Number, name and parent are fixed here, so every expected text can speak of record 1 and
  // parent 0, and a case differs from the others in geometry alone.
  auto sub = [](double lat_min, double lat_max, double lat_inc, double lon_min, double lon_max,
                double lon_inc) {
    return make_rec(1, "S", "P", lat_min, lat_max, lat_inc, lon_min, lon_max, lon_inc);
  };
  // The expected numbers follow from rounding to whole cells. For a spacing of 0.4, 1 / 0.4 = 2.5
  // rounds to 3 cells, and 3 x 0.4 = 1.2 is not the parent's 1.0. South and west edges are counted
  // from the parent's minimum: 41.25 is 1.25 cells up, which rounds to 1 and gives 41. North and
  // east edges are counted back from its maximum: 42.5 is 1.5 cells down, which rounds to 2 and
  // gives 42. An edge outside the parent gets the "<" or ">" message instead of the grid line
  // message.
  const AlignCase cases[] = {
      {"half spacing, on lines", sub(41, 43, 0.5, -79, -77, 0.5), 0, ""},
      {"whole parent, a third of its spacing", sub(40, 44, 1.0 / 3, -80, -76, 1.0 / 3), 0, ""},
      {"1: lat spacing", sub(41, 43, 0.4, -79, -77, 0.5), 205,
       "  record   1 : parent   0: subfile LAT_INC not a multiple of parent LAT_INC\n"
       "    sub lat_inc = 0.4\n"
       "    par lat_inc = 1.0\n"
       "    num cells   = 3\n"
       "    should be   = 1.2\n"},
      {"1: spacing over twice the parent's", sub(41, 43, 2.5, -79, -77, 0.5), 205,
       "  record   1 : parent   0: subfile LAT_INC not a multiple of parent LAT_INC\n"
       "    sub lat_inc = 2.5\n"
       "    par lat_inc = 1.0\n"
       "    num cells   = 0\n"
       "    should be   = 0.0\n"},
      {"2: south of the parent, on a line", sub(38, 43, 0.5, -79, -77, 0.5), 203,
       "  record   1: parent   0: subfile LAT_MIN < parent LAT_MIN\n"
       "    sub lat_min = 38.0\n"
       "    par lat_min = 40.0\n"},
      {"3: south edge off the lines", sub(41.25, 43.25, 0.5, -79, -77, 0.5), 204,
       "  record   1: parent   0: subfile LAT_MIN not on parent grid line\n"
       "    par LAT_MIN = 40.0\n"
       "    par LAT_INC = 1.0\n"
       "    num cells   = 1\n"
       "    sub LAT_MIN = 41.25\n"
       "    should be   = 41.0\n"
       "  record   1: parent   0: subfile LAT_MAX not on parent grid line\n"
       "    par LAT_MAX = 44.0\n"
       "    par LAT_INC = 1.0\n"
       "    num cells   = 1\n"
       "    sub LAT_MAX = 43.25\n"
       "    should be   = 43.0\n"},
      {"4: north of the parent, on a line", sub(41, 45, 0.5, -79, -77, 0.5), 204,
       "  record   1: parent   0: subfile LAT_MAX > parent LAT_MAX\n"
       "    par lat_max = 44.0\n"
       "    sub lat_max = 45.0\n"},
      {"5: north edge off the lines", sub(41, 42.5, 0.5, -79, -77, 0.5), 204,
       "  record   1: parent   0: subfile LAT_MAX not on parent grid line\n"
       "    par LAT_MAX = 44.0\n"
       "    par LAT_INC = 1.0\n"
       "    num cells   = 2\n"
       "    sub LAT_MAX = 42.5\n"
       "    should be   = 42.0\n"},
      {"6: lon spacing", sub(41, 43, 0.5, -79, -77, 0.4), 206,
       "  record   1: parent   0: subfile LON_INC not a multiple of parent LON_INC\n"
       "    sub lon_inc = 0.4\n"
       "    num cells   = 3\n"
       "    par lon_inc = 1.0\n"
       "    should be   = 1.2\n"},
      {"7: west of the parent, on a line", sub(41, 43, 0.5, -81, -77, 0.5), 207,
       "  record   1: parent   0: subfile LON_MIN < parent LON_MIN\n"
       "    par lon_min = -80.0\n"
       "    sub lon_min = -81.0\n"},
      {"8: west edge off the lines", sub(41, 43, 0.5, -78.75, -77, 0.25), 207,
       "  record   1: parent   0: subfile LON_MIN not on parent grid line\n"
       "    par LON_MIN = -80.0\n"
       "    par LON_INC = 1.0\n"
       "    num cells   = 1\n"
       "    sub LON_MIN = -78.75\n"
       "    should be   = -79.0\n"},
      {"9: east of the parent, on a line", sub(41, 43, 0.5, -79, -75, 0.5), 208,
       "  record   1: parent   0: subfile LON_MAX > parent LON_MAX\n"
       "    par lon_max = -76.0\n"
       "    sub lon_max = -75.0\n"},
      {"10: east edge off the lines", sub(41, 43, 0.5, -79, -77.5, 0.5), 208,
       "  record   1: parent   0: subfile LON_MAX not on parent grid line\n"
       "    par LON_MAX = -76.0\n"
       "    par LON_INC = 1.0\n"
       "    num cells   = 2\n"
       "    sub LON_MAX = -77.5\n"
       "    should be   = -78.0\n"},
      {"out by whole cells north and east: the later check decides",
       sub(41, 46, 0.5, -79, -74, 0.5), 208,
       "  record   1: parent   0: subfile LAT_MAX > parent LAT_MAX\n"
       "    par lat_max = 44.0\n"
       "    sub lat_max = 46.0\n"
       "  record   1: parent   0: subfile LON_MAX > parent LON_MAX\n"
       "    par lon_max = -76.0\n"
       "    sub lon_max = -74.0\n"},
  };
  TAVO_HDR hdr{};
  // The two records are passed directly and the handle has no record array. What the expected text
  // takes from the handle is this path.
  strcpy(hdr.path, "a/b.gsb");
  const TAVO_REC par = parent_rec();
  for (const AlignCase &c : cases) {
    // Adds the name of the table entry to any failure message inside the loop, since the line
    // number alone would not tell which case failed.
    SCOPED_TRACE(c.what);
    // A fresh run prints the path line first; a run that already holds a
    // code (here 101 from a repaired header) prints no path line and has
    // its code replaced only by a failing check.
    for (int rc_in : {0, 101}) {
      int rc = -1;
      std::string out =
          fx::capture([&](FILE *fp) { rc = tavo_validate_subfile(&hdr, &par, &c.sub, fp, rc_in); });
      // A passing sub-grid must hand back the incoming code unchanged, so that a finding made
      // earlier in a run is not lost. A failing one replaces it, even when it was already nonzero.
      const int expect_rc = c.rc != 0 ? c.rc : rc_in;
      EXPECT_EQ(rc, expect_rc);
      // The incoming code doubles as the sign that the path line has been printed. It is therefore
      // expected only when this call makes the first finding of the run.
      const std::string head = (c.rc != 0 && rc_in == 0) ? "a/b.gsb:\n" : "";
      EXPECT_EQ(out, head + c.lines);
      // Without a stream the checks must still run and give the same code, so the result cannot
      // depend on whether anything is printed.
      EXPECT_EQ(tavo_validate_subfile(&hdr, &par, &c.sub, nullptr, rc_in), expect_rc);
    }
  }
}

TEST(ValidateSubfile, ThreeAndAHalfSubCellsRoundToFour) {
  TAVO_HDR hdr{};
  strcpy(hdr.path, "g.gsb");
  const TAVO_REC par = parent_rec();
  // The parent cell holds 3.5 sub-cells, which round to 4, and 4 x 0.2857142857142857 is reported
  // as 1.142857142857143. The latitude range still holds exactly 14 sub-cells and the edges
  // coincide with the parent's, so the row spacing is the one check that fails.
  TAVO_REC sub = make_rec(3, "S", "P", 40, 44, 1 / 3.5, -80, -76, 0.5);
  std::string out = fx::capture(
      [&](FILE *fp) { EXPECT_EQ(tavo_validate_subfile(&hdr, &par, &sub, fp, 0), 205); });
  EXPECT_EQ(out,
            "g.gsb:\n"
            "  record   3 : parent   0: subfile LAT_INC not a multiple of parent LAT_INC\n"
            "    sub lat_inc = 0.2857142857142857\n"
            "    par lat_inc = 1.0\n"
            "    num cells   = 4\n"
            "    should be   = 1.142857142857143\n");
}

// ---- tavo_validate: record checks ---------------------------------------

TEST(Validate, NullHandle) {
  // Without a handle there is no path to print, so the report stays empty even though the call
  // fails. The literal 3 here and the constant in the next call together pin the numeric value of
  // the code.
  std::string out = fx::capture([&](FILE *fp) { EXPECT_EQ(tavo_validate(nullptr, fp), 3); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(tavo_validate(nullptr, nullptr), TAVO_ERR_NULL_HDR);
}

TEST(Validate, CleanTreeReportsNothing) {
  Tree t;
  t.add(parent_rec());
  t.add(make_rec(1, "S", "P", 41, 43, 0.5, -79, -77, 0.5));
  // It spans the same longitudes as the parent but starts at latitude 50, six degrees north of the
  // parent's edge, so the two top-level grids do not overlap.
  t.add(make_rec(2, "Q", "NONE", 50, 52, 1, -80, -76, 1));
  t.link();
  Report r = validate(&t.hdr);
  EXPECT_EQ(r.rc, 0);
  // A run without findings prints neither the path line nor the closing blank line, so an empty
  // report means success.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(tavo_validate(&t.hdr, nullptr), 0);
}

TEST(Validate, EdgesOnTheLatticeWithinTheTolerance) {
  // 0 + 6 x 0.1 is 0.6000000000000001 and 0 + 3 x 0.1 is 0.30000000000000004:
  // the parent's north and east edges, and the sub-grid's south and west
  // edges on the parent's lines, lie on their lattices only within the
  // tolerance.
  Tree t;
  t.add(make_rec(0, "P", "NONE", 0, 0.6, 0.1, 0, 0.6, 0.1));
  // Covers the parent's north-east quarter with two sub-cells to each parent cell. Its south and
  // west edges are 3 parent cells from the parent's, and its north and east edges are the parent's
  // own.
  t.add(make_rec(1, "S", "P", 0.3, 0.6, 0.05, 0.3, 0.6, 0.05));
  t.link();
  // These two assertions guard the premise of the test. If the products came out exactly equal to
  // the edges, an exact comparison would pass too and the tolerance would not be exercised.
  ASSERT_NE(0 + (t.rec(0).nrows - 1) * 0.1, 0.6);
  ASSERT_NE(0 + 3 * 0.1, 0.3);
  Report r = validate(&t.hdr);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "");
}

struct RecordCase {
  const char *what;
  // Changes a sound copy of parent_rec() after it has been linked. Where a change would also alter
  // the derived counts, it sets those too, so that no checks fail beyond the ones the case names.
  std::function<void(TAVO_REC &)> damage;
  // When several checks fail, this is the code of the last one. The zero row spacing, for example,
  // fails checks 1 and 6, and the result is 205.
  int rc;
  std::string lines;
};

TEST(Validate, RecordChecks) {
  char nan_text[32];
  // The spelling of NaN is taken from the library's own formatter, so the expected text does not
  // assume one.
  const std::string nan = tavo_dtoa(nan_text, NAN);
  const RecordCase cases[] = {
      {"1 (and 6): zero row spacing", [](TAVO_REC &r) { r.lat_inc = 0; }, 205,
       "  record   0: LAT_INC <= 0\n"
       "    LAT_INC     = 0.0\n"
       "  record   0: LAT range not a multiple of LAT_INC\n"
       "    LAT_MIN     = 40.0\n"
       "    LAT_MAX     = 44.0\n"
       "    range       = 4.0\n"
       "    LAT_INC     = 0.0\n"
       "    n           = 4\n"
       "    t           = 40.0\n"},
      {"2: equal south and north",
       [](TAVO_REC &r) {
         // South and north now coincide, which leaves one row of 5 columns and 5 nodes. With zero
         // cells the range also fits the spacing, so checks 6 and 8 pass and check 2 stands alone.
         r.lat_min = 44;
         r.nrows = 1;
         r.num = 5;
       },
       201,
       "  record   0: LAT_MIN >= LAT_MAX\n"
       "    LAT_MIN     = 44.0\n"
       "    LAT_MAX     = 44.0\n"},
      {"3 and 8: negative column spacing, as a reader derives the columns",
       [](TAVO_REC &r) {
         // A range of 4 divided by -1 is -4 cells, hence -3 columns. Check 7 passes, because -80 +
         // (-4 x -1) = -76 is the true east edge. Check 8 fails, because 5 x -3 is not 25, and its
         // 306 is the result.
         r.lon_inc = -1;
         r.ncols = -3;
       },
       306,
       "  record   0: LON_INC <= 0\n"
       "    LON_INC     = -1.0\n"
       "  record   0: NROWS * NCOLS != COUNT\n"
       "    nrows       = 5\n"
       "    ncols       = -3\n"
       "    num         = 25\n"},
      {"3 (and 7): zero column spacing", [](TAVO_REC &r) { r.lon_inc = 0; }, 206,
       "  record   0: LON_INC <= 0\n"
       "    LON_INC     = 0.0\n"
       "  record   0: LON range not a multiple of LON_INC\n"
       "    LON_MIN     = -80.0\n"
       "    LON_MAX     = -76.0\n"
       "    range       = 4.0\n"
       "    LON_INC     = 0.0\n"
       "    n           = 4\n"
       "    t           = -80.0\n"},
      {"4: equal west and east",
       [](TAVO_REC &r) {
         // The same idea as for the rows: one column of 5 rows and 5 nodes keeps the lattice and
         // count checks quiet, which leaves check 4 alone.
         r.lon_min = -76;
         r.ncols = 1;
         r.num = 5;
       },
       202,
       "  record   0: LON_MIN >= LON_MAX\n"
       "    LON_MIN     = -76.0\n"
       "    LON_MAX     = -76.0\n"},
      {"4 and 8: west and east swapped",
       [](TAVO_REC &r) {
         // The width is now -4, which at spacing 1 gives -4 cells and -3 columns. Walking -4 cells
         // from -76 does reach -80, so check 7 passes, while the negative product fails against
         // the 25 nodes.
         r.lon_min = -76;
         r.lon_max = -80;
         r.ncols = -3;
       },
       306,
       "  record   0: LON_MIN >= LON_MAX\n"
       "    LON_MIN     = -76.0\n"
       "    LON_MAX     = -80.0\n"
       "  record   0: NROWS * NCOLS != COUNT\n"
       "    nrows       = 5\n"
       "    ncols       = -3\n"
       "    num         = 25\n"},
      {"NaN bounds and spacings: checks 1 to 4 (exact), 6 and 7",
       [](TAVO_REC &r) {
         // Every ordered comparison with NaN is false, so a check written as "spacing <= 0 is bad"
         // would let it through. The expected lines require NaN to fail checks 1 to 4 as well as
         // the range checks.
         r.lat_inc = r.lon_inc = r.lat_max = r.lon_max = NAN;
         // The counts stay whole numbers and match the 25 nodes, so checks 5 and 8 pass and the
         // result is the 206 of check 7.
         r.nrows = r.ncols = 5;
       },
       206,
       "  record   0: LAT_INC <= 0\n"
       "    LAT_INC     = " +
           nan +
           "\n"
           "  record   0: LAT_MIN >= LAT_MAX\n"
           "    LAT_MIN     = 40.0\n"
           "    LAT_MAX     = " +
           nan +
           "\n"
           "  record   0: LON_INC <= 0\n"
           "    LON_INC     = " +
           nan +
           "\n"
           "  record   0: LON_MIN >= LON_MAX\n"
           "    LON_MIN     = -80.0\n"
           "    LON_MAX     = " +
           nan +
           "\n"
           "  record   0: LAT range not a multiple of LAT_INC\n"
           "    LAT_MIN     = 40.0\n"
           "    LAT_MAX     = " +
           nan +
           "\n"
           "    range       = " +
           nan +
           "\n"
           "    LAT_INC     = " +
           nan +
           "\n"
           "    n           = 4\n"
           "    t           = " +
           nan +
           "\n"
           "  record   0: LON range not a multiple of LON_INC\n"
           "    LON_MIN     = -80.0\n"
           "    LON_MAX     = " +
           nan +
           "\n"
           "    range       = " +
           nan +
           "\n"
           "    LON_INC     = " +
           nan +
           "\n"
           "    n           = 4\n"
           "    t           = " +
           nan + "\n"},
      {"5: no nodes", [](TAVO_REC &r) { r.num = 0; }, 306,
       "  record   0: GS_COUNT <= 0\n"
       "    num         = 0\n"
       "  record   0: NROWS * NCOLS != COUNT\n"
       "    nrows       = 5\n"
       "    ncols       = 5\n"
       "    num         = 0\n"},
      {"6: north edge between rows",
       [](TAVO_REC &r) {
         // 4.5 cells round to 5, so a reader would derive 6 rows and 30 nodes. The last row then
         // lies at 40 + 5 x 1 = 45 instead of 44.5, and because the count fits, check 6 is the
         // only one to fail.
         r.lat_max = 44.5;
         r.nrows = 6;
         r.num = 30;
       },
       205,
       "  record   0: LAT range not a multiple of LAT_INC\n"
       "    LAT_MIN     = 40.0\n"
       "    LAT_MAX     = 44.5\n"
       "    range       = 4.5\n"
       "    LAT_INC     = 1.0\n"
       "    n           = 5\n"
       "    t           = 45.0\n"},
      {"7: west edge between columns", [](TAVO_REC &r) { r.lon_min = -80.25; }, 206,
       "  record   0: LON range not a multiple of LON_INC\n"
       "    LON_MIN     = -80.25\n"
       "    LON_MAX     = -76.0\n"
       "    range       = 4.25\n"
       "    LON_INC     = 1.0\n"
       "    n           = 4\n"
       "    t           = -76.25\n"},
      {"8: GS_COUNT short of the lattice", [](TAVO_REC &r) { r.num = 24; }, 306,
       "  record   0: NROWS * NCOLS != COUNT\n"
       "    nrows       = 5\n"
       "    ncols       = 5\n"
       "    num         = 24\n"},
      {"8: rows x columns beyond the int range",
       [](TAVO_REC &r) {
         // 65536 x 65537 = 2^32 + 65536: in 32 bits the product would wrap
         // to exactly the node count.
         r = make_rec(0, "P", "NONE", 0, 65535 / 1024.0, 1 / 1024.0, 0, 64, 1 / 1024.0);
         // Set explicitly because the product does not fit the int in make_rec. The spacing of
         // 1/1024 is exact in binary, so both edges lie exactly on the lattice and nothing but the
         // count check can fail: 65535 cells give 65536 rows, and 64 x 1024 cells give 65537
         // columns.
         r.num = 65536;
       },
       306,
       "  record   0: NROWS * NCOLS != COUNT\n"
       "    nrows       = 65536\n"
       "    ncols       = 65537\n"
       "    num         = 65536\n"},
  };
  for (const RecordCase &c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    t.add(parent_rec());
    t.link();
    // The damage is done after linking, so the tree is always built from a sound record. With a
    // single top-level grid there is no overlap or alignment to report either.
    c.damage(t.rec(0));
    Report r = validate(&t.hdr);
    EXPECT_EQ(r.rc, c.rc);
    // A failed record check ends the run: no closing blank line.
    EXPECT_EQ(r.out, "t.gsb:\n" + c.lines);
    EXPECT_EQ(tavo_validate(&t.hdr, nullptr), c.rc);
  }
}

TEST(Validate, RecordFailureEndsTheRunEarly) {
  // Record 2 (inactive, cut away by clipping) fails, then record 3 (whose
  // rows, -1 cells of -1 degree, still span its extent); the top-level overlap,
  // the misaligned sub-grid and the repair flags are then not reported, and
  // the report has no closing blank line.  The last failing check decides.
  Tree t;
  t.add(parent_rec());
  // Sound on its own lattice, with 3 rows of cells from 41.5 to 43, but its south edge lies
  // halfway between two parent lines. It would be reported if the run got as far as the tree.
  t.add(make_rec(1, "S", "P", 41.5, 43, 0.5, -79, -77, 0.5));
  // Overlaps the first grid between 42 and 44 north and between -78 and -76 east, a finding that
  // belongs to the later tree step.
  t.add(make_rec(2, "Q", "NONE", 42, 46, 1, -78, -74, 1));
  t.add(make_rec(3, "R", "NONE", 60, 61, 1, 0, 1, 1));
  t.link();
  t.rec(2).active = TAVO_FALSE;
  // The lattice has 5 x 5 = 25 nodes, so this count is wrong. The expected line for record 2 shows
  // that an inactive record is examined all the same.
  t.rec(2).num = 7;
  t.rec(3).lat_inc = -1;
  // One degree divided by -1 is -1 cell, hence 0 rows. The range check passes, because 60 + (-1 x
  // -1) = 61, and so does the product check, because 0 x 2 equals the count of 0. That leaves the
  // spacing and the node count to fail, in that order.
  t.rec(3).nrows = 0;
  t.rec(3).num = 0;
  t.hdr.fixed = TAVO_FIX_END_MISSING;
  Report r = validate(&t.hdr);
  EXPECT_EQ(r.rc, TAVO_ERR_INV_GS_COUNT);
  EXPECT_EQ(r.out,
            "t.gsb:\n"
            "  record   2: NROWS * NCOLS != COUNT\n"
            "    nrows       = 5\n"
            "    ncols       = 5\n"
            "    num         = 7\n"
            "  record   3: LAT_INC <= 0\n"
            "    LAT_INC     = -1.0\n"
            "  record   3: GS_COUNT <= 0\n"
            "    num         = 0\n");
}

// ---- tavo_validate: the tree --------------------------------------------

TEST(Validate, ThreeOverlappingTopLevelGrids) {
  Tree t;
  t.add(make_rec(0, "G1", "NONE", 40, 44, 1, -80, -76, 1));
  t.add(make_rec(1, "G2", "NONE", 42, 46, 1, -78, -74, 1));
  // Overlaps both grids before it, so all three pairs must be found. The expected lines name each
  // pair once, lower record first, in the order 0-1, 0-2, 1-2.
  t.add(make_rec(2, "G3", "NONE", 41, 45, 1, -79, -75, 1));
  t.add(make_rec(3, "G4", "NONE", 46, 48, 1, -78, -74, 1));  // on G2's north edge only
  t.link();
  Report r = validate(&t.hdr);
  EXPECT_EQ(r.rc, TAVO_ERR_PARENT_OVERLAP);
  // The text ends in a blank line because the run got past the record checks and printed
  // something.
  EXPECT_EQ(r.out,
            "t.gsb:\n"
            "  record 0: record   1: parent overlap\n"
            "  record 0: record   2: parent overlap\n"
            "  record 1: record   2: parent overlap\n"
            "\n");
  EXPECT_EQ(tavo_validate(&t.hdr, nullptr), TAVO_ERR_PARENT_OVERLAP);
}

TEST(Validate, MisalignedSubGridOverlappingItsSibling) {
  // Alignment lines of sub-grid 1 first, then its overlap with sibling 3;
  // sub-grid 3 itself is aligned.  The last finding decides: 312.
  Tree t;
  t.add(parent_rec());
  t.add(make_rec(1, "S1", "P", 41, 43, 0.5, -79.5, -77.5, 0.5));
  // An unrelated top-level grid between the two sub-grids, so the siblings are not neighbours in
  // the array and have to be found through the links.
  t.add(make_rec(2, "Q", "NONE", 50, 52, 1, -80, -76, 1));
  // Shares the area from 42 to 43 north and from -78 to -77.5 east with record 1. Its edges lie on
  // whole degrees and four of its cells make one parent cell, so it has no alignment lines of its
  // own.
  t.add(make_rec(3, "S2", "P", 42, 44, 0.25, -78, -76, 0.25));
  t.link();
  Report r = validate(&t.hdr);
  EXPECT_EQ(r.rc, TAVO_ERR_SUBFILE_OVERLAP);
  EXPECT_EQ(r.out,
            "t.gsb:\n"
            "  record   1: parent   0: subfile LON_MIN not on parent grid line\n"
            "    par LON_MIN = -80.0\n"
            "    par LON_INC = 1.0\n"
            "    num cells   = 1\n"
            "    sub LON_MIN = -79.5\n"
            "    should be   = -79.0\n"
            "  record   1: parent   0: subfile LON_MAX not on parent grid line\n"
            "    par LON_MAX = -76.0\n"
            "    par LON_INC = 1.0\n"
            "    num cells   = 2\n"
            "    sub LON_MAX = -77.5\n"
            "    should be   = -78.0\n"
            "  record 1: record   3: subfile overlap\n"
            "\n");
}

TEST(Validate, TopLevelOverlapsComeBeforeTheSubGrids) {
  // The overlap of the two top-level grids is reported first; the sub-grid
  // sticking out east of its parent comes after it and decides the result.
  Tree t;
  t.add(parent_rec());
  // The east edge at -75 is one whole cell beyond the parent's -76. It would lie on the parent's
  // lines if they were extended, so the report has the ">" message and no grid line message.
  t.add(make_rec(1, "S", "P", 41, 43, 0.5, -79, -75, 0.5));
  // Overlaps the parent between 43 and 44 north. Although it follows the sub-grid in the array,
  // its finding is printed first, which shows that the order of the steps decides and not the
  // order of the records.
  t.add(make_rec(2, "Q", "NONE", 43, 46, 1, -78, -74, 1));
  t.link();
  Report r = validate(&t.hdr);
  EXPECT_EQ(r.rc, TAVO_ERR_INV_LON_MAX);
  EXPECT_EQ(r.out,
            "t.gsb:\n"
            "  record 0: record   2: parent overlap\n"
            "  record   1: parent   0: subfile LON_MAX > parent LON_MAX\n"
            "    par lon_max = -76.0\n"
            "    sub lon_max = -75.0\n"
            "\n");
  EXPECT_EQ(tavo_validate(&t.hdr, nullptr), TAVO_ERR_INV_LON_MAX);
}

TEST(Validate, GrandchildrenAreNotExamined) {
  // The grandchild is off its parent's lines, outside it, and overlaps its
  // sibling: none of it is looked at.
  Tree t;
  t.add(parent_rec());
  t.add(make_rec(1, "C", "P", 41, 43, 0.5, -79, -77, 0.5));
  // Its own lattice is sound, with 24 cells of 0.125 in 3 degrees both ways. This matters because
  // the record checks do cover grandchildren; it is the alignment and sibling checks that stop at
  // the children of top-level grids.
  t.add(make_rec(2, "G", "C", 40.25, 43.25, 0.125, -79.25, -76.25, 0.125));
  t.add(make_rec(3, "H", "C", 41, 42, 0.125, -79, -78, 0.125));
  t.link();
  Report r = validate(&t.hdr);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "");
}

TEST(Validate, FixList) {
  // The position in this table is the bit number of the repair flag, so the first line belongs to
  // 0x01 and the last to 0x80.
  const char *lines[] = {
      "  fix: name contains unprintable character\n",
      "  fix: name contains lowercase letter\n",
      "  fix: name contains non-alphameric character\n",
      "  fix: parent name blank\n",
      "  fix: subfile name blank\n",
      "  fix: end record not found\n",
      "  fix: end record name not all alphameric\n",
      "  fix: end record pad not all zeros\n",
  };
  std::string all;
  for (int bit = 0; bit < 8; bit++) {
    SCOPED_TRACE(bit);
    Tree t;
    t.add(parent_rec());
    t.link();
    // One flag at a time on an otherwise sound tree, so the line, the code and the closing blank
    // line can be put down to that flag alone.
    t.hdr.fixed = 1 << bit;
    Report r = validate(&t.hdr);
    EXPECT_EQ(r.rc, TAVO_ERR_FILE_NEEDS_FIXING);
    EXPECT_EQ(r.out, std::string("t.gsb:\n") + lines[bit] + "\n");
    EXPECT_EQ(tavo_validate(&t.hdr, nullptr), TAVO_ERR_FILE_NEEDS_FIXING);
    all += lines[bit];
  }
  // Every bit, lowest first; the flags never replace a code already held.
  Tree t;
  t.add(make_rec(0, "G1", "NONE", 40, 44, 1, -80, -76, 1));
  t.add(make_rec(1, "G2", "NONE", 42, 46, 1, -78, -74, 1));
  t.link();
  // All eight flags at once, on two grids that overlap. The overlap is found first and its code
  // must survive, while the eight lines follow in the order of the bits.
  t.hdr.fixed = 0xFF;
  Report r = validate(&t.hdr);
  EXPECT_EQ(r.rc, TAVO_ERR_PARENT_OVERLAP);
  EXPECT_EQ(r.out, "t.gsb:\n  record 0: record   1: parent overlap\n" + all + "\n");
}

TEST(Validate, NoRecordArray) {
  // A handle returned with a load error may have num_recs set and no array.
  TAVO_HDR hdr{};
  strcpy(hdr.path, "broken.gsb");
  // The count claims four records while the array pointer is null, so reading the records by the
  // count alone would follow a null pointer.
  hdr.num_recs = 4;
  Report r = validate(&hdr);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "");
  // The repair flags live in the handle and not in the records, so they must still be listed and
  // still give 101 when there are no records to check.
  hdr.fixed = TAVO_FIX_LOWERCASE;
  r = validate(&hdr);
  EXPECT_EQ(r.rc, 101);
  EXPECT_EQ(r.out, "broken.gsb:\n  fix: name contains lowercase letter\n\n");
}

// ---- whole files ----------------------------------------------------------

// Writes the grid as a file and loads it with its header images kept.
TAVO_HDR *load_grid(const fx::Grid &g, const std::string &name, TAVO_EXTENT *extent = nullptr) {
  // The extension in the name selects the form to write, so a test can run one grid through both
  // the text and the binary reader by changing the name alone.
  const std::string bytes =
      tavo_filetype(name.c_str()) == TAVO_FILE_TYPE_ASC ? fx::to_gsa(g) : fx::to_gsb(g);
  return fx::load(fx::put(name, bytes), true, true, extent);
}

// Takes exactly eight bytes, because a keyword field in a header image fills its width and need
// not end in a null character. The padding blanks are therefore part of each comparison.
std::string kw(const char *field) { return std::string(field, 8); }

TEST(ValidateFile, CleanFilesReportNothing) {
  for (const fx::Grid &g : {fx::simple_grid(), fx::parent_child_grid()}) {
    for (const char *name : {"clean.gsb", "clean.gsa"}) {
      SCOPED_TRACE(name);
      fx::Handle h(load_grid(g, name));
      ASSERT_TRUE(h);
      Report r = validate(h.get());
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(ValidateFile, LowerCaseOverviewKeyword) {
  fx::Grid g = fx::simple_grid();
  g.kw[0] = "num_orec";
  for (const char *name : {"lower.gsb", "lower.gsa"}) {
    SCOPED_TRACE(name);
    fx::Handle h(load_grid(g, name));
    ASSERT_TRUE(h);
    Report r = validate(h.get());
    EXPECT_EQ(r.rc, TAVO_ERR_FILE_NEEDS_FIXING);
    EXPECT_EQ(r.out,
              h->path + std::string(":\n"
                                    "  overview record: \"num_orec\" should be \"NUM_OREC\"\n"
                                    "\n"));
    // The run does more than report: it writes the correct keyword into the image held by the
    // handle.
    EXPECT_EQ(kw(h->overview->n_num_orec), "NUM_OREC");

    // Without a stream the repair is silent and does not count.
    fx::Handle quiet(load_grid(g, name));
    ASSERT_TRUE(quiet);
    EXPECT_EQ(tavo_validate(quiet.get(), nullptr), 0);
    EXPECT_EQ(kw(quiet->overview->n_num_orec), "NUM_OREC");
  }
}

TEST(ValidateFile, TabInParentKeyword) {
  fx::Grid g;
  g.gs_type = "DEGREES";
  // The three grids take the latitude bands 40-41, 42-43 and 44-45, so they cannot overlap and the
  // keyword is the only finding.
  g.subs.push_back(fx::make_sub("A", "NONE", 40, 41, 10, 11, 1, 1));
  g.subs.push_back(fx::make_sub("B", "NONE", 42, 43, 10, 11, 1, 1));
  g.subs.push_back(fx::make_sub("C", "NONE", 44, 45, 10, 11, 1, 1));
  g.subs[2].kw[1] = "PARENT\t";  // the fixture pads it with one blank
  fx::Handle h(load_grid(g, "tab.gsb"));
  ASSERT_TRUE(h);
  Report r = validate(h.get());
  EXPECT_EQ(r.rc, TAVO_ERR_FILE_NEEDS_FIXING);
  EXPECT_EQ(r.out, h->path + std::string(":\n"
                                         "  subfile rec   2: \"PARENT^I \" should be \"PARENT  \"\n"
                                         "\n"));
  EXPECT_EQ(kw(h->subfiles[2].n_parent), "PARENT  ");
}

TEST(ValidateFile, HeaderRepairThenParentOverlap) {
  // The path line comes with the header line; the overlap then replaces 101.
  fx::Handle h(load_grid(fx::overlapping_with_keyword(), "overlap.gsb"));
  ASSERT_TRUE(h);
  Report r = validate(h.get());
  EXPECT_EQ(r.rc, TAVO_ERR_PARENT_OVERLAP);
  EXPECT_EQ(r.out, h->path + std::string(":\n"
                                         "  subfile rec   1: \"sub_name\" should be \"SUB_NAME\"\n"
                                         "  record 0: record   2: parent overlap\n"
                                         "\n"));
}

TEST(ValidateFile, ImageAndRecordChecksAlternateByRecord) {
  // Record 0 fails a record check before sub-file image 1 is examined; the
  // run then ends after the records, with no closing blank line.
  fx::Grid g = fx::simple_grid();
  // The copy has the same extent as the original, so the two would count as overlapping. No
  // overlap line is expected, because the failed record check ends the run before the tree is
  // examined.
  g.subs.push_back(g.subs[0]);
  g.subs[1].name = "GRID2";
  g.subs[1].kw[0] = "sub_name";
  // Must come after the copy above, which keeps its full set of nodes. With 5 nodes on a lattice
  // of 3 x 4 = 12, record 0 alone fails the count check.
  g.subs[0].nodes.resize(5);
  fx::Handle h(load_grid(g, "alternate.gsb"));
  ASSERT_TRUE(h);
  Report r = validate(h.get());
  // The keyword repair in image 1 comes later in the report but does not replace the code already
  // held. A repair supplies 101 only when nothing has been found before it.
  EXPECT_EQ(r.rc, TAVO_ERR_INV_DELTA);
  EXPECT_EQ(r.out,
            h->path + std::string(":\n"
                                  "  record   0: NROWS * NCOLS != COUNT\n"
                                  "    nrows       = 3\n"
                                  "    ncols       = 4\n"
                                  "    num         = 5\n"
                                  "  subfile rec   1: \"sub_name\" should be \"SUB_NAME\"\n"));
}

TEST(ValidateFile, SecondCallListsOnlyTheLoadTimeRepairs) {
  // A tab in a sub-file name is cut at load (flag 0x01) and repaired in the
  // image by the first run; the END record is missing (0x20).
  fx::Grid g = fx::simple_grid();
  g.subs[0].name = "AB\tCD";
  g.kw[4] = "version";
  g.end = false;
  fx::Handle h(load_grid(g, "again.gsb"));
  ASSERT_TRUE(h);
  // The bad keyword "version" sets no flag at load. It is noticed when validation compares the
  // header images, so its line can appear in one run and be gone in the next.
  EXPECT_EQ(h->fixed, TAVO_FIX_UNPRINTABLE | TAVO_FIX_END_MISSING);
  const std::string fixes =
      "  fix: name contains unprintable character\n"
      "  fix: end record not found\n"
      "\n";
  Report first = validate(h.get());
  EXPECT_EQ(first.rc, TAVO_ERR_FILE_NEEDS_FIXING);
  EXPECT_EQ(first.out,
            h->path +
                std::string(":\n"
                            "  overview record: \"version \" should be \"VERSION \"\n"
                            "  subfile rec   0: \"AB^ICD   \" should be \"AB      \"\n") +
                fixes);
  EXPECT_EQ(kw(h->subfiles[0].s_sub_name), "AB      ");
  Report second = validate(h.get());
  EXPECT_EQ(second.rc, TAVO_ERR_FILE_NEEDS_FIXING);
  // The first run corrected the images, so their lines are gone. The load-time flags stay set in
  // the handle, which is why the fix lines and the code are the same as before.
  EXPECT_EQ(second.out, h->path + std::string(":\n") + fixes);
  EXPECT_EQ(tavo_validate(h.get(), nullptr), TAVO_ERR_FILE_NEEDS_FIXING);
}

TEST(ValidateFile, EndRecordFlags) {
  struct Case {
    const char *what;
    std::function<void(fx::Grid &)> damage;
    const char *line;
  } cases[] = {
      {"missing", [](fx::Grid &g) { g.end = false; }, "  fix: end record not found\n"},
      {"lower-case keyword", [](fx::Grid &g) { g.end_kw = "end     "; },
       "  fix: end record name not all alphameric\n"},
      {"blank filler", [](fx::Grid &g) { g.end_filler = "        "; },
       "  fix: end record pad not all zeros\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fx::Grid g = fx::simple_grid();
    c.damage(g);
    fx::Handle h(load_grid(g, "end.gsb"));
    ASSERT_TRUE(h);
    Report r = validate(h.get());
    EXPECT_EQ(r.rc, TAVO_ERR_FILE_NEEDS_FIXING);
    EXPECT_EQ(r.out, h->path + std::string(":\n") + c.line + "\n");
    EXPECT_EQ(tavo_validate(h.get(), nullptr), TAVO_ERR_FILE_NEEDS_FIXING);
  }
}

TEST(ValidateFile, RecordClippedAwayIsStillChecked) {
  // Grid B's north edge lies half a row off its lattice.  A window around
  // grid A makes B inactive; validation still examines it.
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::make_sub("A", "NONE", 40, 44, 76, 80, 1, 1));
  // 2.5 degrees at spacing 1 round to 3 cells, so the lattice ends at 50 + 3 = 53 and not at 52.5,
  // the mismatch that the report shows.
  g.subs.push_back(fx::make_sub("B", "NONE", 50, 52.5, 76, 80, 1, 1));
  // West, south, east and north in degrees, positive east. The grids above are given with
  // longitudes positive west, so their 76 to 80 is -80 to -76 here.
  TAVO_EXTENT window = {-79.5, 40.5, -76.5, 43.5};
  fx::Handle h(load_grid(g, "clipped.gsb", &window));
  ASSERT_TRUE(h);
  // Confirms that the window really excluded grid B. Otherwise the expected report would say
  // nothing about inactive records.
  ASSERT_FALSE(h->recs[1].active);
  Report r = validate(h.get());
  EXPECT_EQ(r.rc, TAVO_ERR_INV_LAT_INC);
  EXPECT_EQ(r.out, h->path + std::string(":\n"
                                         "  record   1: LAT range not a multiple of LAT_INC\n"
                                         "    LAT_MIN     = 50.0\n"
                                         "    LAT_MAX     = 52.5\n"
                                         "    range       = 2.5\n"
                                         "    LAT_INC     = 1.0\n"
                                         "    n           = 3\n"
                                         "    t           = 53.0\n"));
}

TEST(ValidateFile, RealGrids) {
  // Checked by hand against the bytes of each file: every grid is a single
  // sub-file whose extent is whole cells and whose GS_COUNT matches; the
  // Swiss and New Zealand grids carry non-zero bytes in the END record's
  // filler, and CHENYX06a names its ellipsoid systems DATUM_F and DATUM_T.
  struct Case {
    const char *name;
    int rc;
    const char *first;  // the report after the path line
    // Differs from the first report where header images were corrected in the first run. The
    // filler line returns each time, because it comes from a flag set at load.
    const char *again;  // the report of a second run
  } cases[] = {
      {"BETA2007.gsb", 0, "", ""},
      {"ntf_r93.gsb", 0, "", ""},
      {"CHENYX06.gsb", 101, "  fix: end record pad not all zeros\n\n",
       "  fix: end record pad not all zeros\n\n"},
      {"CHENYX06_etrs.gsb", 101, "  fix: end record pad not all zeros\n\n",
       "  fix: end record pad not all zeros\n\n"},
      {"CHENYX06a.gsb", 101,
       "  overview record: \"DATUM_F \" should be \"SYSTEM_F\"\n"
       "  overview record: \"DATUM_T \" should be \"SYSTEM_T\"\n"
       "  fix: end record pad not all zeros\n\n",
       "  fix: end record pad not all zeros\n\n"},
      {"nzgd2kgrid0005.gsb", 101, "  fix: end record pad not all zeros\n\n",
       "  fix: end record pad not all zeros\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fx::real_grid(c.name);
    // An empty path means that the grid was not found. The skip returns from the whole test, so
    // the remaining entries of the table are not tried either.
    if (path.empty()) GTEST_SKIP() << "proj-data is not installed";
    fx::Handle h(fx::load(path, true, false));
    ASSERT_TRUE(h);
    // The path line is expected only together with a finding, so a clean grid must give an
    // entirely empty report.
    const std::string head = c.rc != 0 ? path + ":\n" : "";
    Report first = validate(h.get());
    EXPECT_EQ(first.rc, c.rc);
    EXPECT_EQ(first.out, head + c.first);
    Report again = validate(h.get());
    EXPECT_EQ(again.rc, c.rc);
    EXPECT_EQ(again.out, head + c.again);
  }
}

}  // namespace
