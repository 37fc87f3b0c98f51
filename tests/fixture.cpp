// fixture.cpp -- the test fixture builder (see fixture.h).

#include "fixture.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fx {

namespace {

// Appends numbers in the chosen byte order.
struct Writer {
  std::string out;
  bool big;
  bool pads;

  void raw8(const std::string &s, char fill) {
    std::string t = s.substr(0, 8);
    t.resize(8, fill);
    out += t;
  }
  void text(const std::string &s) { raw8(s, ' '); }
  void bytes(const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    // The host is little-endian; reverse for a big-endian image.
    if (big) {
      for (size_t i = n; i-- > 0;) out += static_cast<char>(b[i]);
    } else {
      out.append(reinterpret_cast<const char *>(b), n);
    }
  }
  void i32(long long v) {
    uint32_t u = static_cast<uint32_t>(v);
    bytes(&u, 4);
    if (pads) out.append(4, '\0');
  }
  void f64(double v) { bytes(&v, 8); }
  void f32(float v) { bytes(&v, 4); }
};

int lattice_count(double lo, double hi, double inc) {
  return static_cast<int>(std::lround((hi - lo) / inc)) + 1;
}

std::string &temp_dir() {
  static struct Dir {
    std::string path;
    Dir() {
      const char *base = getenv("TMPDIR");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavo-test-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~Dir() {
      std::error_code ec;
      if (!path.empty() && getenv("TAVO_KEEP_TEMP") == nullptr)
        std::filesystem::remove_all(path, ec);
    }
  } dir;
  return dir.path;
}

}  // namespace

int SubFile::nrows() const { return lattice_count(s_lat, n_lat, lat_inc); }
int SubFile::ncols() const { return lattice_count(e_lon, w_lon, lon_inc); }

Node default_node(int irow, int icol) {
  Node n;
  n.lat_shift = static_cast<float>(irow + icol / 100.0 + 0.25);
  n.lon_shift = static_cast<float>(-(irow / 100.0 + icol) - 0.5);
  n.lat_acc = static_cast<float>(0.01 * (irow + 1));
  n.lon_acc = static_cast<float>(0.02 * (icol + 1));
  return n;
}

SubFile make_sub(const std::string &name, const std::string &parent, double s_lat, double n_lat,
                 double e_lon, double w_lon, double lat_inc, double lon_inc,
                 std::function<Node(int, int)> value) {
  SubFile s;
  s.name = name;
  s.parent = parent;
  s.s_lat = s_lat;
  s.n_lat = n_lat;
  s.e_lon = e_lon;
  s.w_lon = w_lon;
  s.lat_inc = lat_inc;
  s.lon_inc = lon_inc;
  const int rows = s.nrows(), cols = s.ncols();
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) s.nodes.push_back(value ? value(r, c) : default_node(r, c));
  return s;
}

Grid simple_grid() {
  Grid g;
  g.gs_type = "SECONDS";
  g.subs.push_back(make_sub("GRID1", "NONE", 180000, 187200, 360000, 370800, 3600, 3600));
  return g;
}

Grid parent_child_grid() {
  Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(make_sub("PARENT", "NONE", 40, 44, 76, 80, 1, 1));
  g.subs.push_back(make_sub("CHILD", "PARENT", 41, 43, 77, 79, 0.5, 0.5));
  return g;
}

std::string to_gsb(const Grid &g, bool big_endian, bool pads) {
  Writer w{std::string(), big_endian, pads};
  const long long num_file =
      g.num_file != UNSET ? g.num_file : static_cast<long long>(g.subs.size());
  w.text(g.kw[0]);
  w.i32(g.num_orec);
  w.text(g.kw[1]);
  w.i32(g.num_srec);
  w.text(g.kw[2]);
  w.i32(num_file);
  w.text(g.kw[3]);
  w.text(g.gs_type);
  w.text(g.kw[4]);
  w.text(g.version);
  w.text(g.kw[5]);
  w.text(g.system_f);
  w.text(g.kw[6]);
  w.text(g.system_t);
  w.text(g.kw[7]);
  w.f64(g.major_f);
  w.text(g.kw[8]);
  w.f64(g.minor_f);
  w.text(g.kw[9]);
  w.f64(g.major_t);
  w.text(g.kw[10]);
  w.f64(g.minor_t);
  for (const SubFile &s : g.subs) {
    w.text(s.kw[0]);
    w.text(s.name);
    w.text(s.kw[1]);
    w.text(s.parent);
    w.text(s.kw[2]);
    w.text(s.created);
    w.text(s.kw[3]);
    w.text(s.updated);
    const double values[6] = {s.s_lat, s.n_lat, s.e_lon, s.w_lon, s.lat_inc, s.lon_inc};
    for (int i = 0; i < 6; i++) {
      w.text(s.kw[4 + i]);
      w.f64(values[i]);
    }
    w.text(s.kw[10]);
    w.i32(s.gs_count != UNSET ? s.gs_count : static_cast<long long>(s.nodes.size()));
    for (const Node &n : s.nodes) {
      w.f32(n.lat_shift);
      w.f32(n.lon_shift);
      w.f32(n.lat_acc);
      w.f32(n.lon_acc);
    }
  }
  if (g.end) {
    w.text(g.end_kw);
    w.raw8(g.end_filler, '\0');
  }
  return w.out;
}

