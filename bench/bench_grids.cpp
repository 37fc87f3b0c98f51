// bench_grids.cpp -- test points and synthetic grid files for the benchmark.

#include "bench.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

namespace bench {

// Finds installed grid files, draws test points from loaded grids and builds small binary grid
// files. An image grows in one string by appending alone: the overview, then for each sub-file its
// header followed by its nodes of four floats, then the end record, and only then the save.
// Nothing goes back to patch a count, so the counts given to the headers must match what is
// appended after them. Failures come back as an empty string, an empty vector or false, which
// callers have to test.
std::string grid_path(const std::string &name) {
  std::vector<std::string> dirs;
  if (const char *d = std::getenv("TAVO_GRID_DIR")) dirs.push_back(d);
  dirs.push_back("/usr/share/proj");
  for (const std::string &d : dirs) {
    std::string p = d + "/" + name;
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  }
  return std::string();
}

std::vector<Point> random_points(const TAVO_HDR *hdr, int n, uint64_t seed) {
  std::vector<const TAVO_REC *> tops;
  for (const TAVO_REC *r = hdr->first_parent; r != nullptr; r = r->next) tops.push_back(r);
  std::vector<Point> pts;
  // Must come before pick is built: with no grids, tops.size() - 1 would wrap round to the largest
  // size_t.
  if (tops.empty()) return pts;
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<size_t> pick(0, tops.size() - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  pts.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    const TAVO_REC *r = tops[pick(gen)];
    // Strictly inside: a point on an edge takes another path, which the
    // interior figures should not mix in.
    double u = 0.001 + 0.998 * unit(gen), v = 0.001 + 0.998 * unit(gen);
    pts.push_back(
        {r->lon_min + u * (r->lon_max - r->lon_min), r->lat_min + v * (r->lat_max - r->lat_min)});
  }
  return pts;
}

namespace {

// A grid in degrees between two made-up datums, longitudes positive east.
fx::Grid degree_grid() {
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.system_f = "BENCH_F";
  g.system_t = "BENCH_T";
  return g;
}

// A sub-file over lat [s, n], lon [w, e] (degrees, east positive: the file
// counts longitudes positive west); node k in file order gets value(k).
fx::SubFile sub_file(const std::string &name, const std::string &parent, double s, double n,
                     double w, double e, double lat_inc, double lon_inc,
                     const std::function<fx::Node(int k)> &value) {
  const int ncols = static_cast<int>(std::lround((e - w) / lon_inc)) + 1;
  return fx::make_sub(name, parent, s, n, -e, -w, lat_inc, lon_inc,
                      [&](int irow, int icol) { return value(irow * ncols + icol); });
}

// Small, distinct shifts in degrees, repeating every period nodes.
std::function<fx::Node(int)> shifts(int period) {
  return [period](int k) {
    fx::Node v;
    v.lat_shift = static_cast<float>(1e-5 * (k % period + 1));
    v.lon_shift = static_cast<float>(-2e-5 * (k % period + 1));
    v.lat_acc = v.lon_acc = 0.01f;
    return v;
  };
}

// Writes the grid as a binary file in the host's byte order at path;
// returns the path, or "" when it cannot.
std::string save(const fx::Grid &g, const std::string &path) {
  const std::string bytes = fx::to_gsb(g, tavo_is_big_endian() != 0);
  FILE *fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) return std::string();
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  return std::fclose(fp) == 0 && ok ? path : std::string();
}

}  // namespace

std::string write_synthetic(const std::string &dir, int ngrids, bool merged) {
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(ngrids))));
  fx::Grid g = degree_grid();
  if (merged) {
    // One grid over the tiles' square, its nodes as far apart as theirs.
    const double edge = side * TILE_DEGREES;
    g.subs.push_back(sub_file("G0000000", "NONE", 0.0, edge, 0.0, edge, TILE_SPACING, TILE_SPACING,
                              shifts(TILE_NODES * TILE_NODES)));
  }
  for (int k = 0; k < (merged ? 0 : ngrids); k++) {
    // Grid k covers row k / side and column k % side of the square: 10 x 10
    // nodes, its edges shared with its neighbours'.
    const double s = (k / side) * TILE_DEGREES, w = (k % side) * TILE_DEGREES;
    char name[16];
    std::snprintf(name, sizeof name, "G%07d", k);
    g.subs.push_back(sub_file(name, "NONE", s, s + TILE_DEGREES, w, w + TILE_DEGREES, TILE_SPACING,
                              TILE_SPACING, shifts(TILE_NODES * TILE_NODES)));
  }
  return save(g, dir + "/synthetic_" + std::to_string(ngrids) + (merged ? "_merged" : "") + ".gsb");
}

