// Sub-grid selection: the scan of the top-level grids, its tie-breaks, the
// descent into sub-grids and the tolerant bounds.  The grids are built by
// hand (bounds and links only), since the search reads nothing else.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tavo_internal.h"

namespace {

// A handle holding just a record forest.
struct Forest {
  TAVO_HDR hdr{};
  std::vector<TAVO_REC> recs;

  explicit Forest(size_t capacity) { recs.reserve(capacity); }  // pointers stay valid

  // Adds a grid (degrees, longitude positive east) under parent, or at the
  // top level when parent is null; chains keep the order of addition.
  TAVO_REC *add(const char *name, double lat_min, double lat_max, double lon_min, double lon_max,
                double inc, TAVO_REC *parent = nullptr) {
    TAVO_REC r{};
    snprintf(r.record_name, sizeof r.record_name, "%-8s", name);
    r.active = 1;
    r.rec_num = static_cast<int>(recs.size());
    r.lat_min = lat_min;
    r.lat_max = lat_max;
    r.lon_min = lon_min;
    r.lon_max = lon_max;
    r.lat_inc = r.lon_inc = inc;
    r.parent = parent;
    recs.push_back(r);
    TAVO_REC *rec = &recs.back();
    TAVO_REC **link = parent ? &parent->sub : &hdr.first_parent;
    while (*link != nullptr) link = &(*link)->next;
    *link = rec;
    if (parent) parent->num_subs++;
    else hdr.num_parents++;
    hdr.recs = recs.data();
    hdr.num_recs = static_cast<int>(recs.size());
    return rec;
  }
};

struct Case {
  double lon, lat;
  const TAVO_REC *rec;
  int status;
  const char *why;
};

void expect_cases(const Forest &f, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    int status = -1;
    const TAVO_REC *got = tavo_find_rec(&f.hdr, c.lon, c.lat, &status);
    EXPECT_EQ(got, c.rec) << "(" << c.lon << ", " << c.lat << "): " << c.why << "; got "
                          << (got ? got->record_name : "null");
    EXPECT_EQ(status, c.status) << "(" << c.lon << ", " << c.lat << "): " << c.why;
    // A null status pointer changes nothing but the store.
    EXPECT_EQ(tavo_find_rec(&f.hdr, c.lon, c.lat, nullptr), c.rec);
  }
}

TEST(FindRec, TwoStackedGridsAndAChild) {
  Forest f(3);
  TAVO_REC *a = f.add("A", 0, 2, -4, 0, 0.5);
  TAVO_REC *b = f.add("B", 2, 4, -4, 0, 0.5);
  TAVO_REC *k = f.add("K", 1, 2, -3, -2, 0.25, a);
  expect_cases(f, {
                      {-1, 2, b, 1, "A's north edge is B's south edge, inside B"},
                      {-1, 4, b, 2, "north edge of the northernmost grid"},
                      {-4, 1, a, 3, "west edge of A"},
                      {-4, 2, b, 3, "A's north-west corner (4) loses to B's west edge (3)"},
                      {0, 1, a, 1, "the east edge is inside"},
                      {-1, 0, a, 1, "the south edge is inside"},
                      {-1, -0.2, a, 5, "0.2 south of A, within a cell"},
                      {-4.2, 1, a, 5, "0.2 west of A, within a cell"},
                      {-1, -0.6, nullptr, 0, "more than a cell from every grid"},
                      {-2.5, 2, b, 1, "inside B ends the scan before any descent"},
                      {-3, 1.5, k, 3, "inside A, on K's west edge"},
                      {-2, 1, k, 1, "K's east and south edges are inside"},
                      {-4, 0, a, 3, "the south-west corner belongs to the west edge"},
                      {0, 4, b, 2, "the north-east corner belongs to the north edge"},
                      {-4, 4, b, 4, "north-west corner of B"},
                      {0.49, 4.49, b, 5, "off B's north-east corner, within a cell both ways"},
                      {0.5, 1, nullptr, 0, "exactly one cell east is not near"},
                  });
}

