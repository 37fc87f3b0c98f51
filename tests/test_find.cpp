// Sub-grid selection: the scan of the top-level grids, its tie-breaks, the
// descent into sub-grids and the tolerant bounds.  The grids are built by
// hand (bounds and links only), since the search reads nothing else.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "tavo_test_internal.h"

namespace {

using fx::Forest;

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

TEST(FindRec, NearGridsTakeTheLargestWeightThenTheLaterGrid) {
  // Among near grids the one whose fade keeps most of its edge value,
  // (1 - dx)(1 - dy) with the distances outside it in its own cells; in
  // either chain order, except that equal weights go to the later grid.
  for (bool first : {true, false}) {
    {
      // (0.2, 1.2) is 0.2 north of D (weight 0.6) and 0.3 south and 0.3
      // west of E's south-west corner (0.4 x 0.4).
      Forest f(2);
      TAVO_REC *d = first ? f.add("D", 0, 1, 0, 1, 0.5) : nullptr;
      f.add("E", 1.5, 2.5, 0.5, 1.5, 0.5);
      if (!first) d = f.add("D", 0, 1, 0, 1, 0.5);
      expect_cases(f, {{0.2, 1.2, d, 5, "0.2 north of D beats off E's corner"}});
    }
    {
      // Off a corner can beat beside: (1.05, 1.05) is 0.05 off both edges
      // of C's north-east corner (0.9 x 0.9) and 0.25 south of S (0.5).
      Forest f(2);
      TAVO_REC *c = first ? f.add("C", 0, 1, 0, 1, 0.5) : nullptr;
      f.add("S", 1.3, 2, 0.5, 1.5, 0.5);
      if (!first) c = f.add("C", 0, 1, 0, 1, 0.5);
      expect_cases(f, {{1.05, 1.05, c, 5, "just off C's corner beats a quarter cell off S"}});
    }
    {
      // Bands of unequal cells: N's cells are 1, A's 0.25; both beside.
      Forest f(2);
      TAVO_REC *n = first ? f.add("N", 0, 10, 0, 10, 1) : nullptr;
      TAVO_REC *a = f.add("A", 10.225, 12.225, 0, 10, 0.25);
      if (!first) n = f.add("N", 0, 10, 0, 10, 1);
      expect_cases(f, {{5, 10 + 1e-9, n, 5, "1e-9 north of N beats 0.9 of a cell south of A"},
                       {5, 10.2, a, 5, "0.2 north of N (0.8) loses to 0.025 south of A (0.9)"}});
    }
  }
  // Weights equal within the tolerance of the comparisons: 0.2 east of W's
  // -1 and 0.2 west of E's -0.6 are 0.19999999999999996 and
  // 0.20000000000000007 in binary, and still equal.
  for (bool w_first : {true, false}) {
    Forest f(2);
    TAVO_REC *w = w_first ? f.add("W", 0, 1, -2, -1, 0.5) : nullptr;
    TAVO_REC *e = f.add("E", 0, 1, -0.6, 0.4, 0.5);
    if (!w_first) w = f.add("W", 0, 1, -2, -1, 0.5);
    expect_cases(f, {{-0.8, 0.5, w_first ? e : w, 5, "0.2 east of W and 0.2 west of E"},
                     {-0.8 - 1e-9, 0.5, w, 5, "1e-9 nearer W"}});
  }
  // Equal weights: the later grid, whichever it is.  W and E lie half a
  // cell apart.
  for (bool w_first : {true, false}) {
    Forest f(2);
    TAVO_REC *w = w_first ? f.add("W", 0, 1, -2, -1, 0.5) : nullptr;
    TAVO_REC *e = f.add("E", 0, 1, -0.75, 0.25, 0.5);
    if (!w_first) w = f.add("W", 0, 1, -2, -1, 0.5);
    expect_cases(f, {{-0.875, 0.5, w_first ? e : w, 5, "0.125 east of W and 0.125 west of E"},
                     {-0.9375, 0.5, w, 5, "nearer W"},
                     {-0.75, 0.5, e, 3, "near W, then on E's west edge: an edge beats near"},
                     {-1, 1, w, 2, "on W's north edge and near E: near never beats an edge"}});
  }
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

// ---- the index against the walk of the whole chain ----
//
// A handle without an index (grid_index NULL) is searched by walking every
// chain; with one, the rules run on the candidates it gives.  Both must
// give the same record and status for every point, bit for bit.

namespace {

using Point = std::pair<double, double>;  // lon, lat

// Values around v that the tolerant comparisons tell apart: v itself, a
// few units in the last place to either side, and either side of the edge
// of the tolerance ((|v| + |v|) / 2 + 1) * 2^-50.
void around(double v, std::vector<double> &out) {
  out.push_back(v);
  double up = v, down = v;
  for (int i = 0; i < 3; i++) {
    up = std::nextafter(up, HUGE_VAL);
    down = std::nextafter(down, -HUGE_VAL);
    out.push_back(up);
    out.push_back(down);
  }
  double tol = (std::fabs(v) + 1.0) * TAVO_EPSILON;
  for (double f : {0.999, 1.0, 1.001, 2.0}) {
    out.push_back(v + f * tol);
    out.push_back(v - f * tol);
  }
}

// Every edge, corner and near-band point of the grids: each bound and each
// bound widened by one cell, with the values around it, crossed with the
// same in the other direction; then random points over all the grids and
// beyond them.
std::vector<Point> probe_points(const std::vector<TAVO_REC> &recs, std::mt19937 &rng, int nrandom) {
  std::vector<Point> pts;
  double west = HUGE_VAL, east = -HUGE_VAL, south = HUGE_VAL, north = -HUGE_VAL;
  for (const TAVO_REC &r : recs) {
    std::vector<double> lons, lats;
    for (double v : {r.lon_min, r.lon_max, (r.lon_min + r.lon_max) / 2, r.lon_min - r.lon_inc,
                     r.lon_max + r.lon_inc})
      if (std::isfinite(v)) around(v, lons);
    for (double v : {r.lat_min, r.lat_max, (r.lat_min + r.lat_max) / 2, r.lat_min - r.lat_inc,
                     r.lat_max + r.lat_inc})
      if (std::isfinite(v)) around(v, lats);
    for (double lon : lons)
      for (double lat : lats) pts.push_back({lon, lat});
    if (std::isfinite(r.lon_min) && std::isfinite(r.lon_max) && std::isfinite(r.lat_min) &&
        std::isfinite(r.lat_max)) {
      west = std::fmin(west, std::fmin(r.lon_min, r.lon_max));
      east = std::fmax(east, std::fmax(r.lon_min, r.lon_max));
      south = std::fmin(south, std::fmin(r.lat_min, r.lat_max));
      north = std::fmax(north, std::fmax(r.lat_min, r.lat_max));
    }
  }
  double pad_lon = (east - west) / 10 + 1, pad_lat = (north - south) / 10 + 1;
  std::uniform_real_distribution<double> ulon(west - pad_lon, east + pad_lon);
  std::uniform_real_distribution<double> ulat(south - pad_lat, north + pad_lat);
  for (int i = 0; i < nrandom; i++) pts.push_back({ulon(rng), ulat(rng)});
  return pts;
}

// Searches every point on h as it is and on a copy of h with its index
// detached, and expects the same answers; also that h has an index at the
// top level or under some record, so that the index was really used.
void expect_index_matches_scan(const TAVO_HDR *h, const std::vector<Point> &pts,
                               const std::string &layout) {
  bool indexed = tavo_index_of(h, nullptr) != nullptr;
  for (int i = 0; i < h->num_recs && !indexed; i++)
    indexed = tavo_index_of(h, &h->recs[i]) != nullptr || tavo_map_of(h, &h->recs[i]) != nullptr;
  ASSERT_TRUE(indexed) << layout << ": no chain got an index";
  TAVO_HDR plain = *h;
  plain.grid_index = nullptr;
  long mismatches = 0;
  for (const Point &p : pts) {
    int want_status = -1, got_status = -1;
    const TAVO_REC *want = tavo_find_rec(&plain, p.first, p.second, &want_status);
    const TAVO_REC *got = tavo_find_rec(h, p.first, p.second, &got_status);
    if (got == want && got_status == want_status) continue;
    if (mismatches++ < 5)
      ADD_FAILURE() << layout << ": point (" << std::hexfloat << p.first << ", " << p.second
                    << std::defaultfloat << ") gives " << (got ? got->rec_num : -1) << "/"
                    << got_status << " with the index, " << (want ? want->rec_num : -1) << "/"
                    << want_status << " by the walk";
  }
  EXPECT_EQ(mismatches, 0) << layout << " over " << pts.size() << " points";

  // The transformation's search of a group of points at once, then the
  // lookups 360 degrees east and west, give each point the walk's answer
  // too, in groups of every size.
  const TAVO_SURE_INSIDE box = tavo_sure_inside(h);
  mismatches = 0;
  for (size_t first = 0, m = 1; first < pts.size(); first += m, m = m % TAVO_FIND_GROUP + 1) {
    const int count = static_cast<int>(std::min(m, pts.size() - first));
    double lon[TAVO_FIND_GROUP], lat[TAVO_FIND_GROUP];
    const TAVO_REC *got[TAVO_FIND_GROUP];
    int got_status[TAVO_FIND_GROUP];
    for (int k = 0; k < count; k++) {
      lon[k] = pts[first + k].first;
      lat[k] = pts[first + k].second;
    }
    tavo_find_group(&box, h, count, lon, lat, got, got_status, nullptr);
    for (int k = 0; k < count; k++) {
      double lon_at;
      got[k] = tavo_find_wrapped(h, got[k], lon[k], lat[k], &got_status[k], &lon_at);
      int want_status = -1;
      const TAVO_REC *want = tavo_find_rec(&plain, lon[k], lat[k], &want_status);
      if (got[k] == want && got_status[k] == want_status) continue;
      if (mismatches++ < 5)
        ADD_FAILURE() << layout << ": point (" << std::hexfloat << lon[k] << ", " << lat[k]
                      << std::defaultfloat << ") gives " << (got[k] ? got[k]->rec_num : -1) << "/"
                      << got_status[k] << " searched in a group, " << (want ? want->rec_num : -1)
                      << "/" << want_status << " by the walk";
    }
  }
  EXPECT_EQ(mismatches, 0) << layout << ", searched in groups";
}

void check_forest(Forest &f, std::mt19937 &rng, const std::string &layout, int nrandom = 20000) {
  std::vector<Point> pts = probe_points(f.recs, rng, nrandom);
  tavo_index_build(&f.hdr);
  expect_index_matches_scan(&f.hdr, pts, layout);
  tavo_index_free(&f.hdr);
  EXPECT_EQ(f.hdr.grid_index, nullptr);
}

// rows x cols tiles edge to edge, each w by h degrees from (lon0, lat0),
// cell inc (or inc_of(k) for tile k), added in the order of order (a
// permutation of the tiles; row by row when empty), under parent.
void add_tiles(Forest &f, int rows, int cols, double lon0, double lat0, double w, double h,
               const std::function<double(int)> &inc_of, std::vector<int> order = {},
               TAVO_REC *parent = nullptr) {
  if (order.empty())
    for (int k = 0; k < rows * cols; k++) order.push_back(k);
  for (int k : order) {
    int r = k / cols, c = k % cols;
    std::string name = "T" + std::to_string(k);
    f.add(name.c_str(), lat0 + r * h, lat0 + (r + 1) * h, lon0 + c * w, lon0 + (c + 1) * w,
          inc_of(k), parent);
  }
}

}  // namespace

TEST(FindIndex, TilesEdgeToEdge) {
  std::mt19937 rng(3);
  {
    Forest f(150);
    add_tiles(f, 10, 12, -6, 40, 1, 1, [](int) { return 0.25; });
    check_forest(f, rng, "10 x 12 tiles, row by row");
  }
  {
    std::vector<int> order(99);
    for (int k = 0; k < 99; k++) order[static_cast<size_t>(k)] = k;
    std::shuffle(order.begin(), order.end(), rng);
    Forest f(100);
    add_tiles(
        f, 9, 11, 170, -45, 0.5, 0.75, [](int k) { return k % 3 == 0 ? 0.25 : 0.125; }, order);
    check_forest(f, rng, "9 x 11 tiles in random order, increments differing");
  }
  {
    // Large magnitudes and tiny cells: the tolerance is wider than a cell.
    Forest f(20);
    add_tiles(f, 4, 4, 1e6, -1e6, 1e-9, 1e-9, [](int) { return 1e-13; });
    check_forest(f, rng, "4 x 4 tiles of 1e-9 at 1e6, cells of 1e-13");
  }
}

TEST(FindIndex, OverlapsSharedEdgesAndDuplicates) {
  std::mt19937 rng(5);
  {
    Forest f(80);
    std::uniform_real_distribution<double> corner(0, 10), size(0.2, 4);
    const double incs[] = {0.1, 0.25, 0.5, 1, 0.3};
    for (int k = 0; k < 70; k++) {
      double lon = corner(rng), lat = corner(rng);
      f.add("R", lat, lat + size(rng), lon, lon + size(rng), incs[k % 5]);
    }
    check_forest(f, rng, "70 overlapping rectangles");
  }
  {
    // Grids stacked on shared edges with cells of different sizes, so that
    // near bands of different widths meet, and copies of the same grid.
    Forest f(60);
    for (int copy = 0; copy < 4; copy++) {
      add_tiles(f, 3, 3, 0, 0, 2, 1, [copy](int k) { return 0.25 * (1 + (k + copy) % 3); });
      f.add("DUP", 0.5, 2.5, 1, 5, 0.5);
    }
    f.add("WIDE", -1, 4, -1, 7, 1);  // over them all
    check_forest(f, rng, "stacked tiles with copies and one grid over all");
  }
  {
    // A grid first in the chain whose edges run through the middle of
    // later tiles of its size: up to its east edge (and within the
    // tolerance beyond it) the point is inside the earlier grid.
    // (The very first grid has a short cut of its own: put another before.)
    Forest f(30);
    f.add("AWAY", 2, 3, 0, 1, 0.25);
    f.add("EARLY", 0.5, 1.5, 1.5, 2.5, 0.25);
    add_tiles(f, 2, 10, 0, 0, 1, 1, [](int) { return 0.25; });
    check_forest(f, rng, "an earlier grid across later tiles");
  }
  {
    // Tiles apart by gaps of about a cell, cells of three sizes: near bands
    // of different widths overlap in the gaps, and the near weights decide.
    Forest f(20);
    for (int k = 0; k < 16; k++) {
      double lat = (k / 4) * 1.3, lon = (k % 4) * 1.2;
      f.add("GAP", lat, lat + 1, lon, lon + 1, 0.125 * (2 + k % 3));
    }
    check_forest(f, rng, "tiles with gaps of about a cell");
  }
}

TEST(FindIndex, NestedChildren) {
  std::mt19937 rng(7);
  Forest f(200);
  TAVO_REC *p = f.add("P", 0, 10, 0, 10, 1);
  add_tiles(f, 3, 3, 10, 0, 1, 1, [](int) { return 0.5; });  // 9 more top-level grids
  // 5 x 5 children of P, one cell of P each plus some overlapping ones;
  // two of them with 3 x 3 grandchildren.
  add_tiles(
      f, 5, 5, 2, 2, 1, 1, [](int) { return 0.25; }, {}, p);
  f.add("OVER", 3.5, 5.5, 3.5, 5.5, 0.25, p);
  f.add("SAME", 2, 3, 2, 3, 0.25, p);  // a duplicate of the first child
  for (int k : {0, 12}) {
    TAVO_REC *child = &f.recs[10 + static_cast<size_t>(k)];
    add_tiles(
        f, 3, 3, child->lon_min, child->lat_min, 1.0 / 3, 1.0 / 3, [](int) { return 1.0 / 12; }, {},
        child);
  }
  check_forest(f, rng, "a grid with 27 children, two with 9 grandchildren");
}

TEST(FindIndex, ManyChildrenOfOneCellEach) {
  // Parents of one cell (their near band a whole parent wide) each tiled
  // by children of one cell, some with grandchildren of one cell, as a file
  // of nested refinements is; then the same with the children of each
  // parent in random order and with gaps.  The index stays within 64 bytes
  // a sub-grid.
  std::mt19937 rng(17);
  for (bool shuffled : {false, true}) {
    Forest f(2000);
    std::vector<TAVO_REC *> parents;
    for (int p = 0; p < 12; p++)
      parents.push_back(f.add("P", p / 4, p / 4 + 1, p % 4 - 2, p % 4 - 1, 1));
    for (TAVO_REC *p : parents) {
      std::vector<int> order;
      for (int k = 0; k < 30; k++)
        if (!shuffled || k % 7 != 3) order.push_back(k);
      if (shuffled) std::shuffle(order.begin(), order.end(), rng);
      add_tiles(
          f, 5, 6, p->lon_min, p->lat_min, 1.0 / 6, 1.0 / 5, [](int) { return 1.0 / 30; }, order,
          p);
    }
    for (size_t k : {12u, 40u, 100u, 250u}) {
      TAVO_REC *child = &f.recs[k];
      add_tiles(
          f, 3, 3, child->lon_min, child->lat_min, (child->lon_max - child->lon_min) / 3,
          (child->lat_max - child->lat_min) / 3, [](int) { return 0.01; }, {}, child);
    }
    const std::string layout = std::string("12 parents of 30 children of one cell") +
                               (shuffled ? ", shuffled with gaps" : "") + ", some with 9 more";
    std::vector<Point> pts = probe_points(f.recs, rng, 20000);
    tavo_index_build(&f.hdr);
    const TAVO_GRID_INDEX *gi = static_cast<const TAVO_GRID_INDEX *>(f.hdr.grid_index);
    ASSERT_NE(gi, nullptr);
    const TAVO_CHAIN_INDEX *ix = tavo_index_of(&f.hdr, parents[0]);
    ASSERT_NE(ix, nullptr) << layout;
    // Its buckets answer most points from their inner parts, whose bounds
    // (a millionth of a bucket in from each line) are probed too, a few
    // units in the last place either side.
    ASSERT_NE(ix->whole, nullptr) << layout;
    for (const TAVO_REC *p : parents) {
      const TAVO_CHAIN_INDEX *c = tavo_index_of(&f.hdr, p);
      if (c == nullptr) continue;
      for (int col = 0; col < c->nx; col++)
        for (int row = 0; row < c->ny; row++)
          for (double at : {TAVO_INDEX_INNER, 1.0 - TAVO_INDEX_INNER}) {
            double lon = c->west + (col + at) / c->lon_scale;
            double lat = c->south + (row + 1.0 - at) / c->lat_scale;
            for (int u = 0; u < 3; u++) {
              pts.push_back({lon, lat});
              pts.push_back({std::nextafter(lon, -1e9), std::nextafter(lat, 1e9)});
              lon = std::nextafter(lon, 1e9);
              lat = std::nextafter(lat, -1e9);
            }
          }
    }
    EXPECT_LE(gi->bytes, 64u * f.recs.size()) << layout;
    expect_index_matches_scan(&f.hdr, pts, layout);
    tavo_index_free(&f.hdr);
  }
}

// Grids with a few children and enough nodes for maps of their children
// (the maps take a share of the nodes' memory, so Forest's grids, which
// have none, get no map until they are given their lattice's nodes).
namespace {

void give_nodes(Forest &f) {
  for (TAVO_REC &r : f.recs) {
    r.nrows = static_cast<int>(std::lround((r.lat_max - r.lat_min) / r.lat_inc)) + 1;
    r.ncols = static_cast<int>(std::lround((r.lon_max - r.lon_min) / r.lon_inc)) + 1;
    r.num = r.nrows * r.ncols;
  }
}

void expect_mapped(Forest &f, std::mt19937 &rng, const std::vector<const TAVO_REC *> &mapped,
                   const std::string &layout) {
  give_nodes(f);
  std::vector<Point> pts = probe_points(f.recs, rng, 40000);
  tavo_index_build(&f.hdr);
  for (const TAVO_REC *r : mapped)
    EXPECT_NE(tavo_map_of(&f.hdr, r), nullptr) << layout << ": no map under " << r->record_name;
  expect_index_matches_scan(&f.hdr, pts, layout);
  tavo_index_free(&f.hdr);
}

}  // namespace

TEST(FindIndex, MapsOfAFewChildren) {
  std::mt19937 rng(19);
  {
    // Children apart, sharing an edge, overlapping, on the parent's edges
    // and corners, a duplicate; grandchildren sharing an edge and on their
    // parent's north edge; a second top-level grid beside the first.
    Forest f(20);
    TAVO_REC *p = f.add("P", 40, 44, 0, 6, 0.1);
    f.add("Q", 40, 44, 6, 8, 0.25);
    TAVO_REC *k1 = f.add("K1", 40.5, 41.5, 0.5, 2, 0.025, p);
    f.add("K2", 40.5, 41.5, 2, 3, 0.025, p);
    TAVO_REC *k3 = f.add("K3", 42, 43.5, 1, 2.5, 0.025, p);
    f.add("K4", 43, 44, 5, 6, 0.025, p);
    f.add("K5", 41, 42, 1.5, 2.5, 0.025, p);
    f.add("K6", 40, 40.3, 0, 0.4, 0.025, p);
    f.add("K1AGAIN", 40.5, 41.5, 0.5, 2, 0.05, p);
    f.add("G1", 42.5, 43, 1.5, 2, 0.005, k3);
    f.add("G2", 42.5, 43, 2, 2.3, 0.005, k3);
    f.add("G3", 43, 43.5, 1.2, 1.4, 0.005, k3);
    f.add("G4", 41, 41.2, 1.9, 2.1, 0.005, k1);  // across K1's east edge
    expect_mapped(f, rng, {p, k3, k1}, "a parent with seven children and four grandchildren");
  }
  {
    // Children at random over a parent and beyond it, overlapping, of
    // sizes from a few cells to most of the parent, in seconds-like steps
    // that round twice; then the same far from zero, where the tolerance
    // spans many units in the last place.
    for (double origin : {0.0, 3e5}) {
      Forest f(40);
      TAVO_REC *p = f.add("P", origin - 10, origin + 10, origin + 20, origin + 50, 1.0 / 12);
      std::uniform_real_distribution<double> at(-12, 12), size(0.1, 9);
      for (int k = 0; k < 30; k++) {
        const double s = origin + at(rng), w = origin + 35 + 1.3 * at(rng);
        f.add("K", s, s + size(rng), w, w + size(rng), 1.0 / 60, p);
      }
      expect_mapped(f, rng, {p}, "30 children at random near " + std::to_string(origin));
    }
  }
  {
    // A parent tiled by 6 x 5 children sharing their edges (one cell of
    // 1/6 by 1/5 degree: every shared edge rounded), each with a child of
    // its own in a corner.
    Forest f(70);
    TAVO_REC *p = f.add("P", -45, -44, 170, 171, 1.0 / 30);
    add_tiles(
        f, 5, 6, 170, -45, 1.0 / 6, 1.0 / 5, [](int) { return 1.0 / 120; }, {}, p);
    for (int k = 0; k < 30; k++) {
      TAVO_REC *c = &f.recs[1 + static_cast<size_t>(k)];
      f.add("G", c->lat_min, c->lat_min + 0.05, c->lon_max - 0.05, c->lon_max, 1.0 / 600, c);
    }
    expect_mapped(f, rng, {p, &f.recs[1], &f.recs[30]}, "6 x 5 tiled children, each with one");
  }
}

TEST(FindIndex, GridsTheIndexCannotBound) {
  std::mt19937 rng(11);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Forest f(40);
  add_tiles(f, 4, 5, 0, 0, 1, 1, [nan](int k) {
    switch (k) {
      case 3:
        return nan;
      case 7:
        return 0.0;
      case 11:
        return -0.25;
      case 15:
        return 1e300;
      default:
        return 0.25;
    }
  });
  f.add("NANLON", 1, 2, nan, 3, 0.25);
  f.add("NANLAT", nan, 2, 1, 3, 0.25);
  f.add("INVERT", 3, 1, 4, 2, 0.25);  // south above north, west east of east
  f.add("INF", -inf, 2, 1, inf, 0.25);
  f.add("FLAT", 1.5, 1.5, 0, 5, 0.25);  // a single row
  f.add("HUGE", -1e308, 1e308, -1e308, 1e308, 1e307);
  check_forest(f, rng, "tiles with NaN, zero, negative and huge increments and bad bounds");
}

TEST(FindIndex, ClippedHandleFromAFile) {
  // A file of 4 x 4 one-degree tiles (seconds, step 900"), loaded whole and
  // clipped: trimming moves the bounds, dropping re-links; the index is
  // built from the final tree either way.
  fx::Grid g;
  for (int k = 0; k < 16; k++) {
    int r = k / 4, c = k % 4;
    double s = (40 + r) * 3600.0, w = (10 - c) * 3600.0;  // west positive
    g.subs.push_back(
        fx::make_sub("T" + std::to_string(k), "NONE", s, s + 3600, w - 3600, w, 900, 900));
  }
  const std::string path = fx::put("tiles.gsb", fx::to_gsb(g));
  std::mt19937 rng(13);
  TAVO_EXTENT windows[] = {{-7.6, 40.3, -6.2, 43.8}, {-9.5, 40.5, -6.5, 42.7}};
  for (TAVO_EXTENT *ext : {static_cast<TAVO_EXTENT *>(nullptr), &windows[0], &windows[1]}) {
    fx::Handle h(fx::load(path, false, true, ext));
    ASSERT_NE(h.get(), nullptr);
    std::vector<TAVO_REC> active;
    for (int i = 0; i < h.get()->num_recs; i++)
      if (h.get()->recs[i].active) active.push_back(h.get()->recs[i]);
    std::vector<Point> pts = probe_points(active, rng, 20000);
    expect_index_matches_scan(h.get(), pts,
                              ext ? "clipped to " + std::to_string(ext->wlon) : "whole");
  }
}

// ---- grids whose near bands overlap ----
//
// Top-level grids laid out with gaps narrower than a cell between them, as
// in a grid file thinned to every n-th node, so that a point just outside
// one grid lies in the bands of its neighbours too, beside them as beside
// it.  The point must take the value of the grid it is just outside of.

namespace {

// Three columns and three rows of grids of 4 x 4 cells of one degree
// (seconds in the file), the gaps between them 0.5 and 0.75 of a cell
// across, 0.25 and 0.9 of a cell up; each grid's values its own.
fx::Grid banded_grids(bool reversed) {
  const double west[3] = {-30, -25.5, -20.75};  // degrees, positive east
  const double south[3] = {40, 44.25, 49.15};
  fx::Grid g;
  for (int k = 0; k < 9; k++) {
    const double w = west[k % 3], s = south[k / 3];
    const float base = static_cast<float>(k + 1);
    g.subs.push_back(fx::make_sub(
        "B" + std::to_string(k), "NONE", s * 3600, (s + 4) * 3600, -(w + 4) * 3600, -w * 3600, 3600,
        3600, [base](int irow, int icol) {
          fx::Node n;
          n.lat_shift = 10.0f * base + 0.5f * static_cast<float>(irow) + 0.25f * icol;
          n.lon_shift = -5.0f * base - 0.375f * static_cast<float>(irow) + 0.125f * icol;
          return n;
        }));
  }
  if (reversed) std::reverse(g.subs.begin(), g.subs.end());
  return g;
}

// The shift (degrees) that tavo_forward gives a point.
Point forward_shift(const TAVO_HDR *h, double lon, double lat) {
  TAVO_COORD c = {lon, lat};
  EXPECT_EQ(tavo_forward(h, 1.0, 1, &c), 1) << "(" << lon << ", " << lat << ")";
  return {c[0] - lon, c[1] - lat};
}

}  // namespace

TEST(FindNear, PointJustOutsideAGridTakesItsEdgeValueWhereBandsOverlap) {
  for (bool reversed : {false, true}) {
    const std::string order = reversed ? "chain reversed" : "chain in file order";
    const std::string path = fx::put("banded.gsb", fx::to_gsb(banded_grids(reversed)));
    fx::Handle h(fx::load(path));
    ASSERT_TRUE(h);
    const double out = 1e-9;
    int checked = 0;
    for (int i = 0; i < h->num_recs; i++) {
      const TAVO_REC *g = &h->recs[i];
      // Points 1e-9 outside each edge, at its ends and along it, and off
      // each corner both ways; each against the point moved onto the grid.
      std::vector<std::pair<double, double>> lons, lats;  // (outside, on the grid)
      for (double f : {0.0, 0.3, 0.5, 0.9, 1.0}) {
        double lon = g->lon_min + f * (g->lon_max - g->lon_min);
        double lat = g->lat_min + f * (g->lat_max - g->lat_min);
        lons.push_back({lon, lon});
        lats.push_back({lat, lat});
      }
      lons.push_back({g->lon_min - out, g->lon_min});
      lons.push_back({g->lon_max + out, g->lon_max});
      lats.push_back({g->lat_min - out, g->lat_min});
      lats.push_back({g->lat_max + out, g->lat_max});
      for (const auto &lon : lons) {
        for (const auto &lat : lats) {
          if (lon.first == lon.second && lat.first == lat.second) continue;  // on the grid
          int status = -1;
          const TAVO_REC *got = tavo_find_rec(h.get(), lon.first, lat.first, &status);
          EXPECT_EQ(got, g) << order << ": (" << lon.first << ", " << lat.first << ") just outside "
                            << g->record_name << " gives " << (got ? got->record_name : "none");
          EXPECT_EQ(status, TAVO_STATUS_NEAR);
          Point outside = forward_shift(h.get(), lon.first, lat.first);
          Point edge = forward_shift(h.get(), lon.second, lat.second);
          EXPECT_NEAR(outside.first, edge.first, 1e-6) << order << ", " << g->record_name;
          EXPECT_NEAR(outside.second, edge.second, 1e-6) << order << ", " << g->record_name;
          checked++;
        }
      }
    }
    EXPECT_EQ(checked, 9 * (7 * 7 - 5 * 5));
    // Nine grids get an index: it must choose as the walk of the chain does,
    // all over the gaps and bands.
    std::vector<TAVO_REC> recs(h->recs, h->recs + h->num_recs);
    std::mt19937 rng(17);
    expect_index_matches_scan(h.get(), probe_points(recs, rng, 20000), order);
  }
}

// ---- sub-grids whose node count does not match their lattice ----
//
// Such a sub-grid governs no point: the search passes over it and its
// subtree as if they had been clipped away, in either file form and
// whether GS_COUNT falls short of rows x columns or exceeds it.  It still
// loads, and validation, dump and list still see it.

namespace {

// A parent (lat 40..44, lon -80..-76, step 1), its child (41..43, -79..-77,
// step 0.5) and the child's child (41.5..42.5, -78.5..-77.5, step 0.25),
// then a second top-level grid north of the parent with a gap of half a
// cell (44.5..48), whose band reaches into the parent.  Degrees.
fx::Grid family() {
  fx::Grid g = fx::parent_child_grid();
  g.subs.push_back(fx::make_sub("GRAND", "CHILD", 41.5, 42.5, 77.5, 78.5, 0.25, 0.25));
  g.subs.push_back(fx::make_sub("NORTH", "NONE", 44.5, 48, 76, 80, 1, 1));
  return g;
}

// The grid with sub-file `name` and its subtree left out.
fx::Grid without(fx::Grid g, const std::string &name) {
  std::vector<std::string> gone = {name};
  std::vector<fx::SubFile> kept;
  for (const fx::SubFile &s : g.subs) {
    if (std::find(gone.begin(), gone.end(), s.name) != gone.end() ||
        std::find(gone.begin(), gone.end(), s.parent) != gone.end())
      gone.push_back(s.name);
    else kept.push_back(s);
  }
  g.subs = kept;
  return g;
}

// Sub-file `name` with one node fewer (short) or one more than its lattice.
fx::Grid miscounted(fx::Grid g, const std::string &name, bool short_count) {
  for (fx::SubFile &s : g.subs) {
    if (s.name != name) continue;
    if (short_count) s.nodes.pop_back();
    else s.nodes.push_back(s.nodes.back());
  }
  return g;
}

// A record's name without its blanks; "none" for no record.
std::string record_name(const TAVO_REC *r) {
  if (r == nullptr) return "none";
  std::string name(r->record_name);
  return name.substr(0, name.find_last_not_of(' ') + 1);
}

}  // namespace

TEST(FindLattice, ASubGridOffItsLatticeGovernsNoPointAsIfClippedAway) {
  // Points inside the grandchild, the child, the parent alone, in the
  // parent where the northern grid's band reaches, in that band north of
  // the parent, in the northern grid, and off everything.
  const std::vector<Point> points = {{-78, 42},     {-78.7, 41.3}, {-76.5, 40.5}, {-78, 43.8},
                                     {-77.2, 44.2}, {-77, 46},     {-79, 41},     {-77, 43},
                                     {-78.5, 42.5}, {-80, 44},     {-70, 30},     {-76, 40}};
  for (const char *form : {"gsb", "gsa"}) {
    for (const char *bad : {"CHILD", "GRAND", "PARENT"}) {
      for (bool short_count : {true, false}) {
        const std::string what = std::string(bad) +
                                 (short_count ? " one node short" : " one node over") + " in ." +
                                 form;
        fx::Grid damaged = miscounted(family(), bad, short_count);
        fx::Grid clipped = without(family(), bad);
        std::string ext = std::string(".") + form;
        auto image = [&](const fx::Grid &g) {
          return std::string(form) == "gsb" ? fx::to_gsb(g) : fx::to_gsa(g);
        };
        fx::Handle d(fx::load(fx::put("damaged" + ext, image(damaged))));
        fx::Handle c(fx::load(fx::put("clipped" + ext, image(clipped))));
        ASSERT_TRUE(d && c) << what;
        for (const Point &p : points) {
          int ds = -1, cs = -1;
          const TAVO_REC *dr = tavo_find_rec(d.get(), p.first, p.second, &ds);
          const TAVO_REC *cr = tavo_find_rec(c.get(), p.first, p.second, &cs);
          EXPECT_EQ(record_name(dr), record_name(cr))
              << what << " at " << p.first << ", " << p.second;
          EXPECT_EQ(ds, cs) << what << " at " << p.first << ", " << p.second;
          EXPECT_NE(record_name(dr), bad) << what;
          for (int direction : {1, 0}) {
            TAVO_COORD dc = {p.first, p.second}, cc = {p.first, p.second};
            EXPECT_EQ(tavo_transform(d.get(), 1.0, 1, &dc, direction),
                      tavo_transform(c.get(), 1.0, 1, &cc, direction))
                << what << (direction ? " forward" : " inverse");
            EXPECT_EQ(dc[0], cc[0]) << what << (direction ? " forward" : " inverse");
            EXPECT_EQ(dc[1], cc[1]) << what << (direction ? " forward" : " inverse");
          }
        }
        // Still loaded and seen: validation reports the count, dump and
        // list show the grid.
        std::string report = fx::capture([&](FILE *fp) { tavo_validate(d.get(), fp); });
        EXPECT_NE(report.find("NROWS * NCOLS != COUNT"), std::string::npos) << what << report;
        EXPECT_NE(fx::capture([&](FILE *fp) { tavo_list(d.get(), fp, 0, TAVO_FALSE); }).find(bad),
                  std::string::npos)
            << what;
        EXPECT_NE(
            fx::capture([&](FILE *fp) { tavo_dump(d.get(), fp, TAVO_DUMP_HDRS_INT); }).find(bad),
            std::string::npos)
            << what;
      }
    }
  }
  // A lone grid off its lattice governs nothing, in either direction.
  for (bool short_count : {true, false}) {
    fx::Handle lone(fx::load(
        fx::put("lone.gsb", fx::to_gsb(miscounted(fx::simple_grid(), "GRID1", short_count)))));
    ASSERT_TRUE(lone);
    TAVO_COORD pts[2] = {{-101, 51}, {-100.5, 50.5}};  // inside the grid
    EXPECT_EQ(tavo_forward(lone.get(), 1.0, 2, pts), 0);
    EXPECT_EQ(tavo_inverse(lone.get(), 1.0, 2, pts), 0);
    EXPECT_EQ(pts[1][0], -100.5);
    EXPECT_EQ(tavo_find_rec(lone.get(), -101, 51, nullptr), nullptr);
  }
  // A point inside the passed-over child takes the parent's value: on the
  // parent's node (row 1, column 1), the child's south-east node.
  fx::Grid g = miscounted(family(), "CHILD", true);
  fx::Handle d(fx::load(fx::put("child_short.gsa", fx::to_gsa(g))));
  ASSERT_TRUE(d);
  int status = -1;
  EXPECT_EQ(record_name(tavo_find_rec(d.get(), -77, 41, &status)), "PARENT");
  EXPECT_EQ(status, TAVO_STATUS_INSIDE);
  TAVO_COORD p = {-77, 41};
  ASSERT_EQ(tavo_forward(d.get(), 1.0, 1, &p), 1);
  EXPECT_NEAR(p[1] - 41, g.subs[0].nodes[6].lat_shift, 1e-12);
  EXPECT_NE(g.subs[0].nodes[6].lat_shift, g.subs[1].nodes[0].lat_shift);
}

TEST(FindIndex, GridsOffTheirLatticeAreInNoIndex) {
  // Tiles some of which (and one tile's children) hold a node count that
  // does not match their lattice: rows and columns 0 against a count of 5.
  std::mt19937 rng(19);
  Forest f(40);
  add_tiles(f, 4, 5, 0, 0, 1, 1, [](int) { return 0.25; });
  for (int k : {0, 6, 7, 13}) f.recs[static_cast<size_t>(k)].num = 5;
  TAVO_REC *host = &f.recs[6];
  add_tiles(
      f, 3, 3, host->lon_min, host->lat_min, 1.0 / 3, 1.0 / 3, [](int) { return 1.0 / 12; }, {},
      host);
  add_tiles(
      f, 3, 3, f.recs[8].lon_min, f.recs[8].lat_min, 1.0 / 3, 1.0 / 3, [](int) { return 1.0 / 12; },
      {}, &f.recs[8]);
  f.recs[30].num = 5;  // one child of tile 8
  std::vector<Point> pts = probe_points(f.recs, rng, 20000);
  tavo_index_build(&f.hdr);
  expect_index_matches_scan(&f.hdr, pts, "tiles and children off their lattice");
  for (const Point &p : pts) {
    const TAVO_REC *r = tavo_find_rec(&f.hdr, p.first, p.second, nullptr);
    if (r == nullptr) continue;
    EXPECT_TRUE(tavo_rec_governs(r))
        << "(" << p.first << ", " << p.second << ") gives " << r->rec_num;
    EXPECT_TRUE(r->parent == nullptr || r->parent != host) << "a child of a grid passed over";
  }
  tavo_index_free(&f.hdr);
}