std::string num(double v) {
  char buf[64];
#ifdef __EMSCRIPTEN__
  // Emscripten's libc++ has no std::to_chars for doubles: the same text
  // from printf (the tests run in the C locale): the shorter of the
  // shortest fixed and the shortest scientific forms that read back
  // exactly, the fixed one on a tie.
  std::string fixed, sci;
  for (int p = 0; p <= 400 && fixed.empty(); p++) {
    snprintf(buf, sizeof buf, "%.*f", p, v);
    if (strtod(buf, nullptr) == v) fixed = buf;
  }
  for (int p = 0; p <= 16 && sci.empty(); p++) {
    snprintf(buf, sizeof buf, "%.*e", p, v);
    if (strtod(buf, nullptr) == v) sci = buf;
  }
  if (fixed.empty() || sci.size() < fixed.size()) return sci;
  return fixed;
#else
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
#endif
}

std::string to_gsa(const Grid &g) {
  std::ostringstream o;
  auto kw = [](const std::string &k) {
    std::string t = k;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  const long long num_file =
      g.num_file != UNSET ? g.num_file : static_cast<long long>(g.subs.size());
  o << kw(g.kw[0]) << " " << g.num_orec << "\n";
  o << kw(g.kw[1]) << " " << g.num_srec << "\n";
  o << kw(g.kw[2]) << " " << num_file << "\n";
  o << kw(g.kw[3]) << " " << g.gs_type << "\n";
  o << kw(g.kw[4]) << " " << g.version << "\n";
  o << kw(g.kw[5]) << " " << g.system_f << "\n";
  o << kw(g.kw[6]) << " " << g.system_t << "\n";
  o << kw(g.kw[7]) << " " << num(g.major_f) << "\n";
  o << kw(g.kw[8]) << " " << num(g.minor_f) << "\n";
  o << kw(g.kw[9]) << " " << num(g.major_t) << "\n";
  o << kw(g.kw[10]) << " " << num(g.minor_t) << "\n";
  for (const SubFile &s : g.subs) {
    o << "\n";
    o << kw(s.kw[0]) << " " << s.name << "\n";
    o << kw(s.kw[1]) << " " << s.parent << "\n";
    o << kw(s.kw[2]) << " " << s.created << "\n";
    o << kw(s.kw[3]) << " " << s.updated << "\n";
    const double values[6] = {s.s_lat, s.n_lat, s.e_lon, s.w_lon, s.lat_inc, s.lon_inc};
    for (int i = 0; i < 6; i++) o << kw(s.kw[4 + i]) << " " << num(values[i]) << "\n";
    o << kw(s.kw[10]) << " "
      << (s.gs_count != UNSET ? s.gs_count : static_cast<long long>(s.nodes.size())) << "\n\n";
    // Floats are printed as the double they widen to, which reads back to
    // the same float exactly.
    for (const Node &n : s.nodes)
      o << num(n.lat_shift) << " " << num(n.lon_shift) << " " << num(n.lat_acc) << " "
        << num(n.lon_acc) << "\n";
  }
  if (g.end) o << "\n" << kw(g.end_kw) << "\n";
  return o.str();
}

std::string temp_path(const std::string &file_name) { return temp_dir() + "/" + file_name; }

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

std::string put(const std::string &file_name, const std::string &bytes) {
  std::string p = temp_path(file_name);
  write_file(p, bytes);
  return p;
}

std::string capture(const std::function<void(FILE *)> &print) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  if (f == nullptr) {
    ADD_FAILURE() << "open_memstream failed";
    return std::string();
  }
  print(f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

bool oracles_required() {
  const char *v = getenv("TAVO_REQUIRE_ORACLES");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

ScopedLocale::ScopedLocale(const char *name) : switched(setlocale(LC_ALL, name) != nullptr) {
#ifdef __EMSCRIPTEN__
  // Emscripten's C library accepts any locale name and keeps '.' as the
  // decimal point: a test of another locale cannot run there.
  if (switched) printf("[ note     ] locale %s: WebAssembly has one locale, C\n", name);
  setlocale(LC_ALL, "C");
  switched = false;
  return;
#endif
  if (!switched && oracles_required())
    ADD_FAILURE() << "locale " << name << " is not installed (scripts/install-deps.sh unit)";
}

void ScopedLocale::restore() { setlocale(LC_ALL, "C"); }

CommaLocale::CommaLocale() : ScopedLocale("de_DE.UTF-8") {
  if (switched && std::strcmp(localeconv()->decimal_point, ",") != 0) {
    ADD_FAILURE() << "de_DE.UTF-8 should have ',' as its decimal point";
    restore();
    switched = false;
  }
}

std::string real_grid(const std::string &name) {
  std::vector<std::string> dirs;
  if (const char *d = getenv("TAVO_GRID_DIR")) dirs.push_back(d);
  dirs.push_back("/usr/share/proj");
  for (const std::string &d : dirs) {
    std::string p = d + "/" + name;
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  }
  if (oracles_required())
    ADD_FAILURE() << "real grid " << name << " is not installed (package proj-data)";
  return std::string();
}

bool have_program(const std::string &name) {
#ifdef __EMSCRIPTEN__
  // WebAssembly starts no subprocess: every oracle program is missing.
  printf("[ note     ] program %s: WebAssembly runs no subprocess\n", name.c_str());
  return false;
#endif
  std::string cmd = "command -v '" + name + "' >/dev/null 2>&1";
  bool ok = system(cmd.c_str()) == 0;
  if (!ok && oracles_required()) ADD_FAILURE() << "program " << name << " is not installed";
  return ok;
}

std::string run(const std::string &command, int *status) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

namespace {
long index_of(const TAVO_HDR *h, const TAVO_REC *r) { return r == nullptr ? -1 : r - h->recs; }
}  // namespace

void expect_same_record(const TAVO_HDR *a, const TAVO_HDR *b, int n) {
  const TAVO_REC &x = a->recs[n], &y = b->recs[n];
  SCOPED_TRACE("record " + std::to_string(n));
  EXPECT_STREQ(x.record_name, y.record_name);
  EXPECT_STREQ(x.parent_name, y.parent_name);
  EXPECT_EQ(x.active, y.active);
  EXPECT_EQ(x.num_subs, y.num_subs);
  EXPECT_EQ(x.rec_num, y.rec_num);
  EXPECT_EQ(x.num, y.num);
  EXPECT_EQ(x.nrows, y.nrows);
  EXPECT_EQ(x.ncols, y.ncols);
  EXPECT_EQ(x.lat_min, y.lat_min);
  EXPECT_EQ(x.lat_max, y.lat_max);
  EXPECT_EQ(x.lat_inc, y.lat_inc);
  EXPECT_EQ(x.lon_min, y.lon_min);
  EXPECT_EQ(x.lon_max, y.lon_max);
  EXPECT_EQ(x.lon_inc, y.lon_inc);
  EXPECT_EQ(index_of(a, x.parent), index_of(b, y.parent));
  EXPECT_EQ(index_of(a, x.sub), index_of(b, y.sub));
  EXPECT_EQ(index_of(a, x.next), index_of(b, y.next));
  ASSERT_EQ(x.shifts == nullptr, y.shifts == nullptr);
  if (x.shifts != nullptr) {
    EXPECT_EQ(0, std::memcmp(x.shifts, y.shifts, sizeof(TAVO_SHIFT) * x.num)) << "shifts";
  }
  ASSERT_EQ(x.accurs == nullptr, y.accurs == nullptr);
  if (x.accurs != nullptr) {
    EXPECT_EQ(0, std::memcmp(x.accurs, y.accurs, sizeof(TAVO_SHIFT) * x.num)) << "accuracies";
  }
}

TAVO_HDR *load(const std::string &path, bool keep_orig, bool read_data, TAVO_EXTENT *extent,
               int expect_rc) {
  int rc = -12345;
  TAVO_HDR *h = tavo_load_file(path.c_str(), keep_orig, read_data, extent, &rc);
  EXPECT_EQ(rc, expect_rc) << "loading " << path << ": " << tavo_errmsg(rc, nullptr);
  return h;
}

}  // namespace fx
