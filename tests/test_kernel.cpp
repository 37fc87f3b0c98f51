// The vector kernels against the scalar path, bit for bit: every node and
// cell interior of the real grids, the edges of the box and of the cells,
// and crafted grids whose cells end off their own lattice.  Each compiled
// path that the processor lacks is skipped with a message.  The scalar path
// itself is held to the rule-by-rule search and interpolation.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "fixture.h"
#include "model/model.h"
#include "search/kernel.h"

namespace {

using Points = std::vector<std::array<double, 2>>;

// The vector paths this build compiles, each held to the scalar one where
// the processor has it: SSE2 and AVX2 on x86, SIMD128 in WebAssembly with
// 128-bit vectors.
const std::vector<TAVO_KERNEL_PATH> VECTOR_PATHS = {
#ifdef TAVO_KERNEL_X86
    TAVO_KERNEL_SSE2,
    TAVO_KERNEL_AVX2,
#endif
#ifdef TAVO_KERNEL_WASM
    TAVO_KERNEL_SIMD128,
#endif
};
std::vector<TAVO_KERNEL_PATH> all_paths() {
  std::vector<TAVO_KERNEL_PATH> v = {TAVO_KERNEL_SCALAR};
  v.insert(v.end(), VECTOR_PATHS.begin(), VECTOR_PATHS.end());
  return v;
}

const char *path_name(TAVO_KERNEL_PATH p) {
  switch (p) {
    case TAVO_KERNEL_SCALAR:
      return "scalar";
    case TAVO_KERNEL_SSE2:
      return "SSE2";
    case TAVO_KERNEL_AVX2:
      return "AVX2";
    default:
      return "SIMD128";
  }
}

// Two doubles are the same result when their bits are; a NaN matches any
// NaN (its payload depends on which operand the processor met first, which
// the compiler of the scalar code is free to swap).
bool same(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Transforms pts (in degrees, divided by f) on the handles x and y in
// direction, and expects the same count, the same outcomes and the same
// bits on every point; returns the count.
int expect_same_transform(const TAVO_HDR *x, const TAVO_HDR *y, const Points &pts, double f,
                          int direction) {
  Points a = pts;
  if (f != 1.0)
    for (auto &p : a) p = {p[0] / f, p[1] / f};
  Points b = a;
  const int n = static_cast<int>(a.size());
  std::vector<unsigned char> how_a(a.size()), how_b(a.size());
  const int na = tavo_transform_ex(x, f, n, reinterpret_cast<TAVO_COORD *>(a.data()), direction, 0u,
                                   how_a.data());
  const int nb = tavo_transform_ex(y, f, n, reinterpret_cast<TAVO_COORD *>(b.data()), direction, 0u,
                                   how_b.data());
  EXPECT_EQ(na, nb);
  EXPECT_EQ(how_a, how_b);
  size_t bad = 0;
  for (size_t i = 0; i < a.size(); i++) bad += !same(a[i][0], b[i][0]) || !same(a[i][1], b[i][1]);
  EXPECT_EQ(bad, 0u);
  return na;
}

// The forward over two arrays (tavo_forward_arrays) against the forward of
// the same points as pairs on the same handle, with and without the fade
// band, in degrees (divided by f): the same count, outcomes and bits, with
// separate outputs and with the outputs the inputs themselves, and the
// same count with no outcomes asked for.
void expect_arrays_forward_agrees(const TAVO_HDR *h, const Points &pts, double f) {
  Points want = pts;
  for (auto &p : want) p = {p[0] / f, p[1] / f};
  const Points given = want;
  const int n = static_cast<int>(pts.size());
  std::vector<double> lon(pts.size()), lat(pts.size());
  for (size_t i = 0; i < pts.size(); i++) {
    lon[i] = given[i][0];
    lat[i] = given[i][1];
  }
  for (unsigned flags : {0u, static_cast<unsigned>(TAVO_TRANSFORM_NO_FADE)}) {
    SCOPED_TRACE(flags ? "no fade" : "fade");
    want = given;
    std::vector<unsigned char> how(pts.size()), got_how(pts.size(), 99);
    const int count = tavo_transform_ex(h, f, n, reinterpret_cast<TAVO_COORD *>(want.data()), 1,
                                        flags, how.data());
    std::vector<double> out_lon(pts.size()), out_lat(pts.size());
    EXPECT_EQ(tavo_forward_arrays(h, f, n, lon.data(), lat.data(), out_lon.data(), out_lat.data(),
                                  flags, got_how.data()),
              count);
    EXPECT_EQ(got_how, how);
    std::vector<double> in_lon = lon, in_lat = lat;
    EXPECT_EQ(tavo_forward_arrays(h, f, n, in_lon.data(), in_lat.data(), in_lon.data(),
                                  in_lat.data(), flags, nullptr),
              count);
    size_t bad = 0;
    for (size_t i = 0; i < pts.size(); i++)
      bad += !same(out_lon[i], want[i][0]) || !same(out_lat[i], want[i][1]) ||
             !same(in_lon[i], want[i][0]) || !same(in_lat[i], want[i][1]);
    EXPECT_EQ(bad, 0u) << "of " << pts.size() << " points";
  }
}

// Runs the forward kernel of path over pts in chunks (the image kernel for
// a grid read on demand); fills left with the indices it handed back.
Points forward(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID &g, double deg_factor, Points pts,
               std::vector<int> *left) {
  left->clear();
  int buf[TAVO_KERNEL_CHUNK];
  for (size_t first = 0; first < pts.size(); first += TAVO_KERNEL_CHUNK) {
    const int n = static_cast<int>(std::min<size_t>(TAVO_KERNEL_CHUNK, pts.size() - first));
    TAVO_COORD *c = reinterpret_cast<TAVO_COORD *>(&pts[first]);
    const int m = g.shifts != nullptr ? tavo_kernel_forward(path, &g, deg_factor, n, c, buf)
                                      : tavo_kernel_forward_image(path, &g, deg_factor, n, c, buf);
    for (int k = 0; k < m; k++) left->push_back(static_cast<int>(first) + buf[k]);
  }
  return pts;
}

struct InverseRun {
  Points est;
  std::vector<int> iterations;
  std::vector<unsigned char> ended;
};

InverseRun inverse(TAVO_KERNEL_PATH path, const TAVO_KERNEL_GRID &g, double deg_factor,
                   int max_iterations, const Points &pts) {
  InverseRun r;
  r.est.resize(pts.size());
  r.iterations.resize(pts.size());
  r.ended.resize(pts.size());
  for (size_t first = 0; first < pts.size(); first += TAVO_KERNEL_CHUNK) {
    const int n = static_cast<int>(std::min<size_t>(TAVO_KERNEL_CHUNK, pts.size() - first));
    const TAVO_COORD *c = reinterpret_cast<const TAVO_COORD *>(&pts[first]);
    TAVO_COORD *est = reinterpret_cast<TAVO_COORD *>(&r.est[first]);
    if (g.shifts != nullptr)
      tavo_kernel_inverse(path, &g, deg_factor, max_iterations, n, c, est, &r.iterations[first],
                          &r.ended[first]);
    else
      tavo_kernel_inverse_image(path, &g, deg_factor, max_iterations, n, c, est,
                                &r.iterations[first], &r.ended[first]);
  }
  return r;
}

// Every path against the scalar one on the same points (of rule, when
// given: the in-memory grid that an image kernel's must match), forward and
// inverse: the same points handed back, the same bits for the others.
void expect_paths_agree(const TAVO_KERNEL_GRID &g, const Points &pts, double deg_factor,
                        size_t inverse_stride, const TAVO_KERNEL_GRID *rule = nullptr) {
  std::vector<int> left0;
  const TAVO_KERNEL_GRID &want_g = rule != nullptr ? *rule : g;
  const Points want = forward(TAVO_KERNEL_SCALAR, want_g, deg_factor, pts, &left0);
  Points inv_pts;
  for (size_t i = 0; i < pts.size(); i += inverse_stride) inv_pts.push_back(pts[i]);
  const InverseRun want_inv = inverse(TAVO_KERNEL_SCALAR, want_g, deg_factor, 50, inv_pts);
  std::vector<TAVO_KERNEL_PATH> paths = VECTOR_PATHS;
  if (rule != nullptr) paths.insert(paths.begin(), TAVO_KERNEL_SCALAR);
  for (TAVO_KERNEL_PATH path : paths) {
    if (!tavo_kernel_available(path)) {
      std::printf("[  SKIPPED ] the %s path: this processor or build lacks it\n", path_name(path));
      continue;
    }
    SCOPED_TRACE(path_name(path));
    std::vector<int> left;
    const Points got = forward(path, g, deg_factor, pts, &left);
    EXPECT_EQ(left, left0);
    size_t bad = 0;
    for (size_t i = 0; i < pts.size(); i++) {
      if (same(got[i][0], want[i][0]) && same(got[i][1], want[i][1])) continue;
      if (bad++ < 5)
        ADD_FAILURE() << "forward differs at (" << pts[i][0] << ", " << pts[i][1]
                      << "): " << got[i][0] << " " << got[i][1] << " against " << want[i][0] << " "
                      << want[i][1];
    }
    EXPECT_EQ(bad, 0u) << "of " << pts.size() << " points";

    const InverseRun r = inverse(path, g, deg_factor, 50, inv_pts);
    EXPECT_EQ(r.ended, want_inv.ended);
    EXPECT_EQ(r.iterations, want_inv.iterations);
    bad = 0;
    for (size_t i = 0; i < inv_pts.size(); i++) {
      if (same(r.est[i][0], want_inv.est[i][0]) && same(r.est[i][1], want_inv.est[i][1])) continue;
      if (bad++ < 5)
        ADD_FAILURE() << "inverse differs at (" << inv_pts[i][0] << ", " << inv_pts[i][1] << ")";
    }
    EXPECT_EQ(bad, 0u) << "of " << inv_pts.size() << " points";
  }
}

// The kernel of separate arrays against the interleaved one of the same
// path, on every path: the same points handed back, in order, with their
// outputs not written, and the same bits for the others, in chunks of
// every length up to a whole one (so that every path's groups and lone
// ends meet every kind of point); then in place, the outputs the inputs
// themselves, and crosswise, each coordinate's output the other's input.
void expect_soa_agrees(const TAVO_KERNEL_GRID &g, const Points &pts, double deg_factor) {
  const double unwritten = -12345.25;
  const int lengths[] = {TAVO_KERNEL_CHUNK, 1, 2, 3, 4, 5, 6, 7, 9, TAVO_KERNEL_CHUNK - 1};
  std::vector<double> lon(pts.size()), lat(pts.size());
  for (size_t i = 0; i < pts.size(); i++) {
    lon[i] = pts[i][0];
    lat[i] = pts[i][1];
  }
  for (TAVO_KERNEL_PATH path : all_paths()) {
    if (!tavo_kernel_available(path)) {
      std::printf("[  SKIPPED ] the %s path: this processor or build lacks it\n", path_name(path));
      continue;
    }
    SCOPED_TRACE(path_name(path));
    std::vector<int> want_left;
    const Points want = forward(path, g, deg_factor, pts, &want_left);
    std::vector<bool> handed_back(pts.size(), false);
    for (int i : want_left) handed_back[static_cast<size_t>(i)] = true;
    // out: separate outputs; in_place: the inputs overwritten; cross: lon
    // into the latitudes' array and lat into the longitudes'.
    std::vector<double> out_lon(pts.size(), unwritten), out_lat(pts.size(), unwritten);
    std::vector<double> in_lon = lon, in_lat = lat, x_lon = lon, x_lat = lat;
    std::vector<int> left, in_left, x_left;
    int buf[TAVO_KERNEL_CHUNK];
    for (size_t first = 0, c = 0; first < pts.size(); c++) {
      const size_t n = std::min<size_t>(lengths[c % std::size(lengths)], pts.size() - first);
      const int m = static_cast<int>(n);
      const int k = tavo_kernel_forward_soa(path, &g, deg_factor, m, &lon[first], &lat[first],
                                            &out_lon[first], &out_lat[first], buf);
      for (int j = 0; j < k; j++) left.push_back(static_cast<int>(first) + buf[j]);
      const int k2 = tavo_kernel_forward_soa(path, &g, deg_factor, m, &in_lon[first],
                                             &in_lat[first], &in_lon[first], &in_lat[first], buf);
      for (int j = 0; j < k2; j++) in_left.push_back(static_cast<int>(first) + buf[j]);
      const int k3 = tavo_kernel_forward_soa(path, &g, deg_factor, m, &x_lon[first], &x_lat[first],
                                             &x_lat[first], &x_lon[first], buf);
      for (int j = 0; j < k3; j++) x_left.push_back(static_cast<int>(first) + buf[j]);
      first += n;
    }
    EXPECT_EQ(left, want_left);
    EXPECT_EQ(in_left, want_left);
    EXPECT_EQ(x_left, want_left);
    size_t bad = 0;
    for (size_t i = 0; i < pts.size(); i++) {
      // A point handed back: its outputs not written, its inputs kept.
      const double lon_is = handed_back[i] ? unwritten : want[i][0];
      const double lat_is = handed_back[i] ? unwritten : want[i][1];
      const bool ok = same(out_lon[i], lon_is) && same(out_lat[i], lat_is) &&
                      same(in_lon[i], want[i][0]) && same(in_lat[i], want[i][1]) &&
                      same(x_lat[i], handed_back[i] ? lat[i] : want[i][0]) &&
                      same(x_lon[i], handed_back[i] ? lon[i] : want[i][1]);
      if (!ok && bad++ < 5)
        ADD_FAILURE() << "separate arrays differ at (" << pts[i][0] << ", " << pts[i][1] << ")";
    }
    EXPECT_EQ(bad, 0u) << "of " << pts.size() << " points";
  }
}

// The scalar path against the search and interpolation of the library,
// point by point: a point it transforms is inside the first grid (status
// 1) and moves by exactly tavo_calculate_shifts' shift; one it hands back
// is untouched; and it takes at least least_share of the points.
void expect_scalar_is_the_rule(const TAVO_HDR *hdr, const TAVO_KERNEL_GRID &g, const Points &pts,
                               size_t stride, double least_share) {
  std::vector<int> left;
  const Points got = forward(TAVO_KERNEL_SCALAR, g, 1.0, pts, &left);
  std::vector<bool> was_left(pts.size(), false);
  for (int i : left) was_left[static_cast<size_t>(i)] = true;
  size_t bad = 0, checked = 0;
  for (size_t i = 0; i < pts.size(); i += stride) {
    const double lon = pts[i][0], lat = pts[i][1];
    if (was_left[i]) {
      bad += !(got[i][0] == lon || std::isnan(lon)) || !(got[i][1] == lat || std::isnan(lat));
      continue;
    }
    int status = 0;
    const TAVO_REC *rec = tavo_find_rec(hdr, lon, lat, &status);
    double dlon = 0, dlat = 0;
    if (rec == g.rec && status == TAVO_STATUS_INSIDE)
      tavo_calculate_shifts(hdr, rec, lon, lat, status, &dlon, &dlat);
    else bad++;
    bad += !same(got[i][0], lon + dlon) || !same(got[i][1], lat + dlat);
    checked++;
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_GE(static_cast<double>(checked), least_share * static_cast<double>(pts.size() / stride))
      << "the kernel took too few of the points";
}

// Every node, the middle and two random points of every cell, and points on
// and about the lattice's outer lines: the box edges exactly, a few units in
// the last place either side, and the far side of the last cell.
Points dense_sample(const TAVO_REC *r, const TAVO_KERNEL_GRID &g, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Points p;
  auto at = [&](double col, double row) {
    p.push_back({r->lon_max - col * r->lon_inc, r->lat_min + row * r->lat_inc});
  };
  for (int row = 0; row < r->nrows; row++)
    for (int col = 0; col < r->ncols; col++) {
      at(col, row);
      if (row + 1 < r->nrows && col + 1 < r->ncols) {
        at(col + 0.5, row + 0.5);
        at(col + u(rng), row + u(rng));
        at(col + u(rng), row + u(rng));
      }
    }
  const double inf = std::numeric_limits<double>::infinity();
  for (double lon : {g.west, g.east, r->lon_min, r->lon_max})
    for (int k = -3; k <= 3; k++) {
      double v = lon;
      for (int s = 0; s < std::abs(k); s++) v = std::nextafter(v, k < 0 ? -inf : inf);
      p.push_back({v, r->lat_min + 0.5 * r->lat_inc});
      p.push_back({v, (r->lat_min + r->lat_max) / 2});
    }
  for (double lat : {g.south, g.north, r->lat_min, r->lat_max})
    for (int k = -3; k <= 3; k++) {
      double v = lat;
      for (int s = 0; s < std::abs(k); s++) v = std::nextafter(v, k < 0 ? -inf : inf);
      p.push_back({r->lon_max - 0.5 * r->lon_inc, v});
      p.push_back({(r->lon_min + r->lon_max) / 2, v});
    }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto &q : Points{{nan, r->lat_min},
                              {r->lon_max, nan},
                              {inf, 0},
                              {-inf, 0},
                              {0, inf},
                              {0.0, 0.0},
                              {-0.0, 0.0},
                              {0.0, -0.0},
                              {-0.0, -0.0},
                              {-0.5, -0.0},
                              {-0.0, 0.5}})
    p.push_back(q);
  std::shuffle(p.begin(), p.end(), rng);  // the pairs of the AVX2 path mix every kind
  return p;
}

class KernelRealGrids : public ::testing::TestWithParam<const char *> {};

TEST_P(KernelRealGrids, EveryPathGivesTheScalarBitsOnEveryNodeAndCell) {
  const std::string path = fx::real_grid(GetParam());
  if (path.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  fx::Handle h(fx::load(path, false, true));
  ASSERT_TRUE(h);
  const TAVO_SURE_INSIDE box = tavo_sure_inside(h.h);
  TAVO_KERNEL_GRID g;
  ASSERT_TRUE(tavo_kernel_grid(h.h, &box, &g)) << "no kernel for a lone grid in memory";
  const Points pts = dense_sample(box.rec, g, 7);
  expect_scalar_is_the_rule(h.h, g, pts, 7, 0.9);
  expect_paths_agree(g, pts, 1.0, 3);
  expect_soa_agrees(g, pts, 1.0);
  // In radians, as a caller would give them, on a part of the points.
  Points rad;
  for (size_t i = 0; i < pts.size(); i += 5)
    rad.push_back({pts[i][0] * (M_PI / 180), pts[i][1] * (M_PI / 180)});
  expect_paths_agree(g, rad, 180 / M_PI, 3);
  expect_soa_agrees(g, rad, 180 / M_PI);
}

// The transformations that use the kernel against the same grid read on
// demand, whose first forward reads its blocks point by point through the
// scalar code: the same bits and outcomes on every point, forward and
// inverse, in degrees and radians.
TEST_P(KernelRealGrids, TransformsGiveTheBitsOfTheScalarCode) {
  const std::string path = fx::real_grid(GetParam());
  if (path.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  fx::Handle mem(fx::load(path, false, true)), file(fx::load(path, false, false));
  ASSERT_TRUE(mem && file);
  const TAVO_SURE_INSIDE box = tavo_sure_inside(mem.h);
  TAVO_KERNEL_GRID g;
  ASSERT_TRUE(tavo_kernel_grid(mem.h, &box, &g));
  Points pts = dense_sample(box.rec, g, 3);
  pts.resize(std::min<size_t>(pts.size(), 200000));
  for (int direction : {1, 0})
    for (double f : {1.0, 180 / M_PI}) {
      SCOPED_TRACE(std::string(direction ? "forward" : "inverse") + (f == 1.0 ? "" : ", radians"));
      EXPECT_GT(expect_same_transform(mem.h, file.h, pts, f, direction),
                static_cast<int>(pts.size()) / 2);
    }
  // The forward over two arrays, with points in the fade band and beyond,
  // in memory (the kernel of separate arrays) and on demand (through pairs).
  std::mt19937_64 rng(13);
  const TAVO_REC *r = box.rec;
  std::uniform_real_distribution<double> lon(r->lon_min - 2 * r->lon_inc,
                                             r->lon_max + 2 * r->lon_inc);
  std::uniform_real_distribution<double> lat(r->lat_min - 2 * r->lat_inc,
                                             r->lat_max + 2 * r->lat_inc);
  for (int i = 0; i < 20000; i++) pts.push_back({lon(rng), lat(rng)});
  for (double f : {1.0, 180 / M_PI}) {
    SCOPED_TRACE(f == 1.0 ? "two arrays" : "two arrays, radians");
    expect_arrays_forward_agrees(mem.h, pts, f);
    expect_arrays_forward_agrees(file.h, pts, f);
  }
}

// The steps of the forward on demand, each path against the scalar one:
// where tavo_kernel_locate places every point (on the path or not, and for
// those on it the point in degrees, its cell and fractions), and the
// shifts tavo_kernel_cells interpolates across cells gathered from the
// record's array, against tavo_interpolate_cell.
TEST_P(KernelRealGrids, LocateAndCellsGiveTheScalarBitsOnEveryPath) {
  const std::string path = fx::real_grid(GetParam());
  if (path.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  fx::Handle h(fx::load(path, false, true));
  ASSERT_TRUE(h);
  const TAVO_SURE_INSIDE box = tavo_sure_inside(h.h);
  TAVO_KERNEL_GRID g;
  ASSERT_TRUE(tavo_kernel_lattice(h.h, &box, &g));
  const TAVO_REC *r = box.rec;
  const Points pts = dense_sample(r, g, 11);
  const size_t n = pts.size();
  struct Located {
    Points point, frac;
    std::vector<std::array<int, 2>> cell;
    std::vector<unsigned char> on;
    std::vector<double> shift;  // lon, lat of each point on the path
  };
  auto run = [&](TAVO_KERNEL_PATH kp, double f) {
    Located l{Points(n), Points(n), std::vector<std::array<int, 2>>(n),
              std::vector<unsigned char>(n), std::vector<double>(2 * n)};
    Points given = pts;
    for (auto &p : given) p = {p[0] / f, p[1] / f};
    for (size_t first = 0; first < n; first += TAVO_KERNEL_CHUNK - 1) {  // odd chunks
      const int m = static_cast<int>(std::min<size_t>(TAVO_KERNEL_CHUNK - 1, n - first));
      tavo_kernel_locate(kp, &g, f, m, reinterpret_cast<const TAVO_COORD *>(&given[first]),
                         reinterpret_cast<TAVO_COORD *>(&l.point[first]),
                         reinterpret_cast<int(*)[2]>(&l.cell[first]),
                         reinterpret_cast<TAVO_COORD *>(&l.frac[first]), &l.on[first]);
      // Each point on the path in its own cell, gathered from the array.
      std::vector<TAVO_CELL_NODES> cells(static_cast<size_t>(m));
      std::vector<int> which(static_cast<size_t>(m));
      for (int k = 0; k < m; k++) {
        which[k] = k;
        const size_t i = first + k;
        std::memset(&cells[k], 0, sizeof cells[k]);
        if (!l.on[i]) continue;
        const TAVO_SHIFT *south =
            r->shifts + static_cast<size_t>(l.cell[i][1]) * r->ncols + l.cell[i][0];
        const TAVO_SHIFT *corner[4] = {south, south + 1, south + r->ncols, south + r->ncols + 1};
        for (int c = 0; c < 4; c++) std::memcpy(&cells[k].corner[c], corner[c], 8);
      }
      tavo_kernel_cells(kp, h.h->dat_conv, m, cells.data(), which.data(),
                        reinterpret_cast<const TAVO_COORD *>(&l.frac[first]),
                        reinterpret_cast<TAVO_COORD *>(&l.shift[2 * first]));
    }
    return l;
  };
  for (double f : {1.0, 180 / M_PI}) {
    SCOPED_TRACE(f == 1.0 ? "degrees" : "radians");
    const Located want = run(TAVO_KERNEL_SCALAR, f);
    // The scalar path is the rule: on the path exactly where the in-memory
    // common case applies, and its shift.
    size_t on = 0, bad = 0;
    for (size_t i = 0; i < n; i++) {
      double lon_shift = 0, lat_shift = 0;
      const double lon = want.point[i][0], lat = want.point[i][1];
      const bool in_box = lon <= g.east && lon >= g.west && lat >= g.south && lat <= g.north;
      const bool rule = in_box && tavo_shift_in_memory(h.h, r, lon, lat, &lon_shift, &lat_shift);
      bad += (want.on[i] != 0) != rule;
      if (rule)
        bad += !same(want.shift[2 * i], lon_shift) || !same(want.shift[2 * i + 1], lat_shift);
      on += rule;
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(on, n / 2);
    for (TAVO_KERNEL_PATH kp : {TAVO_KERNEL_SSE2, TAVO_KERNEL_AVX2}) {
      if (!tavo_kernel_available(kp)) {
        std::printf("[  SKIPPED ] the %s path: this processor or build lacks it\n", path_name(kp));
        continue;
      }
      SCOPED_TRACE(path_name(kp));
      const Located got = run(kp, f);
      EXPECT_EQ(got.on, want.on);
      bad = 0;
      for (size_t i = 0; i < n; i++) {
        if (!want.on[i] || !got.on[i]) continue;
        bad += got.cell[i] != want.cell[i];
        for (int c = 0; c < 2; c++)
          bad += !same(got.point[i][c], want.point[i][c]) ||
                 !same(got.frac[i][c], want.frac[i][c]) ||
                 !same(got.shift[2 * i + c], want.shift[2 * i + c]);
      }
      EXPECT_EQ(bad, 0u);
    }
  }
}

// The forward on demand, of the binary file, of its big-endian rewrite, of
// the file clipped to a window (all four skips in play) and of the GeoTIFF
// file the library writes from it (as the tool's convert does), against
// the same file in memory: the same bits and outcomes on every node and
// cell, on a fresh handle (each block read by the scalar code for the
// point that first needs it) and once every block is read (the points in
// batches, their cells read from the cache in one sweep), in degrees and
// radians.
TEST_P(KernelRealGrids, OnDemandBatchesGiveTheBitsOfMemory) {
  const std::string path = fx::real_grid(GetParam());
  if (path.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  fx::Handle mem(fx::load(path, true, true));
  ASSERT_TRUE(mem);
  const TAVO_REC *top = mem->first_parent;
  const double cut_lon = (top->lon_max - top->lon_min) / 10,
               cut_lat = (top->lat_max - top->lat_min) / 10;
  const TAVO_EXTENT window = {top->lon_min + cut_lon, top->lat_min + cut_lat,
                              top->lon_max - cut_lon, top->lat_max - cut_lat};
  struct Case {
    std::string file;
    bool clipped;
  };
  std::vector<Case> cases = {{path, false}, {path, true}};
  cases.push_back({fx::temp_path(std::string(GetParam()) + "_be.gsb"), false});
  ASSERT_EQ(tavo_write_file(mem.h, cases.back().file.c_str(), TAVO_ENDIAN_BIG), 0);
#ifdef TAVO_WITH_GEOTIFF
  cases.push_back({fx::temp_path(std::string(GetParam()) + ".tif"), false});
  ASSERT_EQ(tavo_write_file(mem.h, cases.back().file.c_str(), TAVO_ENDIAN_LITTLE), 0);
#endif
  const TAVO_SURE_INSIDE box = tavo_sure_inside(mem.h);
  TAVO_KERNEL_GRID g;
  ASSERT_TRUE(tavo_kernel_grid(mem.h, &box, &g));
  const Points pts = dense_sample(box.rec, g, 13);
  const int n = static_cast<int>(pts.size());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file + (c.clipped ? ", clipped" : ""));
    TAVO_EXTENT e1 = window, e2 = window;
    fx::Handle like(fx::load(c.file, false, true, c.clipped ? &e1 : nullptr));
    fx::Handle demand(fx::load(c.file, false, false, c.clipped ? &e2 : nullptr));
    ASSERT_TRUE(like && demand && demand->fp != nullptr);
    ASSERT_TRUE(tavo_cache_own_slots(demand.h));
    if (c.clipped) {
      ASSERT_TRUE(demand->first_parent->sskip > 0 && demand->first_parent->eskip > 0 &&
                  demand->first_parent->wskip > 0);
    }
    for (int pass = 0; pass < 2; pass++)
      for (double f : {1.0, 180 / M_PI}) {
        SCOPED_TRACE(std::string(pass == 0 ? "fresh" : "blocks read") +
                     (f == 1.0 ? "" : ", radians"));
        EXPECT_GT(expect_same_transform(like.h, demand.h, pts, f, 1), n / 3);
      }
    // Once read, the cache serves the cells of the grid without a lock (a
    // GeoTIFF's cells across two tiles excepted), so the batches took them.
    const TAVO_REC *r = demand->first_parent;
    std::vector<int> icol, irow;
    for (int row = 0; row + 1 < r->nrows; row += 3)
      for (int col = 0; col + 1 < r->ncols; col += 3) {
        icol.push_back(col);
        irow.push_back(row);
      }
    size_t served = 0;
    for (size_t first = 0; first < icol.size(); first += TAVO_CACHE_CELLS) {
      const int m = static_cast<int>(std::min<size_t>(TAVO_CACHE_CELLS, icol.size() - first));
      std::vector<unsigned char> bytes(32 * static_cast<size_t>(m)), got(static_cast<size_t>(m));
      tavo_cache_cells(demand.h, r, m, &icol[first], &irow[first], bytes.data(), got.data());
      for (unsigned char x : got) served += x;
    }
    EXPECT_GT(served, icol.size() * 9 / 10);
    // Every block read: the image kernels of every path, forward and
    // inverse, hand back the points the in-memory kernel hands back and
    // give its bits on the others.
    if (tavo_cache_tif(demand->cache) != nullptr) continue;
    const TAVO_SURE_INSIDE like_box = tavo_sure_inside(like.h),
                           demand_box = tavo_sure_inside(demand.h);
    TAVO_KERNEL_GRID like_g, image_g;
    ASSERT_TRUE(tavo_kernel_grid(like.h, &like_box, &like_g));
    ASSERT_TRUE(tavo_kernel_lattice(demand.h, &demand_box, &image_g));
    image_g.image = tavo_cache_image(demand.h, r, 0, r->ncols - 1, 0, r->nrows - 1);
    ASSERT_NE(image_g.image, nullptr);
    expect_paths_agree(image_g, pts, 1.0, 5, &like_g);
    Points rad;
    for (size_t i = 0; i < pts.size(); i += 7)
      rad.push_back({pts[i][0] * (M_PI / 180), pts[i][1] * (M_PI / 180)});
    expect_paths_agree(image_g, rad, 180 / M_PI, 5, &like_g);
  }
}

// Points in spatial order over a window of the grid read on demand: the
// first pass reads the window's blocks, the next takes the points through
// the image kernel (the rows and columns of each chunk read, though not
// the grid's), with the in-memory bits and outcomes.  Then the file is cut
// to its headers underfoot: over the whole grid, forward and inverse, a
// point whose values were read is transformed from the cache as in memory,
// and every other is left as given, UNREADABLE and uncounted.
TEST_P(KernelRealGrids, OnDemandWindowThenTheFileCutUnderfoot) {
  const std::string path = fx::real_grid(GetParam());
  if (path.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  const std::string copy = fx::put(std::string("cut_") + GetParam(), fx::read_file(path));
  fx::Handle mem(fx::load(path, false, true)), demand(fx::load(copy, false, false));
  ASSERT_TRUE(mem && demand && demand->fp != nullptr);
  const TAVO_REC *r = demand->first_parent;
  std::mt19937_64 rng(5);
  auto along_rows = [&](double lon0, double lon1, double lat0, double lat1, int n) {
    std::uniform_real_distribution<double> lon(lon0, lon1), lat(lat0, lat1);
    Points p(static_cast<size_t>(n));
    for (auto &q : p) q = {lon(rng), lat(rng)};
    std::sort(p.begin(), p.end(),
              [r](const std::array<double, 2> &a, const std::array<double, 2> &b) {
                const double ra = std::floor(a[1] / r->lat_inc), rb = std::floor(b[1] / r->lat_inc);
                return ra != rb ? ra < rb : a[0] < b[0];
              });
    return p;
  };
  const double w = (r->lon_max - r->lon_min) / 3, h = (r->lat_max - r->lat_min) / 3;
  const Points window =
      along_rows(r->lon_min + w, r->lon_max - w, r->lat_min + h, r->lat_max - h, 20000);
  for (int pass = 0; pass < 2; pass++)
    for (double f : {1.0, 180 / M_PI}) {
      SCOPED_TRACE(std::string(pass == 0 ? "fresh" : "window read") +
                   (f == 1.0 ? "" : ", radians"));
      EXPECT_GT(expect_same_transform(mem.h, demand.h, window, f, 1), 19000);
    }
  // Only the window's blocks are read, and they serve its chunks.
  EXPECT_EQ(tavo_cache_image(demand.h, r, 0, r->ncols - 1, 0, r->nrows - 1), nullptr);
  const int col = static_cast<int>((r->lon_max - window[0][0]) / r->lon_inc);
  const int row = static_cast<int>((window[0][1] - r->lat_min) / r->lat_inc);
  EXPECT_NE(tavo_cache_image(demand.h, r, col, col + 1, row, row + 1), nullptr);

  ASSERT_EQ(truncate(copy.c_str(), static_cast<off_t>(r->offset)), 0);
  const Points whole = along_rows(r->lon_min, r->lon_max, r->lat_min, r->lat_max, 20000);
  const int n = static_cast<int>(whole.size());
  for (int direction : {1, 0}) {
    SCOPED_TRACE(direction ? "forward" : "inverse");
    Points got = whole, want = whole;
    std::vector<unsigned char> got_how(whole.size()), want_how(whole.size());
    const int count =
        tavo_transform_ex(demand.h, 1.0, n, reinterpret_cast<TAVO_COORD *>(got.data()), direction,
                          0u, got_how.data());
    tavo_transform_ex(mem.h, 1.0, n, reinterpret_cast<TAVO_COORD *>(want.data()), direction, 0u,
                      want_how.data());
    int unreadable = 0, moved = 0, bad = 0;
    for (size_t i = 0; i < whole.size(); i++) {
      if (got_how[i] == TAVO_OUTCOME_UNREADABLE) {
        unreadable++;
        bad += want_how[i] == TAVO_OUTCOME_OUTSIDE || got[i] != whole[i];
        continue;
      }
      bad +=
          got_how[i] != want_how[i] || !same(got[i][0], want[i][0]) || !same(got[i][1], want[i][1]);
      moved += got[i] != whole[i];
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(count, moved);
    EXPECT_GT(moved, n / 20);
    EXPECT_GT(unreadable, n / 2);
  }
}

// The transforms take the fastest path the build and the processor have:
// in WebAssembly built with 128-bit vectors, always SIMD128.
TEST(Kernel, TheFastestPathAvailableIsTaken) {
#if defined(__wasm_simd128__)
  EXPECT_TRUE(tavo_kernel_available(TAVO_KERNEL_SIMD128));
  EXPECT_EQ(tavo_kernel_best(), TAVO_KERNEL_SIMD128);
#else
  EXPECT_FALSE(tavo_kernel_available(TAVO_KERNEL_SIMD128));
  EXPECT_TRUE(tavo_kernel_available(tavo_kernel_best()));
#endif
}

INSTANTIATE_TEST_SUITE_P(Agency, KernelRealGrids, ::testing::ValuesIn(fx::ONE_GRID_PER_AGENCY),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           std::string s = i.param;
                           return s.substr(0, s.find('.'));
                         });

// Crafted grids: one on its lattice with values of every sign and size,
// one whose east-west extent is not a whole number of cells (the last
// column's cell is cut short), one of a single cell, one in minutes.
struct Crafted {
  const char *what;
  fx::Grid grid;
};

std::vector<Crafted> crafted_grids() {
  std::vector<Crafted> v;
  auto wild = [](int irow, int icol) {
    fx::Node n;
    n.lat_shift = static_cast<float>(
        std::ldexp(1.0 + irow * 0.37 - icol * 0.11, (irow * 7 + icol) % 30 - 15));
    n.lon_shift = static_cast<float>(
        -std::ldexp(1.0 - irow * 0.13 + icol * 0.29, (icol * 5 + irow) % 24 - 12));
    return n;
  };
  fx::Grid a;
  a.subs.push_back(fx::make_sub("WILD", "NONE", 180000, 187200, 360000, 370800, 900, 1200, wild));
  v.push_back({"on_lattice", a});
  fx::Grid b;
  b.subs.push_back(fx::make_sub("OFF", "NONE", 180000, 187200, 360000, 370000, 900, 1200, wild));
  v.push_back({"off_lattice", b});
  fx::Grid c;
  c.subs.push_back(fx::make_sub("ONE", "NONE", 180000, 183600, 360000, 363600, 3600, 3600));
  v.push_back({"one_cell", c});
  fx::Grid d;
  d.gs_type = "MINUTES";
  d.subs.push_back(fx::make_sub("MIN", "NONE", -600, 600, -900, 900, 30, 45, wild));
  v.push_back({"minutes", d});
  // Its south edge on the equator, its east edge on the prime meridian
  // (longitude -0 as the record holds it), its values zeros of both signs:
  // a point at a signed zero there has fractions of -0, and shifts whose
  // signs of zero the path must keep as the scalar code does.
  fx::Grid z;
  z.subs.push_back(
      fx::make_sub("ZERO", "NONE", 0, 7200, 0, 7200, 3600, 3600, [](int irow, int icol) {
        fx::Node n;
        n.lat_shift = n.lon_shift = (irow == 0) == (icol == 0) ? -0.0f : 0.0f;
        return n;
      }));
  v.push_back({"zero_edges", z});
  return v;
}

TEST(Kernel, CraftedGridsGiveTheScalarBitsOnEdgesAndCells) {
  for (const Crafted &c : crafted_grids()) {
    SCOPED_TRACE(c.what);
    fx::Handle h(fx::load(fx::put(std::string(c.what) + ".gsb", fx::to_gsb(c.grid)), false, true));
    ASSERT_TRUE(h);
    const TAVO_SURE_INSIDE box = tavo_sure_inside(h.h);
    TAVO_KERNEL_GRID g;
    ASSERT_TRUE(tavo_kernel_grid(h.h, &box, &g));
    Points pts = dense_sample(box.rec, g, 11);
    // Many random points over the grid and the band around it.
    std::mt19937_64 rng(5);
    const TAVO_REC *r = box.rec;
    std::uniform_real_distribution<double> lon(r->lon_min - r->lon_inc, r->lon_max + r->lon_inc);
    std::uniform_real_distribution<double> lat(r->lat_min - r->lat_inc, r->lat_max + r->lat_inc);
    for (int i = 0; i < 20000; i++) pts.push_back({lon(rng), lat(rng)});
    expect_scalar_is_the_rule(h.h, g, pts, 1, 0.1);
    expect_paths_agree(g, pts, 1.0, 1);
    expect_soa_agrees(g, pts, 1.0);
  }
}

// Files of many grids: tiles side by side, one overlapping its neighbour,
// a parent with a child and a grandchild.  The kernel's shifts of each
// point in the grid that the search gives it, on every path, against
// tavo_shift_in_memory; and the transformations against the same file read
// on demand, which never takes the kernel.
TEST(Kernel, ManyGridsAndChildrenGiveTheScalarBits) {
  fx::Grid g;
  auto wild = [](int irow, int icol) {
    fx::Node n;
    n.lat_shift = static_cast<float>(0.37 * irow - 0.11 * icol + 0.5);
    n.lon_shift = static_cast<float>(-0.13 * irow + 0.29 * icol - 0.25);
    return n;
  };
  for (int i = 0; i < 12; i++) {  // 3 x 4 tiles of 1 degree, in seconds
    const double s = 180000 + 3600.0 * (i / 4), w = 360000 + 3600.0 * (i % 4);
    g.subs.push_back(
        fx::make_sub("T" + std::to_string(i), "NONE", s, s + 3600, w, w + 3600, 900, 720, wild));
  }
  g.subs.push_back(fx::make_sub("OVER", "NONE", 181800, 185400, 361800, 365400, 600, 600, wild));
  g.subs.push_back(fx::make_sub("CHILD", "T5", 183600, 185400, 363600, 365400, 300, 300, wild));
  g.subs.push_back(fx::make_sub("GRAND", "CHILD", 184200, 184800, 364200, 364800, 60, 60, wild));
  const std::string path = fx::put("many.gsb", fx::to_gsb(g));
  fx::Handle mem(fx::load(path, false, true)), file(fx::load(path, false, false));
  ASSERT_TRUE(mem && file);

  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> lon(-104.5, -99.5), lat(49.5, 53.5);
  Points pts;
  for (int i = 0; i < 60000; i++) pts.push_back({lon(rng), lat(rng)});
  for (int row = 0; row <= 48; row++)  // nodes and edges of the 15-minute tiles
    for (int col = 0; col <= 64; col++) pts.push_back({-100.0 - col * 0.0625, 50.0 + row * 0.0625});

  std::vector<const TAVO_REC *> rec(pts.size());
  std::vector<int> status(pts.size());
  std::vector<double> lo(pts.size()), la(pts.size());
  for (size_t i = 0; i < pts.size(); i++) {
    rec[i] = tavo_find_rec(mem.h, pts[i][0], pts[i][1], &status[i]);
    lo[i] = pts[i][0];
    la[i] = pts[i][1];
  }
  size_t taken = 0;
  for (TAVO_KERNEL_PATH path : all_paths()) {
    if (!tavo_kernel_available(path)) {
      std::printf("[  SKIPPED ] the %s path: this processor or build lacks it\n", path_name(path));
      continue;
    }
    SCOPED_TRACE(path_name(path));
    std::vector<double> dlon(pts.size()), dlat(pts.size());
    std::vector<unsigned char> done(pts.size());
    for (size_t first = 0; first < pts.size(); first += 7) {  // odd groups: pairs and lone ends
      const int n = static_cast<int>(std::min<size_t>(7, pts.size() - first));
      tavo_kernel_shifts(path, mem.h, n, &rec[first], &status[first], &lo[first], &la[first],
                         &dlon[first], &dlat[first], &done[first]);
    }
    size_t bad = 0, count = 0;
    for (size_t i = 0; i < pts.size(); i++) {
      double want_lon = 0, want_lat = 0;
      const bool want = tavo_kernel_takes(rec[i], status[i]) &&
                        tavo_shift_in_memory(mem.h, rec[i], lo[i], la[i], &want_lon, &want_lat);
      bad += (done[i] != 0) != want;
      if (done[i] && want) bad += !same(dlon[i], want_lon) || !same(dlat[i], want_lat);
      count += done[i];
    }
    EXPECT_EQ(bad, 0u);
    taken = count;

    // The forward of the same points, in degrees and in radians: the points
    // the shifts were taken for move by them, the others are handed back,
    // in order and untouched.
    for (double f : {1.0, 180.0 / 3.14159265358979323846}) {
      Points moved = pts;
      for (auto &p : moved) p = {p[0] / f, p[1] / f};
      const Points given = moved;
      std::vector<int> left(TAVO_KERNEL_CHUNK);
      bad = 0;
      for (size_t first = 0; first < pts.size(); first += 7) {
        const int n = static_cast<int>(std::min<size_t>(7, pts.size() - first));
        const int nleft = tavo_kernel_forward_recs(path, mem.h, f, n,
                                                   reinterpret_cast<TAVO_COORD *>(&moved[first]),
                                                   &rec[first], &status[first], left.data());
        int next = 0;  // the next entry of left
        for (int k = 0; k < n; k++) {
          const size_t i = first + static_cast<size_t>(k);
          const bool handed_back = next < nleft && left[static_cast<size_t>(next)] == k;
          next += handed_back;
          double want_lon = 0, want_lat = 0;
          const double lon = f != 1.0 ? given[i][0] * f : given[i][0];
          const double lat = f != 1.0 ? given[i][1] * f : given[i][1];
          const bool want = tavo_kernel_takes(rec[i], status[i]) &&
                            tavo_shift_in_memory(mem.h, rec[i], lon, lat, &want_lon, &want_lat);
          if (!want) {
            bad +=
                !handed_back || !same(moved[i][0], given[i][0]) || !same(moved[i][1], given[i][1]);
            continue;
          }
          const double x = f != 1.0 ? (lon + want_lon) / f : lon + want_lon;
          const double y = f != 1.0 ? (lat + want_lat) / f : lat + want_lat;
          bad += handed_back || !same(moved[i][0], x) || !same(moved[i][1], y);
        }
        bad += next != nleft;
      }
      EXPECT_EQ(bad, 0u) << "forward, factor " << f;
    }
  }
  EXPECT_GT(taken, pts.size() / 2);

  for (int direction : {1, 0}) {
    SCOPED_TRACE(direction ? "forward" : "inverse");
    expect_same_transform(mem.h, file.h, pts, 1.0, direction);
  }
  expect_arrays_forward_agrees(mem.h, pts, 1.0);
}

// A parent with a few children: the points of the parent that the map of
// its children clears go through the lone grid's kernel in the parent's
// lattice (every path against the scalar one, on every node and cell of
// the parent, in degrees and radians); the forward and inverse of the
// handle in memory, which take that path for them, give the bits and
// outcomes of the same file read on demand, which takes the search and
// shift of every point.
TEST(Kernel, AParentWithAFewChildrenGivesTheScalarBits) {
  fx::Grid g;  // seconds, longitudes positive west
  auto wild = [](int irow, int icol) {
    fx::Node n;
    n.lat_shift = static_cast<float>(0.37 * irow - 0.11 * icol + 0.5);
    n.lon_shift = static_cast<float>(-0.13 * irow + 0.29 * icol - 0.25);
    return n;
  };
  g.subs.push_back(fx::make_sub("P", "NONE", 180000, 194400, 360000, 381600, 900, 720, wild));
  g.subs.push_back(fx::make_sub("K1", "P", 183600, 187200, 363600, 367200, 300, 300, wild));
  g.subs.push_back(fx::make_sub("K2", "P", 183600, 187200, 367200, 370800, 300, 240, wild));
  g.subs.push_back(fx::make_sub("K3", "P", 190800, 194400, 374400, 381600, 180, 360, wild));
  g.subs.push_back(fx::make_sub("G", "K1", 184200, 184800, 364200, 364800, 60, 60, wild));
  const std::string path = fx::put("few_children_kernel.gsb", fx::to_gsb(g));
  fx::Handle mem(fx::load(path, false, true)), file(fx::load(path, false, false));
  ASSERT_TRUE(mem && file);
  TAVO_SURE_INSIDE box = tavo_sure_inside(mem.h);
  ASSERT_NE(box.nest, nullptr);
  ASSERT_NE(tavo_map_of(mem.h, box.nest), nullptr);
  box.rec = box.nest;
  TAVO_KERNEL_GRID k;
  ASSERT_TRUE(tavo_kernel_grid(mem.h, &box, &k));
  const Points pts = dense_sample(box.nest, k, 31);
  expect_paths_agree(k, pts, 1.0, 3);
  Points rad = pts;
  for (auto &p : rad) p = {p[0] * M_PI / 180, p[1] * M_PI / 180};
  expect_paths_agree(k, rad, 180 / M_PI, 7);
  for (int direction : {1, 0})
    for (double f : {1.0, 180 / M_PI}) {
      SCOPED_TRACE(std::string(direction ? "forward" : "inverse") + (f == 1.0 ? "" : ", radians"));
      EXPECT_GT(expect_same_transform(mem.h, file.h, pts, f, direction),
                static_cast<int>(pts.size()) / 2);
    }
}

// Tiles: top-level grids without children, under an index whose buckets'
// sure answers the tiles kernel takes.  rows x cols tiles of 1/7 by 1/3
// degree from 50 N, 100 W, westward, whose shared edges were rounded twice
// (a tile's north bound is its south bound plus a height of no whole
// number of seconds, its northern neighbour's south bound the row's own
// product); tile 9 ends off its lattice, and a grid over two of the tiles
// of row 3 leaves their buckets without a sure answer.
fx::Grid tiles_grid(int rows, int cols) {
  auto wild = [](int irow, int icol) {
    fx::Node n;
    n.lat_shift = static_cast<float>(0.37 * irow - 0.11 * icol + 0.5);
    n.lon_shift = static_cast<float>(-0.13 * irow + 0.29 * icol - 0.25);
    return n;
  };
  const double h = 3600.0 / 7, w = 3600.0 / 3;  // seconds
  fx::Grid g;
  for (int i = 0; i < rows * cols; i++) {
    const double s = 180000 + h * (i / cols), e = 360000 + w * (i % cols);
    const double lon_inc = i == 9 ? w / 4.5 : w / 9;
    g.subs.push_back(
        fx::make_sub("T" + std::to_string(i), "NONE", s, s + h, e, e + w, h / 9, lon_inc, wild));
  }
  g.subs.push_back(fx::make_sub("OVER", "NONE", 180000 + 3 * h, 180000 + 4 * h, 360000 + 4 * w,
                                360000 + 6 * w, h / 3, w / 3, wild));
  return g;
}

// On every path, in windows of every length, the points the tiles kernel
// takes against the search and tavo_shift_in_memory, the others untouched
// and listed in order, and each vector path against the scalar one; then
// the whole transformations against the same file read on demand, which
// takes no kernel.
void expect_tiles_are_the_search(const char *name, const fx::Grid &g) {
  const std::string path = fx::put(name, fx::to_gsb(g));
  fx::Handle mem(fx::load(path, false, true)), file(fx::load(path, false, false));
  ASSERT_TRUE(mem && file);
  const TAVO_CHAIN_INDEX *top = tavo_index_of(mem.h, nullptr);
  ASSERT_TRUE(top != nullptr && top->leaves);
  const TAVO_REC *r0 = mem.h->first_parent;  // the south-east tile
  double west = r0->lon_max, north = r0->lat_min;
  for (const TAVO_REC *r = r0; r != nullptr; r = r->next) {
    west = std::min(west, r->lon_min);
    north = std::max(north, r->lat_max);
  }

  // Random points over the tiles and the band around them; each tile's
  // nodes, and its bounds a few units in the last place either side; a NaN
  // and infinities.
  std::mt19937_64 rng(13);
  const double lon_band = (r0->lon_max - west) / 20, lat_band = (north - r0->lat_min) / 20;
  std::uniform_real_distribution<double> lon(west - lon_band, r0->lon_max + lon_band);
  std::uniform_real_distribution<double> lat(r0->lat_min - lat_band, north + lat_band);
  Points pts;
  for (int i = 0; i < 40000; i++) pts.push_back({lon(rng), lat(rng)});
  for (const TAVO_REC *r = mem.h->first_parent; r != nullptr; r = r->next) {
    for (int row = 0; row < r->nrows; row++)
      for (int col = 0; col < r->ncols; col++)
        pts.push_back({r->lon_max - col * r->lon_inc, r->lat_min + row * r->lat_inc});
    const double mid_lon = (r->lon_min + r->lon_max) / 2, mid_lat = (r->lat_min + r->lat_max) / 2;
    for (double b : {r->lon_min, r->lon_max})
      for (int ulps = -3; ulps <= 3; ulps++) {
        double v = b;
        for (int u = 0; u < std::abs(ulps); u++) v = std::nextafter(v, ulps < 0 ? -1e9 : 1e9);
        pts.push_back({v, mid_lat});
        pts.push_back({v, r->lat_min});
      }
    for (double b : {r->lat_min, r->lat_max})
      for (int ulps = -3; ulps <= 3; ulps++) {
        double v = b;
        for (int u = 0; u < std::abs(ulps); u++) v = std::nextafter(v, ulps < 0 ? -1e9 : 1e9);
        pts.push_back({mid_lon, v});
        pts.push_back({r->lon_max, v});
      }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const std::array<double, 2> &p :
       Points{{nan, 50.3}, {-101.0, nan}, {inf, 50.3}, {-101.0, -inf}, {-inf, inf}, {0.0, 0.0}})
    pts.push_back(p);

  const int windows[] = {1, 2, 7, 31, 33, 64, TAVO_KERNEL_CHUNK};
  for (double f : {1.0, 180.0 / 3.14159265358979323846}) {
    SCOPED_TRACE(f == 1.0 ? "degrees" : "radians");
    Points given = pts;
    for (auto &p : given) p = {p[0] / f, p[1] / f};
    Points want;
    std::vector<int> want_left;
    for (TAVO_KERNEL_PATH path : all_paths()) {
      if (!tavo_kernel_available(path)) {
        std::printf("[  SKIPPED ] the %s path: this processor or build lacks it\n",
                    path_name(path));
        continue;
      }
      SCOPED_TRACE(path_name(path));
      Points moved = given;
      std::vector<int> left, buf(TAVO_KERNEL_CHUNK);
      for (size_t first = 0, k = 0, n; first < pts.size(); first += n, k++) {
        n = std::min<size_t>(static_cast<size_t>(windows[k % 7]), pts.size() - first);
        const int nleft =
            tavo_kernel_forward_tiles(path, mem.h, top, f, static_cast<int>(n),
                                      reinterpret_cast<TAVO_COORD *>(&moved[first]), buf.data());
        for (int j = 0; j < nleft; j++) left.push_back(static_cast<int>(first) + buf[j]);
      }
      if (path == TAVO_KERNEL_SCALAR) {
        // The scalar path is the search and the interpolation of each point.
        size_t bad = 0, next = 0;
        for (size_t i = 0; i < pts.size(); i++) {
          const bool handed_back = next < left.size() && left[next] == static_cast<int>(i);
          next += handed_back;
          if (handed_back) {
            bad += !same(moved[i][0], given[i][0]) || !same(moved[i][1], given[i][1]);
            continue;
          }
          const double x = f != 1.0 ? given[i][0] * f : given[i][0];
          const double y = f != 1.0 ? given[i][1] * f : given[i][1];
          int status = 0;
          const TAVO_REC *r = tavo_find_rec(mem.h, x, y, &status);
          double dlon = 0, dlat = 0;
          if (r == nullptr || status != TAVO_STATUS_INSIDE ||
              !tavo_shift_in_memory(mem.h, r, x, y, &dlon, &dlat)) {
            bad++;
            continue;
          }
          const double wx = f != 1.0 ? (x + dlon) / f : x + dlon;
          const double wy = f != 1.0 ? (y + dlat) / f : y + dlat;
          bad += !same(moved[i][0], wx) || !same(moved[i][1], wy);
        }
        EXPECT_EQ(bad, 0u);
        EXPECT_EQ(next, left.size());
        EXPECT_GT(pts.size() - left.size(), pts.size() / 2);
        EXPECT_GT(left.size(), 1000u);
        want = moved;
        want_left = left;
        continue;
      }
      EXPECT_EQ(left, want_left);
      size_t bad = 0;
      for (size_t i = 0; i < pts.size(); i++)
        bad += !same(moved[i][0], want[i][0]) || !same(moved[i][1], want[i][1]);
      EXPECT_EQ(bad, 0u);
    }
    for (int direction : {1, 0}) {
      SCOPED_TRACE(direction ? "forward" : "inverse");
      expect_same_transform(mem.h, file.h, pts, f, direction);
    }
  }
}

// A few tiles, whose records and values stay in the caches, and more than
// 512, for which the kernel asks for them ahead.
TEST(Kernel, TilesGiveTheSearchAndTheScalarBits) {
  {
    SCOPED_TRACE("30 tiles");
    expect_tiles_are_the_search("tiles30.gsb", tiles_grid(5, 6));
  }
  {
    SCOPED_TRACE("600 tiles");
    expect_tiles_are_the_search("tiles600.gsb", tiles_grid(20, 30));
  }
}

// Points off the common path come back untouched and named, in order, on
// every path; those on it are moved.
TEST(Kernel, PointsOffTheCommonPathAreHandedBackUntouched) {
  fx::Handle h(fx::load(fx::put("simple.gsb", fx::to_gsb(fx::simple_grid())), false, true));
  ASSERT_TRUE(h);
  const TAVO_SURE_INSIDE box = tavo_sure_inside(h.h);
  TAVO_KERNEL_GRID g;
  ASSERT_TRUE(tavo_kernel_grid(h.h, &box, &g));
  const TAVO_REC *r = box.rec;  // lat 50..52, lon -103..-100 (east positive)
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double lon, lat;
    bool taken;
  };
  const Case cases[] = {
      {r->lon_max, r->lat_min, true},                // the south-east node
      {r->lon_max - 0.5, r->lat_min + 0.5, true},    // a cell's middle
      {r->lon_min, r->lat_min + 0.5, false},         // the west edge
      {r->lon_max - 0.5, r->lat_max, false},         // the north edge
      {r->lon_max + 0.25, r->lat_min + 0.5, false},  // the fade band east
      {r->lon_max - 0.5, r->lat_min - 0.25, false},  // the fade band south
      {r->lon_max - 0.5, nan, false},
      {0.0, 0.0, false},                           // far away
      {r->lon_min + 0.5, r->lat_max - 0.5, true},  // the north-west cell
  };
  Points pts;
  for (const Case &c : cases) pts.push_back({c.lon, c.lat});
  for (TAVO_KERNEL_PATH path : all_paths()) {
    if (!tavo_kernel_available(path)) {
      std::printf("[  SKIPPED ] the %s path: this processor or build lacks it\n", path_name(path));
      continue;
    }
    SCOPED_TRACE(path_name(path));
    std::vector<int> left;
    const Points got = forward(path, g, 1.0, pts, &left);
    std::vector<int> want_left;
    for (size_t i = 0; i < pts.size(); i++) {
      if (!cases[i].taken) {
        want_left.push_back(static_cast<int>(i));
        EXPECT_TRUE(same(got[i][0], pts[i][0]) && same(got[i][1], pts[i][1])) << "point " << i;
      } else {
        EXPECT_NE(got[i][1], pts[i][1]) << "point " << i << " not moved";
      }
    }
    EXPECT_EQ(left, want_left);
  }
}

// The inverse hands a point back at the pass where its estimate leaves the
// common path, or once it has had max_iterations corrections, with the
// state to go on from; a point with a zero shift ends at once with no
// correction.
TEST(Kernel, InverseHandsBackTheStateToGoOnFrom) {
  fx::Grid zero = fx::simple_grid();
  for (fx::Node &n : zero.subs[0].nodes) n = fx::Node();
  fx::Grid big = fx::simple_grid();
  for (fx::Node &n : big.subs[0].nodes)
    n = fx::Node{0.0f, -1800.0f, 0.0f, 0.0f};  // half a degree east
  fx::Handle hz(fx::load(fx::put("zero.gsb", fx::to_gsb(zero)), false, true));
  fx::Handle hb(fx::load(fx::put("big.gsb", fx::to_gsb(big)), false, true));
  ASSERT_TRUE(hz && hb);
  for (TAVO_KERNEL_PATH path : all_paths()) {
    if (!tavo_kernel_available(path)) {
      std::printf("[  SKIPPED ] the %s path: this processor or build lacks it\n", path_name(path));
      continue;
    }
    SCOPED_TRACE(path_name(path));
    {
      const TAVO_SURE_INSIDE box = tavo_sure_inside(hz.h);
      TAVO_KERNEL_GRID g;
      ASSERT_TRUE(tavo_kernel_grid(hz.h, &box, &g));
      const Points pts = {{box.rec->lon_max - 1.5, box.rec->lat_min + 0.5}};
      const InverseRun r = inverse(path, g, 1.0, 50, pts);
      EXPECT_EQ(r.ended[0], 1);
      EXPECT_EQ(r.iterations[0], 0);
      EXPECT_EQ(r.est[0], pts[0]);
    }
    const TAVO_SURE_INSIDE box = tavo_sure_inside(hb.h);
    TAVO_KERNEL_GRID g;
    ASSERT_TRUE(tavo_kernel_grid(hb.h, &box, &g));
    const TAVO_REC *r0 = box.rec;
    // The shift is exactly half a degree east: one correction solves a
    // point whose estimate stays inside, in numbers that round nowhere.
    const Points pts = {{r0->lon_max - 0.125, r0->lat_min + 0.5},
                        {r0->lon_max - 1.0, r0->lat_min + 0.5}};
    InverseRun r = inverse(path, g, 1.0, 50, pts);
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(r.ended[i], 1) << i;
      EXPECT_EQ(r.iterations[i], 1) << i;
      EXPECT_EQ(r.est[i][0], pts[i][0] - 0.5) << i;
      EXPECT_EQ(r.est[i][1], pts[i][1]) << i;
    }
    // With no correction allowed, the given point is handed back as it is.
    r = inverse(path, g, 1.0, 0, pts);
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(r.ended[i], 0) << i;
      EXPECT_EQ(r.iterations[i], 0) << i;
      EXPECT_EQ(r.est[i], pts[i]) << i;
    }
    // With one correction allowed, the state after it is handed back.
    r = inverse(path, g, 1.0, 1, pts);
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(r.ended[i], 0) << i;
      EXPECT_EQ(r.iterations[i], 1) << i;
      EXPECT_EQ(r.est[i][0], pts[i][0] - 0.5) << i;
    }
    // A point whose estimate leaves the box is handed back where it left,
    // after the correction that took it out.
    const Points out = {{r0->lon_min + 0.25, r0->lat_min + 0.5}};
    r = inverse(path, g, 1.0, 50, out);
    EXPECT_EQ(r.ended[0], 0);
    EXPECT_EQ(r.iterations[0], 1);
    EXPECT_EQ(r.est[0][0], out[0][0] - 0.5);
  }
}

// A file of many grids of one cell (2 x 2 nodes), whose values and lattice
// the search and the kernel read from one line each: 12 parents of one
// degree, each tiled by cols x rows children (their shared edges 1/15 of a
// degree apart, rounded twice), every child before the parents and all of
// them shuffled; under one child nine grandchildren of one cell, one child
// of 3 x 3 nodes, and one whose node count does not match its lattice
// (which governs no point).  Values at random, so that a point placed in
// another grid shows.
fx::Grid cells_file(int cols, int rows, std::mt19937_64 &rng) {
  std::uniform_real_distribution<double> value(-0.002, 0.002);  // degrees
  auto random_node = [&](int, int) {
    fx::Node n;
    n.lat_shift = static_cast<float>(value(rng));
    n.lon_shift = static_cast<float>(value(rng));
    return n;
  };
  fx::Grid g;
  g.gs_type = "DEGREES";
  std::vector<fx::SubFile> children, parents;
  for (int p = 0; p < 12; p++) {
    const double s = 45.0 + p / 4, w = 5.0 + p % 4;  // longitudes positive west in the file
    const std::string parent = "P" + std::to_string(p);
    parents.push_back(fx::make_sub(parent, "NONE", s, s + 1, -(w + 1), -w, 1, 1, random_node));
    for (int c = 0; c < cols * rows; c++) {
      const double cs = s + (c / cols) * (1.0 / rows), cw = w + (c % cols) * (1.0 / cols);
      const double h = 1.0 / rows, wd = 1.0 / cols;
      const bool finer = p == 2 && c == 3;
      fx::SubFile child =
          fx::make_sub("C" + std::to_string(p) + "_" + std::to_string(c), parent, cs, cs + h,
                       -(cw + wd), -cw, finer ? h / 2 : h, finer ? wd / 2 : wd, random_node);
      if (p == 1 && c == 5) child.nodes.push_back(random_node(2, 0));  // 5 nodes, 2 x 2 lattice
      children.push_back(child);
      if (p == 0 && c == 7)
        for (int k = 0; k < 9; k++) {
          const double gs = cs + (k / 3) * (h / 3), gw = cw + (k % 3) * (wd / 3);
          children.push_back(fx::make_sub("G" + std::to_string(k), child.name, gs, gs + h / 3,
                                          -(gw + wd / 3), -gw, h / 3, wd / 3, random_node));
        }
    }
  }
  std::shuffle(children.begin(), children.end(), rng);
  g.subs = children;
  g.subs.insert(g.subs.end(), parents.begin(), parents.end());
  return g;
}

// Points at random over the parents, and about each edge of each grid (a
// few units in the last place either side, and either side of a millionth
// of the grid's size, where the index's buckets end their inner parts).
Points cells_points(const TAVO_HDR *h, std::mt19937_64 &rng) {
  std::uniform_real_distribution<double> lon(4.9, 9.1), lat(44.9, 48.1);
  Points pts;
  for (int i = 0; i < 20000; i++) pts.push_back({lon(rng), lat(rng)});
  auto around = [](double v, double size) {
    std::vector<double> out;
    for (double d : {0.0, 0.999, 1.0, 1.001, 2.0})
      for (double sign : {-1.0, 1.0}) out.push_back(v + sign * d * size / 1048576.0);
    for (int ulps = 1; ulps <= 3; ulps += 2) {
      out.push_back(std::nextafter(v, v + ulps));
      double up = v, down = v;
      for (int u = 0; u < ulps; u++) {
        up = std::nextafter(up, 1e9);
        down = std::nextafter(down, -1e9);
      }
      out.push_back(up);
      out.push_back(down);
    }
    return out;
  };
  for (int i = 0; i < h->num_recs; i++) {
    const TAVO_REC *r = &h->recs[i];
    const double w = r->lon_max - r->lon_min, ht = r->lat_max - r->lat_min;
    std::vector<double> xs = around(r->lon_min, w), ys = around(r->lat_min, ht);
    const std::vector<double> xe = around(r->lon_max, w), ye = around(r->lat_max, ht);
    xs.insert(xs.end(), xe.begin(), xe.end());
    ys.insert(ys.end(), ye.begin(), ye.end());
    xs.push_back(r->lon_min + w / 2);
    ys.push_back(r->lat_min + ht / 2);
    for (size_t a = 0; a < xs.size(); a++) {  // each edge's offsets against the other axis'
      pts.push_back({xs[a], ys[(a * 7) % ys.size()]});
      pts.push_back({xs[(a * 5) % xs.size()], ys[a % ys.size()]});
    }
  }
  std::shuffle(pts.begin(), pts.end(), rng);
  return pts;
}

// The search of a group, with the lines it names, against the walk of the
// same file with no index (same grid, same status), each line that of the
// grid found; and the forward and the inverse, from lines where the search
// names them, against the walk's scalar interpolation, the same file read
// on demand, written as text and as GeoTIFF, and clipped.
TEST(Kernel, GridsOfOneCellGiveTheScalarBitsFromTheirLines) {
  for (auto [cols, rows] : {std::pair<int, int>{4, 15}, std::pair<int, int>{2, 4}}) {
    SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows) + " children a parent");
    std::mt19937_64 rng(cols * 100 + rows);
    const fx::Grid g = cells_file(cols, rows, rng);
    const std::string path = fx::put("cells.gsb", fx::to_gsb(g));
    fx::Handle mem(fx::load(path, false, true)), walk(fx::load(path, false, true)),
        file(fx::load(path, false, false));
    ASSERT_TRUE(mem && walk && file);
    tavo_index_free(walk.h);
    const Points pts = cells_points(mem.h, rng);

    const TAVO_SURE_INSIDE box = tavo_sure_inside(mem.h);
    size_t lines = 0, bad = 0;
    for (size_t first = 0; first < pts.size(); first += TAVO_FIND_GROUP - 1) {
      const int m = static_cast<int>(std::min<size_t>(TAVO_FIND_GROUP - 1, pts.size() - first));
      double lon[TAVO_FIND_GROUP], lat[TAVO_FIND_GROUP];
      const TAVO_REC *rec[TAVO_FIND_GROUP];
      int status[TAVO_FIND_GROUP];
      const TAVO_CELL_LINE *line[TAVO_FIND_GROUP];
      for (int k = 0; k < m; k++) {
        lon[k] = pts[first + k][0];
        lat[k] = pts[first + k][1];
      }
      tavo_find_group(&box, mem.h, m, lon, lat, rec, status, line);
      for (int k = 0; k < m; k++) {
        int want_status = -1;
        const TAVO_REC *want = tavo_find_rec_once(walk.h, lon[k], lat[k], &want_status);
        const bool same_grid =
            (rec[k] ? rec[k] - mem.h->recs : -1) == (want ? want - walk.h->recs : -1);
        bad += !same_grid || status[k] != want_status;
        if (line[k] == nullptr) continue;
        lines++;
        bad += status[k] != TAVO_STATUS_INSIDE || line[k] != tavo_line_of(mem.h, rec[k]);
      }
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(lines, 15000u);  // most of the 20 000 random points

    const std::string text = fx::put("cells.gsa", fx::to_gsa(g));
    fx::Handle asc(fx::load(text, false, true));
    ASSERT_TRUE(asc);
#ifdef TAVO_WITH_GEOTIFF
    // GeoTIFF holds no grid whose count does not match its lattice.
    fx::Grid whole = g;
    whole.subs.erase(std::find_if(whole.subs.begin(), whole.subs.end(),
                                  [](const fx::SubFile &sf) { return sf.name == "C1_5"; }));
    const std::string tif = fx::temp_path("cells.tif");
    fx::Handle kept(fx::load(fx::put("whole.gsb", fx::to_gsb(whole)), true, true));
    ASSERT_TRUE(kept);
    ASSERT_EQ(tavo_write_file(kept.h, tif.c_str(), TAVO_ENDIAN_INPUT_FILE), 0);
    fx::Handle geo(fx::load(tif, false, true)), kept_walk(fx::load(tif, false, true));
    ASSERT_TRUE(geo && kept_walk);
    tavo_index_free(kept_walk.h);
#endif
    TAVO_EXTENT cut = {5.3, 45.5, 8.6, 47.25};
    fx::Handle clipped(fx::load(path, false, true, &cut)),
        clipped_file(fx::load(path, false, false, &cut));
    ASSERT_TRUE(clipped && clipped_file);
    {
      // In radians the forward only: the inverse iterates the same shifts.
      SCOPED_TRACE("forward, radians");
      expect_same_transform(mem.h, walk.h, pts, 180 / M_PI, 1);
    }
    for (int direction : {1, 0}) {
      SCOPED_TRACE(direction ? "forward" : "inverse");
      EXPECT_GT(expect_same_transform(mem.h, walk.h, pts, 1.0, direction),
                static_cast<int>(pts.size()) / 2);
      expect_same_transform(mem.h, file.h, pts, 1.0, direction);
      expect_same_transform(mem.h, asc.h, pts, 1.0, direction);
#ifdef TAVO_WITH_GEOTIFF
      expect_same_transform(kept.h, geo.h, pts, 1.0, direction);
      expect_same_transform(geo.h, kept_walk.h, pts, 1.0, direction);
#endif
      expect_same_transform(clipped.h, clipped_file.h, pts, 1.0, direction);
    }
  }
}

}  // namespace