TEST(FindRec, NearGridsPreferBesideOverCornerThenTheLaterGrid) {
  // (0.2, 1.2) is 0.2 north of D, within its longitudes (two pings), and
  // 0.3 south and 0.3 west of E's south-west corner (one ping).
  for (bool d_first : {true, false}) {
    Forest f(2);
    TAVO_REC *d = nullptr;
    if (d_first) d = f.add("D", 0, 1, 0, 1, 0.5);
    f.add("E", 1.5, 2.5, 0.5, 1.5, 0.5);
    if (!d_first) d = f.add("D", 0, 1, 0, 1, 0.5);
    expect_cases(f, {{0.2, 1.2, d, 5, d_first ? "beside D, D first" : "beside D, D last"}});
  }
  // Equal ping counts: the later grid wins.
  Forest f(2);
  TAVO_REC *w = f.add("W", 0, 1, -2, -1, 0.5);
  TAVO_REC *e = f.add("E", 0, 1, -0.6, 0.4, 0.5);
  expect_cases(f, {{-0.8, 0.5, e, 5, "0.2 east of W and 0.2 west of E"},
                   {-0.6, 0.5, e, 3, "near W, then on E's west edge: an edge beats near"},
                   {-1, 1, w, 2, "on W's north edge and near E: near never beats an edge"}});
}

TEST(FindRec, EdgeTiesKeepTheEarlierTopLevelGridButTheLaterSibling) {
  Forest f(4);
  TAVO_REC *p1 = f.add("P1", 0, 2, -4, 0, 0.5);
  f.add("P2", 1, 2, -3, -1, 0.5);  // shares P1's north edge
  TAVO_REC *q1 = f.add("Q1", 1, 2, -3, -1, 0.25, p1);
  TAVO_REC *q2 = f.add("Q2", 1, 2, -2, -1, 0.25, p1);  // overlaps Q1 along the north edge
  expect_cases(f, {
                      {-1.5, 2, q2, 2,
                       "P1 and P2 tie on their north edges, P1 stays; its children tie, Q2 wins"},
                      {-2.5, 2, q1, 2, "only Q1 has the point on its north edge"},
                  });
}

TEST(FindRec, DescentComparesAgainstTheChildTakenLast) {
  Forest f(4);
  TAVO_REC *p = f.add("P", 0, 10, -10, 0, 1);
  TAVO_REC *q = f.add("Q", 2, 6, -8, -2, 0.5, p);
  TAVO_REC *g = f.add("G", 3, 5, -6, -4, 0.25, q);
  TAVO_REC *h = f.add("H", 4, 6, -4, -3, 0.25, q);  // on Q's north edge at lat 6
  expect_cases(f,
               {
                   {-5, 4, g, 1, "inside every generation"},
                   {-3, 6, h, 2, "Q's north edge (2) and then H's north edge (2): no worse, taken"},
                   {-5, 5, q, 1, "inside Q; G's north edge (2) is worse than 1"},
                   {-6, 4, q, 1, "inside Q; G's west edge (3) is worse than 1"},
                   {-4, 6, q, 2, "Q's north edge (2); H's north-west corner (4) is worse"},
                   {-1, 1, p, 1, "inside the parent, in none of its children"},
                   {-10, 5, p, 3, "on the parent's west edge, in no child"},
                   {-5, 2, q, 1, "Q's south edge is inside"},
                   {-8, 6, q, 4, "inside P, on Q's north-west corner: first generation, taken"},
               });
}

TEST(FindRec, TolerantBoundsAndNonFinitePoints) {
  Forest f(1);
  TAVO_REC *a = f.add("A", 45, 55.3, 5.0, 15.7, 0.1);
  double above = std::nextafter(std::nextafter(55.3, 90.0), 90.0);
  double east = std::nextafter(std::nextafter(15.7, 90.0), 90.0);
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  expect_cases(
      f, {
             {10, above, a, 2, "two units in the last place above lat_max: still the north edge"},
             {east, 50, a, 1, "two units in the last place east of lon_max: still inside"},
             {10, 55.3 + 1e-9, a, 5, "beyond the tolerance: near"},
             {nan, 50, nullptr, 0, "NaN longitude"},
             {10, nan, nullptr, 0, "NaN latitude"},
             {inf, 50, nullptr, 0, "infinite longitude"},
             {10, -inf, nullptr, 0, "infinite latitude"},
         });
  int status = -1;
  EXPECT_EQ(tavo_find_rec(nullptr, 10, 50, &status), nullptr);
  EXPECT_EQ(status, 0);
}

}  // namespace
