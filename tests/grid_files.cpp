// grid_files.cpp -- the fixture builder's file images: fx::Grid laid out as a
// binary or a text grid file (grid_files.h).

#include "grid_files.h"

#include <cmath>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <sstream>

namespace fx {

namespace {

// Appends numbers in the chosen byte order.
struct Writer {
  std::string out;
  bool big;
  bool pads;

  // Every text field is exactly 8 bytes, so a longer string is cut and a shorter one filled;
  // otherwise all later fields would shift.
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
      // The test runs before the decrement, so the unsigned index goes from n - 1 down to 0 and
      // stops without wrapping into the loop. The integer 11 comes out as 0, 0, 0, 11.
      for (size_t i = n; i-- > 0;) out += static_cast<char>(b[i]);
    } else {
      out.append(reinterpret_cast<const char *>(b), n);
    }
  }
  // The value is reduced to 32 bits, so a negative count is stored in two's complement. With pads,
  // four zero bytes complete the field to 8.
  void i32(long long v) {
    uint32_t u = static_cast<uint32_t>(v);
    bytes(&u, 4);
    if (pads) out.append(4, '\0');
  }
  void f64(double v) { bytes(&v, 8); }
  void f32(float v) { bytes(&v, 4); }
};

// Rounding matters because the quotient may fall just short: 0.3 / 0.1 is slightly below 3 in
// doubles, and truncation would lose a row. The 1 counts both ends, so 180000 to 187200 by 3600
// gives 3.
int lattice_count(double lo, double hi, double inc) {
  return static_cast<int>(std::lround((hi - lo) / inc)) + 1;
}

}  // namespace

int SubFile::nrows() const { return lattice_count(s_lat, n_lat, lat_inc); }
// Longitudes are positive west, so the count runs from the eastern bound, the smaller number, to
// the western one.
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
  // The counts come from the bounds and increments, so those must be set first. Nodes are then
  // stored row by row from the south, each row from the east; the writers rely on this order.
  const int rows = s.nrows(), cols = s.ncols();
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) s.nodes.push_back(value ? value(r, c) : default_node(r, c));
  return s;
}

SubFile cycling_sub() {
  const float cycle[3] = {-0.5f, -0.5f, 1.5f};  // stored positive west
  // Longitudes -2 to 0 by 1 give exactly three columns, one for each entry of cycle; a wider grid
  // would index past its end. Both rows get the same longitude shifts.
  return make_sub("CYCLE", "NONE", 0, 1, -2, 0, 1, 1, [&](int, int icol) {
    Node n;
    n.lon_shift = cycle[icol];
    return n;
  });
}

Grid simple_grid() {
  Grid g;
  g.gs_type = "SECONDS";
  // 50 to 52 degrees north and 100 to 103 west, in seconds: 3 rows of 4 nodes.
  g.subs.push_back(make_sub("GRID1", "NONE", 180000, 187200, 360000, 370800, 3600, 3600));
  return g;
}

Grid parent_child_grid() {
  Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(make_sub("PARENT", "NONE", 40, 44, 76, 80, 1, 1));
  // The child lies strictly inside its parent at half the spacing, so both have 5 by 5 nodes.
  g.subs.push_back(make_sub("CHILD", "PARENT", 41, 43, 77, 79, 0.5, 0.5));
  return g;
}

Grid overlapping_with_keyword() {
  Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(make_sub("A", "NONE", 40, 44, 76, 80, 1, 1));
  g.subs.push_back(make_sub("B", "NONE", 50, 51, 76, 80, 1, 1));
  // C shares latitudes 43 to 44 and longitudes 79 to 80 with A, though both are top-level grids; B
  // touches neither.
  g.subs.push_back(make_sub("C", "NONE", 43, 45, 79, 81, 1, 1));
  g.subs[1].kw[0] = "sub_name";
  return g;
}

std::string to_gsb(const Grid &g, bool big_endian, bool pads) {
  // The initializers follow the order of Writer's fields, so reordering the fields would exchange
  // byte order and padding.
  Writer w{std::string(), big_endian, pads};
  // A num_file or gs_count set in the fixture is written as it is, which lets a test produce a
  // file whose counts disagree with its contents.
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
    // The order must match keywords 4 to 9 of the sub-file, here and in to_gsa.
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
    // The filler is completed with zero bytes, unlike text fields, which are completed with
    // blanks.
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
  // For 100000 the fixed form has 6 characters and "1e+05" has 5, so the scientific one is
  // returned. fixed is empty when no fixed form that fits buf reads back as v.
  if (fixed.empty() || sci.size() < fixed.size()) return sci;
  return fixed;
#else
  // to_chars gives the shortest text that reads back exactly, whatever the locale. It writes no
  // terminator, so the string ends at res.ptr.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
#endif
}

std::string to_gsa(const Grid &g) {
  std::ostringstream o;
  // Keywords may carry blanks that fill their 8-byte binary field; trimming leaves one blank
  // before the value.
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
  // Only the end keyword is printed; end_filler appears in the binary form alone.
  if (g.end) o << "\n" << kw(g.end_kw) << "\n";
  return o.str();
}

}  // namespace fx
