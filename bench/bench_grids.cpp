// bench_grids.cpp -- test points and synthetic grid files for the benchmark.

#include "bench.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace bench {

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

void FileImage::text(const char *s) {
  char b[8];
  std::memset(b, ' ', 8);
  std::memcpy(b, s, std::min<size_t>(8, std::strlen(s)));
  bytes.append(b, 8);
}
void FileImage::i32(int32_t v) {
  bytes.append(reinterpret_cast<const char *>(&v), 4);
  bytes.append(4, '\0');
}
void FileImage::f64(double v) { bytes.append(reinterpret_cast<const char *>(&v), 8); }
void FileImage::f32(float v) { bytes.append(reinterpret_cast<const char *>(&v), 4); }

void FileImage::overview(int num_file) {
  text("NUM_OREC"), i32(11);
  text("NUM_SREC"), i32(11);
  text("NUM_FILE"), i32(num_file);
  text("GS_TYPE "), text("DEGREES ");
  text("VERSION "), text("NTv2.0  ");
  text("SYSTEM_F"), text("BENCH_F ");
  text("SYSTEM_T"), text("BENCH_T ");
  text("MAJOR_F "), f64(6378137.0);
  text("MINOR_F "), f64(6356752.314);
  text("MAJOR_T "), f64(6378137.0);
  text("MINOR_T "), f64(6356752.314);
}

void FileImage::sub_header(const char *name, const char *parent, double s, double n, double w,
                           double e, double lat_inc, double lon_inc, int count) {
  text("SUB_NAME"), text(name);
  text("PARENT  "), text(parent);
  text("CREATED "), text("20240101");
  text("UPDATED "), text("20240101");
  text("S_LAT   "), f64(s);
  text("N_LAT   "), f64(n);
  text("E_LONG  "), f64(-e);
  text("W_LONG  "), f64(-w);
  text("LAT_INC "), f64(lat_inc);
  text("LONG_INC"), f64(lon_inc);
  text("GS_COUNT"), i32(count);
}

void FileImage::end() {
  text("END     ");
  bytes.append(8, '\0');
}

bool FileImage::save(const std::string &path) const {
  FILE *fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  return std::fclose(fp) == 0 && ok;
}

std::string write_synthetic(const std::string &dir, int ngrids, bool merged) {
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(ngrids))));
  const int nodes = 5;  // per side: 4 x 4 cells of a quarter degree
  FileImage o;
  o.overview(merged ? 1 : ngrids);
  if (merged) {
    // One grid over lat [0, side], lon [0, side] (east), a quarter degree
    // apart as the tiles are.
    const int n = 4 * side + 1;
    o.sub_header("G0000000", "NONE", 0.0, side, 0.0, side, 0.25, 0.25, n * n);
    for (int k = 0; k < n * n; k++) {
      o.f32(static_cast<float>(1e-5 * (k % 25 + 1)));
      o.f32(static_cast<float>(-2e-5 * (k % 25 + 1)));
      o.f32(0.01f);
      o.f32(0.01f);
    }
  }
  for (int g = 0; g < (merged ? 0 : ngrids); g++) {
    // Grid g covers lat [row, row + 1], lon [col, col + 1] (east).
    const double s = g / side, w = g % side;
    char name[16];
    std::snprintf(name, sizeof name, "G%07d", g);
    o.sub_header(name, "NONE", s, s + 1, w, w + 1, 0.25, 0.25, nodes * nodes);
    for (int k = 0; k < nodes * nodes; k++) {
      // Small, distinct shifts in degrees.
      o.f32(static_cast<float>(1e-5 * (k + 1)));
      o.f32(static_cast<float>(-2e-5 * (k + 1)));
      o.f32(0.01f);
      o.f32(0.01f);
    }
  }
  o.end();
  std::string path =
      dir + "/synthetic_" + std::to_string(ngrids) + (merged ? "_merged" : "") + ".gsb";
  return o.save(path) ? path : std::string();
}

namespace {

// One sub-file of 2 x 2 nodes (a single cell) over lat [s, n], lon [w, e]
// (degrees, east positive).
void sub_file(FileImage &o, const std::string &name, const std::string &parent, double s, double n,
              double w, double e) {
  o.sub_header(name.c_str(), parent.c_str(), s, n, w, e, n - s, e - w, 4);
  for (int k = 0; k < 4; k++) {
    o.f32(1e-5f * static_cast<float>(k + 1));
    o.f32(-2e-5f * static_cast<float>(k + 1));
    o.f32(0.01f);
    o.f32(0.01f);
  }
}

}  // namespace

std::string write_forest(const std::string &dir, int cols, int rows, bool children_first) {
  const int parents = cols * rows;
  FileImage o;
  o.overview(parents * (parents + 1));
  auto name = [](char kind, int k) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%07d", kind, k);
    return std::string(buf);
  };
  auto parent = [&](int p) {
    sub_file(o, name('P', p), "NONE", p / cols, p / cols + 1, p % cols, p % cols + 1);
  };
  auto children = [&](int p) {
    const double lat_step = 1.0 / rows, lon_step = 1.0 / cols;
    for (int c = 0; c < parents; c++) {
      double s = p / cols + (c / cols) * lat_step, w = p % cols + (c % cols) * lon_step;
      sub_file(o, name('C', p * parents + c), name('P', p), s, s + lat_step, w, w + lon_step);
    }
  };
  if (children_first) {
    for (int p = 0; p < parents; p++) children(p);
    for (int p = 0; p < parents; p++) parent(p);
  } else {
    for (int p = 0; p < parents; p++) parent(p), children(p);
  }
  o.end();
  std::string path = dir + "/forest_" + std::to_string(parents) +
                     (children_first ? "_children_first" : "_parents_first") + ".gsb";
  return o.save(path) ? path : std::string();
}

std::string write_forest_merged(const std::string &dir, int cols, int rows) {
  const int ncols = cols * cols + 1, nrows = rows * rows + 1;
  FileImage o;
  o.overview(1);
  o.sub_header("M0000000", "NONE", 0.0, rows, 0.0, cols, 1.0 / rows, 1.0 / cols, ncols * nrows);
  for (int k = 0; k < ncols * nrows; k++) {
    o.f32(1e-5f * static_cast<float>(k % 4 + 1));
    o.f32(-2e-5f * static_cast<float>(k % 4 + 1));
    o.f32(0.01f);
    o.f32(0.01f);
  }
  o.end();
  std::string path = dir + "/forest_" + std::to_string(cols * rows) + "_merged.gsb";
  return o.save(path) ? path : std::string();
}

const std::string &scratch_dir() {
  static struct Dir {
    std::string path;
    Dir() {
      const char *base = std::getenv("TMPDIR");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavo-bench-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~Dir() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  } dir;
  return dir.path;
}

}  // namespace bench