std::string write_forest(const std::string &dir, int cols, int rows, bool children_first) {
  const int parents = cols * rows;
  fx::Grid g = degree_grid();
  auto name = [](char kind, int k) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%07d", kind, k);
    return std::string(buf);
  };
  // One sub-file of 2 x 2 nodes (a single cell).
  auto cell = [&](const std::string &n, const std::string &parent, double s, double north, double w,
                  double e) {
    g.subs.push_back(sub_file(n, parent, s, north, w, e, north - s, e - w, shifts(4)));
  };
  auto parent = [&](int p) {
    cell(name('P', p), "NONE", p / cols, p / cols + 1, p % cols, p % cols + 1);
  };
  auto children = [&](int p) {
    const double lat_step = 1.0 / rows, lon_step = 1.0 / cols;
    for (int c = 0; c < parents; c++) {
      double s = p / cols + (c / cols) * lat_step, w = p % cols + (c % cols) * lon_step;
      cell(name('C', p * parents + c), name('P', p), s, s + lat_step, w, w + lon_step);
    }
  };
  if (children_first) {
    for (int p = 0; p < parents; p++) children(p);
    for (int p = 0; p < parents; p++) parent(p);
  } else {
    for (int p = 0; p < parents; p++) parent(p), children(p);
  }
  return save(g, dir + "/forest_" + std::to_string(parents) +
                     (children_first ? "_children_first" : "_parents_first") + ".gsb");
}

std::string write_forest_merged(const std::string &dir, int cols, int rows) {
  fx::Grid g = degree_grid();
  g.subs.push_back(
      sub_file("M0000000", "NONE", 0.0, rows, 0.0, cols, 1.0 / rows, 1.0 / cols, shifts(4)));
  return save(g, dir + "/forest_" + std::to_string(cols * rows) + "_merged.gsb");
}

std::string write_deep(const std::string &dir, bool parent_only) {
  fx::Grid g;  // seconds, as the agency grids
  struct Sub {
    std::string name, parent;
    double west, south, east, north, inc;  // degrees, east positive
  };
  std::vector<Sub> subs = {{"PARENT", "NONE", -140.0, 40.0, -50.0, 84.0, 0.5}};
  for (int i = 0; i < 6 && !parent_only; i++) {
    for (int j = 0; j < 4; j++) {
      const double w = -138.0 + 15 * i, s = 42.0 + 10 * j;
      const std::string child = "C" + std::to_string(i) + std::to_string(j);
      subs.push_back({child, "PARENT", w, s, w + 8, s + 5, 0.1});
      subs.push_back({child + "G0", child, w + 1, s + 1, w + 2.5, s + 2, 0.025});
      subs.push_back({child + "G1", child, w + 5, s + 3, w + 6.5, s + 4, 0.025});
    }
  }
  const double rad = 3.14159265358979323846 / 180.0;
  for (const Sub &b : subs) {
    g.subs.push_back(fx::make_sub(
        b.name, b.parent, b.south * 3600, b.north * 3600, -b.east * 3600, -b.west * 3600,
        b.inc * 3600, b.inc * 3600, [&b, rad](int irow, int icol) {
          const double lat = (b.south + irow * b.inc) * rad;
          const double lon = (b.east - icol * b.inc) * rad;
          fx::Node v;
          v.lat_shift = static_cast<float>(0.3 + 0.8 * std::sin(3 * lon) * std::cos(2 * lat));
          v.lon_shift = static_cast<float>(2.5 + 1.2 * std::cos(2 * lon + lat));
          v.lat_acc = v.lon_acc = 0.01f;
          return v;
        }));
  }
  return save(g, dir + (parent_only ? "/deep_parent.gsb" : "/deep.gsb"));
}

const std::string &scratch_dir() {
  static struct Dir {
    std::string path;
    Dir() {
      const char *base = std::getenv("TMPDIR");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavo-bench-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      // mkdtemp() overwrites the X's in place, so it needs a writable, terminated copy.
      buf.push_back('\0');
      if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~Dir() {
      // With an error code remove_all() reports failure without throwing a filesystem error out of
      // the destructor.
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  } dir;
  return dir.path;
}

}  // namespace bench
