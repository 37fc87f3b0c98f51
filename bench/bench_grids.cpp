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

namespace {

// The binary layout, little-endian, with integer pads.
struct Out {
  std::string bytes;
  void text(const char *s) {
    char b[8];
    std::memset(b, ' ', 8);
    std::memcpy(b, s, std::min<size_t>(8, std::strlen(s)));
    bytes.append(b, 8);
  }
  void i32(int32_t v) {
    bytes.append(reinterpret_cast<const char *>(&v), 4);
    bytes.append(4, '\0');
  }
  void f64(double v) { bytes.append(reinterpret_cast<const char *>(&v), 8); }
  void f32(float v) { bytes.append(reinterpret_cast<const char *>(&v), 4); }
};

}  // namespace

std::string write_synthetic(const std::string &dir, int ngrids, bool merged) {
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(ngrids))));
  const int nodes = 5;  // per side: 4 x 4 cells of a quarter degree
  Out o;
  o.text("NUM_OREC"), o.i32(11);
  o.text("NUM_SREC"), o.i32(11);
  o.text("NUM_FILE"), o.i32(merged ? 1 : ngrids);
  o.text("GS_TYPE "), o.text("DEGREES ");
  o.text("VERSION "), o.text("NTv2.0  ");
  o.text("SYSTEM_F"), o.text("BENCH_F ");
  o.text("SYSTEM_T"), o.text("BENCH_T ");
  o.text("MAJOR_F "), o.f64(6378137.0);
  o.text("MINOR_F "), o.f64(6356752.314);
  o.text("MAJOR_T "), o.f64(6378137.0);
  o.text("MINOR_T "), o.f64(6356752.314);
  if (merged) {
    // One grid over lat [0, side], lon [0, side] (east), a quarter degree
    // apart as the tiles are.
    const int n = 4 * side + 1;
    o.text("SUB_NAME"), o.text("G0000000");
    o.text("PARENT  "), o.text("NONE    ");
    o.text("CREATED "), o.text("20240101");
    o.text("UPDATED "), o.text("20240101");
    o.text("S_LAT   "), o.f64(0.0);
    o.text("N_LAT   "), o.f64(side);
    o.text("E_LONG  "), o.f64(-side);
    o.text("W_LONG  "), o.f64(0.0);
    o.text("LAT_INC "), o.f64(0.25);
    o.text("LONG_INC"), o.f64(0.25);
    o.text("GS_COUNT"), o.i32(n * n);
    for (int k = 0; k < n * n; k++) {
      o.f32(static_cast<float>(1e-5 * (k % 25 + 1)));
      o.f32(static_cast<float>(-2e-5 * (k % 25 + 1)));
      o.f32(0.01f);
      o.f32(0.01f);
    }
  }
  for (int g = 0; g < (merged ? 0 : ngrids); g++) {
    // Grid g covers lat [row, row + 1], lon [col, col + 1] (east), so the
    // file holds E_LONG = -col - 1 and W_LONG = -col (west positive).
    const double s = g / side, w = g % side;
    char name[16];
    std::snprintf(name, sizeof name, "G%07d", g);
    o.text("SUB_NAME"), o.text(name);
    o.text("PARENT  "), o.text("NONE    ");
    o.text("CREATED "), o.text("20240101");
    o.text("UPDATED "), o.text("20240101");
    o.text("S_LAT   "), o.f64(s);
    o.text("N_LAT   "), o.f64(s + 1);
    o.text("E_LONG  "), o.f64(-(w + 1));
    o.text("W_LONG  "), o.f64(-w);
    o.text("LAT_INC "), o.f64(0.25);
    o.text("LONG_INC"), o.f64(0.25);
    o.text("GS_COUNT"), o.i32(nodes * nodes);
    for (int k = 0; k < nodes * nodes; k++) {
      // Small, distinct shifts in degrees.
      o.f32(static_cast<float>(1e-5 * (k + 1)));
      o.f32(static_cast<float>(-2e-5 * (k + 1)));
      o.f32(0.01f);
      o.f32(0.01f);
    }
  }
  o.text("END     ");
  o.bytes.append(8, '\0');
  std::string path =
      dir + "/synthetic_" + std::to_string(ngrids) + (merged ? "_merged" : "") + ".gsb";
  FILE *fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) return std::string();
  bool ok = std::fwrite(o.bytes.data(), 1, o.bytes.size(), fp) == o.bytes.size();
  ok = std::fclose(fp) == 0 && ok;
  return ok ? path : std::string();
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
