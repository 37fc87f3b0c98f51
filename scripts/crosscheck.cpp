// crosscheck.cpp -- the differential check of scripts/crosscheck.sh: runs
// the transformations and the search of the public header on many points of
// one grid file (nodes and a ulp beside them, every bound and its tolerance,
// the fade band, far outside, NaN and infinities, 360 degrees off, in
// degrees, radians and seconds, in arrays of odd lengths, shuffled), in
// memory, on demand and clipped, and writes digests of every result, so that
// two builds of the library can be held to the same bits.  Built with
// CROSSCHECK_FILES (and the test fixture's file images) it also writes the
// synthetic and crafted files the check reads.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tavo.h"

namespace {

// Opened by run before its first call of section and closed at run's end; section is the one
// writer, so it must not be called while this is unset.
FILE *out;
// Each byte is xored in before the multiply, whose unsigned product wraps modulo 2^64, so the
// digest depends on the order of the bytes as well as their values.
uint64_t fnv(const unsigned char *p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
// A section: its name, its size and a digest of each block of 16 KiB of it.
void section(const std::string &name, const void *data, size_t bytes) {
  // Zeroed so that the bytes after a short name are the same in each run; snprintf cuts a name at
  // 63 characters and keeps the terminator.
  char buf[64] = {0};
  std::snprintf(buf, sizeof buf, "%s", name.c_str());
  std::vector<uint64_t> d;
  const unsigned char *p = (const unsigned char *)data;
  // The last block may be short: 40000 bytes give digests over 16384, 16384 and 7232 bytes. With
  // no bytes the loop does not run, so a null data pointer is fine and just the header is written.
  for (size_t at = 0; at < bytes; at += 16384)
    d.push_back(fnv(p + at, bytes - at < 16384 ? bytes - at : 16384));
  // Fixed 64-bit counts in native byte order; read_sections reads name, size, digest count and
  // digests back in this same order, so the two must change together.
  int64_t nd = (int64_t)d.size(), tot = (int64_t)bytes;
  std::fwrite(buf, 1, 64, out);
  std::fwrite(&tot, 8, 1, out);
  std::fwrite(&nd, 8, 1, out);
  std::fwrite(d.data(), 8, d.size(), out);
}

// Arrays of this are cast to TAVO_COORD and digested as raw bytes, so it must keep that type's
// layout, longitude first, and have no padding.
struct P {
  double lon, lat;
};

// The points follow from the header and the seed alone. How uniform_real_distribution maps the
// generator's output is left to the standard library, so two results are comparable only if their
// "points" sections agree.
std::vector<P> make_points(const TAVO_HDR *h, uint64_t seed) {
  std::vector<P> pts;
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto up = [](double x) { return std::nextafter(x, INFINITY); };
  auto dn = [](double x) { return std::nextafter(x, -INFINITY); };
  // Adds the point and its eight neighbours, one representable double away in longitude, latitude
  // or both, to catch a comparison at an edge that changes sides.
  auto around = [&](double lon, double lat) {
    pts.push_back({lon, lat});
    pts.push_back({up(lon), lat});
    pts.push_back({dn(lon), lat});
    pts.push_back({lon, up(lat)});
    pts.push_back({lon, dn(lat)});
    pts.push_back({up(lon), up(lat)});
    pts.push_back({dn(lon), dn(lat)});
    pts.push_back({up(lon), dn(lat)});
    pts.push_back({dn(lon), up(lat)});
  };
  std::vector<const TAVO_REC *> recs;
  for (int i = 0; i < h->num_recs; i++)
    if (h->recs[i].active) recs.push_back(&h->recs[i]);
  // Integer division, so the thinning is coarse: 599 records give step 1 and are all visited, 650
  // give step 2 and 325 visits.
  size_t step = recs.size() > 300 ? recs.size() / 300 : 1;
  // Nodes wanted per record: files with many records get fewer from each, which bounds the total.
  const size_t budget_per = recs.size() > 30 ? 400 : 20000;
  for (size_t k = 0; k < recs.size(); k += step) {
    const TAVO_REC *r = recs[k];
    int nr = r->nrows, nc = r->ncols;
    long nodes = (long)nr * nc;
    // Finds the smallest stride that fits the budget. A record of 100 by 100 nodes with a budget
    // of 400 gives 10000/16 = 625 at s = 4, too many, and 10000/25 = 400 at s = 5, so 20 rows and
    // 20 columns are taken.
    int s = 1;
    while (nodes / ((long)s * s) > (long)budget_per) s++;
    for (int i = 0; i < nr; i += s) {
      for (int j = 0; j < nc; j += s) {
        // The last row and column use the stored bound, since minimum plus i times the increment
        // can round to a neighbouring double.
        double lat = i == nr - 1 ? r->lat_max : r->lat_min + i * r->lat_inc;
        double lon = j == nc - 1 ? r->lon_max : r->lon_min + j * r->lon_inc;
        around(lon, lat);
        // The middle of the cell north-east of the node; from the last row or column this lies
        // half a cell outside the record.
        pts.push_back({lon + 0.5 * r->lon_inc, lat + 0.5 * r->lat_inc});
        // Counting down from the maximum reaches node positions by other arithmetic, so they may
        // differ in the last bits from those counted up.
        pts.push_back({r->lon_max - j * r->lon_inc, r->lat_max - i * r->lat_inc});
      }
    }
    // bounds and corners exactly, and a ulp off
    double xs[2] = {r->lon_min, r->lon_max}, ys[2] = {r->lat_min, r->lat_max};
    for (double x : xs)
      for (double y : ys) around(x, y);
    for (int t = 0; t < 40; t++) {
      // One draw serves both axes, so (x, y) runs along the record's diagonal; each is then paired
      // with the two bounds of the other axis, giving points on the four sides.
      double u = unit(gen);
      double x = r->lon_min + u * (r->lon_max - r->lon_min),
             y = r->lat_min + u * (r->lat_max - r->lat_min);
      for (double xe : xs) around(xe, y);
      for (double ye : ys) around(x, ye);
    }

    // around the tolerance of a bound: m * ((|x| + 1) * 2^-50) either side
    const double ms[] = {0.25, 0.5, 0.99, 1.01, 1.5, 2.0, 4.0, 64.0, 1024.0, 1048576.0};
    for (int t = 0; t < 8; t++) {
      // Fixed places from 0.04625 to 0.92125 of the way across, clear of the corners, so that just
      // one bound is in question at a time.
      double u = (t + 0.37) / 8;
      double x = r->lon_min + u * (r->lon_max - r->lon_min),
             y = r->lat_min + u * (r->lat_max - r->lat_min);
      for (double m : ms) {
        for (double xe : xs) {
          // The unit grows with the bound: for 9 it is 10 * 2^-50, which is five ulps of 9. The
          // multipliers 0.99 and 1.01 fall just either side of one unit.
          double d = m * (std::fabs(xe) + 1) * 0x1p-50;
          pts.push_back({xe - d, y});
          pts.push_back({xe + d, y});
        }
        for (double ye : ys) {
          double d = m * (std::fabs(ye) + 1) * 0x1p-50;
          pts.push_back({x, ye - d});
          pts.push_back({x, ye + d});
        }
      }
    }
    for (double m : ms)
      for (double xe : xs)
        for (double ye : ys) {
          // At a corner both axes are moved at once, inward, outward and mixed, so that the two
          // tolerance tests meet in one point.
          double dx = m * (std::fabs(xe) + 1) * 0x1p-50, dy = m * (std::fabs(ye) + 1) * 0x1p-50;
          pts.push_back({xe - dx, ye - dy});
          pts.push_back({xe + dx, ye + dy});
          pts.push_back({xe - dx, ye + dy});
          pts.push_back({xe + dx, ye - dy});
        }
    // the fade band and beyond
    const double fs[] = {1e-12, 1e-9, 0.25, 0.5, 0.75, 0.999999, 1.0, 1.0 + 1e-9, 1.5, 3.0};
    // f counts cells beyond the bound, from almost nothing to three, with 0.999999 and 1 + 1e-9
    // either side of one whole cell.
    for (double f : fs) {
      for (int t = 0; t < 6; t++) {
        double u = unit(gen);
        double x = r->lon_min + u * (r->lon_max - r->lon_min),
               y = r->lat_min + u * (r->lat_max - r->lat_min);
        pts.push_back({r->lon_min - f * r->lon_inc, y});
        pts.push_back({r->lon_max + f * r->lon_inc, y});
        pts.push_back({x, r->lat_min - f * r->lat_inc});
        pts.push_back({x, r->lat_max + f * r->lat_inc});
      }
      pts.push_back({r->lon_min - f * r->lon_inc, r->lat_min - f * r->lat_inc});
      pts.push_back({r->lon_max + f * r->lon_inc, r->lat_max + f * r->lat_inc});
      // This corner and the next go out by unequal fractions, so longitude and latitude cannot be
      // swapped without changing the result. With f = 3 the next point is 0.9 cells out in
      // longitude and 3 in latitude.
      pts.push_back({r->lon_min - f * r->lon_inc, r->lat_max + 0.5 * f * r->lat_inc});
      pts.push_back({r->lon_max + 0.3 * f * r->lon_inc, r->lat_min - f * r->lat_inc});
    }
    // Braces evaluate their members left to right, so longitude takes the first draw and latitude
    // the second on any compiler; as function arguments the order would be open.
    for (int t = 0; t < 200; t++)
      pts.push_back({r->lon_min + unit(gen) * (r->lon_max - r->lon_min),
                     r->lat_min + unit(gen) * (r->lat_max - r->lat_min)});
  }
  // random over the whole file's box and a margin
  double w = h->lon_min, e = h->lon_max, so = h->lat_min, no = h->lat_max;
  // The constant part keeps a margin around even a very small box.
  double mx = (e - w) * 0.05 + 0.01, my = (no - so) * 0.05 + 0.01;
  for (int t = 0; t < 20000; t++)
    pts.push_back(
        {w - mx + unit(gen) * (e - w + 2 * mx), so - my + unit(gen) * (no - so + 2 * my)});
  // ±360 copies of a sample
  size_t n0 = pts.size();
  // n0 was taken before the loop, so the copies are not copied again. A stride of 7 shares no
  // factor with the nine points of one call of around, so the sample moves through its different
  // neighbours.
  for (size_t i = 0; i < n0; i += 7) {
    pts.push_back({pts[i].lon + 360, pts[i].lat});
    pts.push_back({pts[i].lon - 360, pts[i].lat});
  }
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
  double cx = 0.5 * (w + e), cy = 0.5 * (so + no);
  // NaN and infinity in either axis or both, signed zeros, the poles, huge values, and places two
  // whole turns away or far outside the box.
  P odd[] = {{nan, cy},      {cx, nan},      {nan, nan},     {inf, cy},      {-inf, cy},
             {cx, inf},      {cx, -inf},     {0.0, 0.0},     {-0.0, -0.0},   {180, 90},
             {-180, -90},    {1e300, 1e300}, {cx + 720, cy}, {cx - 720, cy}, {cx, cy + 180},
             {w - 1000, so}, {e + 1000, no}};
  // These end up next to each other at the tail, giving a run of 51 unusual points, while the
  // inserts below scatter single ones among ordinary neighbours.
  for (int rep = 0; rep < 3; rep++)
    for (P p : odd) pts.push_back(p);
  // odd bits mixed among ordinary points
  for (size_t i = 0; i < 200; i++)
    pts.insert(pts.begin() + (long)((i * 7919) % pts.size()), odd[i % 17]);
  return pts;
}

// Lengths at and beside powers of two, used in turn. One cycle covers 14049 points, and
// make_points adds 20000 random ones by itself, so each length is used in a pass.
const int CHUNKS[] = {1, 3, 31, 33, 2047, 2049, 2, 32, 64, 65, 255, 257, 1000, 4096, 4097, 17};

// The caller owns the result and frees it with tavo_delete. A non-zero rc is reported on stderr,
// but run tests just for a null handle.
TAVO_HDR *load(const char *path, bool mem, TAVO_EXTENT *ext) {
  int rc = 0;
  TAVO_HDR *h = tavo_load_file(path, TAVO_FALSE, mem ? TAVO_TRUE : TAVO_FALSE, ext, &rc);
  if (h == nullptr || rc != 0) {
    std::fprintf(stderr, "load %s rc %d\n", path, rc);
  }
  return h;
}

// Sections are written in a fixed order, which compare relies on, as it pairs them by position.
// Inputs are built once from an in-memory load and then reused for each mode, so the modes are
// tested on the same points.
int run(const char *path, const char *out_path) {
  out = std::fopen(out_path, "wb");
  if (out == nullptr) return 1;
  TAVO_HDR *h0 = load(path, true, nullptr);
  if (!h0) return 1;
  std::vector<P> pts = make_points(h0, 12345);
  {
    // Every second point's forward image joins the inputs, so the inverse also starts from places
    // the forward transformation really reaches. The work is done on a copy because the call
    // overwrites its array.
    std::vector<P> img = pts;
    tavo_forward(h0, 1.0, (int)img.size(), (TAVO_COORD *)img.data());
    size_t n0 = pts.size();
    for (size_t i = 0; i < n0; i += 2) pts.push_back(img[i]);
  }
  TAVO_EXTENT clip;
  {
    // Cuts a different share off each side, so a mix-up of sides shows. A box of 0 to 10 by 0 to 8
    // is clipped to about 2.3 to 6.9 in longitude and 1.36 to 5.68 in latitude.
    double sw = h0->lon_max - h0->lon_min, sh = h0->lat_max - h0->lat_min;
    clip.wlon = h0->lon_min + 0.23 * sw + 1e-7;
    clip.elon = h0->lon_max - 0.31 * sw;
    clip.slat = h0->lat_min + 0.17 * sh;
    clip.nlat = h0->lat_max - 0.29 * sh - 1e-7;
  }
  // Only now, since both the points and the clip extent are read from this header.
  tavo_delete(h0);
  const int n = (int)pts.size();
  // Written first: if this section differs, the two runs had different inputs and later
  // differences say little.
  section("points", pts.data(), pts.size() * sizeof(P));
  std::fprintf(stderr, "%s: %d points\n", path, n);
  const double rad = 3.14159265358979323846 / 180.0;
  std::vector<uint32_t> perm(pts.size());
  for (size_t i = 0; i < perm.size(); i++) perm[i] = (uint32_t)i;
  std::mt19937_64 g2(99);
  // Shuffled by hand, because std::shuffle may give another order with another standard library,
  // while this generator's sequence is fixed by the standard. The array is never empty, so size()
  // - 1 cannot wrap.
  for (size_t i = perm.size() - 1; i > 0; i--) std::swap(perm[i], perm[g2() % (i + 1)]);
  const char *modes[] = {"mem", "demand", "clipmem", "clipdemand"};
  for (int m = 0; m < 4; m++) {
    // Even modes load into memory, odd ones read on demand; modes 2 and 3 are the same pair with
    // the clip extent.
    bool mem = (m % 2) == 0;
    TAVO_EXTENT *ext = m >= 2 ? &clip : nullptr;
    TAVO_HDR *h = load(path, mem, ext);
    if (!h) {
      // An empty section records the failure by name, so that a mode which fails in both builds
      // still compares equal.
      section(std::string(modes[m]) + "/loadfail", nullptr, 0);
      continue;
    }
    std::string pre = modes[m];
    {  // find_rec
      std::vector<int32_t> fr(2 * pts.size());
      for (size_t i = 0; i < pts.size(); i++) {
        // Preset, so that a status the call leaves unwritten reaches the digest as -1 and not as a
        // stray value.
        int st = -1;
        const TAVO_REC *r = tavo_find_rec(h, pts[i].lon, pts[i].lat, &st);
        fr[2 * i] = r ? r->rec_num : -1;
        fr[2 * i + 1] = st;
      }
      section(pre + "/find", fr.data(), fr.size() * 4);
    }
    for (int unit = 0; unit < 3; unit++) {
      // Degrees per input unit, the inverse of the scaling below: 10.5 degrees become 37800
      // seconds with a factor of 1/3600. The round trip may change the last bits, so the three
      // units also probe slightly different positions.
      const double fac = unit == 1 ? 180.0 / 3.14159265358979323846 : unit == 2 ? 1.0 / 3600 : 1.0;
      std::vector<P> in = pts;
      if (unit == 1)
        for (P &p : in) {
          p.lon *= rad;
          p.lat *= rad;
        }
      if (unit == 2)
        for (P &p : in) {
          p.lon *= 3600;
          p.lat *= 3600;
        }
      std::string pu = pre + (unit == 1 ? "/rad" : unit == 2 ? "/sec" : "/deg");
      for (int dir = 1; dir >= 0; dir--) {
        for (unsigned flags = 0; flags < 2; flags++) {
          // On demand, a fresh handle lets each pass start without data read by the one before, so
          // its result does not hang on the order of passes.
          if (!mem) {
            tavo_delete(h);
            h = load(path, mem, ext);
          }
          std::vector<P> c = in;
          // A filler value, so that an outcome the library does not write changes the digest.
          std::vector<unsigned char> oc(c.size(), 0xEE);
          std::vector<int32_t> counts;
          // Restarts in each pass, so the array is cut at the same places whatever the unit,
          // direction or flags.
          int k = 0;
          for (int at = 0; at < n;) {
            int len = CHUNKS[k++ % (int)(sizeof CHUNKS / sizeof CHUNKS[0])];
            // The final piece is cut to what is left, so the pieces cover the array exactly and
            // never run past it.
            if (len > n - at) len = n - at;
            counts.push_back(tavo_transform_ex(h, fac, len, (TAVO_COORD *)&c[(size_t)at], dir,
                                               flags, &oc[(size_t)at]));
            at += len;
          }
          std::string pn = pu + (dir ? "/fwd" : "/inv") + (flags ? "/nofade" : "/fade");
          section(pn + "/ex/coords", c.data(), c.size() * sizeof(P));
          section(pn + "/ex/outcome", oc.data(), oc.size());
          section(pn + "/ex/counts", counts.data(), counts.size() * 4);
        }
        {  // the plain call over the whole array
          // Compared with the pieces above, this shows the same inputs going through in a single
          // call.
          if (!mem) {
            tavo_delete(h);
            h = load(path, mem, ext);
          }
          std::vector<P> c = in;
          int32_t cnt = dir ? tavo_forward(h, fac, n, (TAVO_COORD *)c.data())
                            : tavo_inverse(h, fac, n, (TAVO_COORD *)c.data());
          std::string pn = pu + (dir ? "/fwd" : "/inv") + "/plain";
          section(pn + "/coords", c.data(), c.size() * sizeof(P));
          section(pn + "/count", &cnt, 4);
        }
        {  // shuffled, whole array, after the cache holds whatever it holds
          // No reload here, unlike the passes above: the handle keeps what the plain call left.
          // Coordinates and outcomes are digested in shuffled order, so a block number here refers
          // to perm and not to pts.
          std::vector<P> c(in.size());
          for (size_t i = 0; i < c.size(); i++) c[i] = in[perm[i]];
          std::vector<unsigned char> oc(c.size(), 0xEE);
          int32_t cnt = tavo_transform_ex(h, fac, n, (TAVO_COORD *)c.data(), dir, 0, oc.data());
          std::string pn = pu + (dir ? "/fwd" : "/inv") + "/shuffled";
          section(pn + "/coords", c.data(), c.size() * sizeof(P));
          section(pn + "/outcome", oc.data(), oc.size());
          section(pn + "/count", &cnt, 4);
        }
      }
    }
    tavo_delete(h);
  }
  std::fclose(out);
  return 0;
}

// Compares two result files section by section; prints each section that
// differs and its first differing blocks.  Returns the number that differ.
struct Section {
  std::string name;
  int64_t bytes;
  std::vector<uint64_t> digests;
};
// A file that cannot be opened gives an empty list, and a last section cut short is dropped, so
// compare sees both cases as a difference in the number of sections.
std::vector<Section> read_sections(const char *path) {
  std::vector<Section> all;
  FILE *fp = std::fopen(path, "rb");
  if (fp == nullptr) return all;
  char name[64];
  while (std::fread(name, 1, 64, fp) == 64) {
    Section s;
    int64_t nd = 0;
    // Guards the conversion to a string against a name field without a terminator.
    name[63] = '\0';
    s.name = name;
    if (std::fread(&s.bytes, 8, 1, fp) != 1 || std::fread(&nd, 8, 1, fp) != 1) break;
    s.digests.resize((size_t)nd);
    if (nd > 0 && std::fread(s.digests.data(), 8, (size_t)nd, fp) != (size_t)nd) break;
    all.push_back(s);
  }
  std::fclose(fp);
  return all;
}
int compare(const char *a_path, const char *b_path) {
  std::vector<Section> a = read_sections(a_path), b = read_sections(b_path);
  int differ = 0;
  // Two unreadable files both give empty lists and would otherwise count as equal.
  if (a.empty() || a.size() != b.size()) {
    std::printf("%s: %zu sections, %s: %zu\n", a_path, a.size(), b_path, b.size());
    return 1;
  }
  for (size_t i = 0; i < a.size(); i++) {
    // A different name or size also counts, even where the digests agree; the line printed then
    // lists no blocks.
    if (a[i].name == b[i].name && a[i].bytes == b[i].bytes && a[i].digests == b[i].digests)
      continue;
    differ++;
    std::printf("%s: %s differs; blocks of 16 KiB:", a_path, a[i].name.c_str());
    // Lists at most eight blocks, among those both files have. In a coordinate section a point
    // takes 16 bytes, so block 3 holds points 3072 to 4095.
    for (size_t k = 0, shown = 0; k < a[i].digests.size() && k < b[i].digests.size() && shown < 8;
         k++)
      if (a[i].digests[k] != b[i].digests[k]) std::printf(" %zu", k), shown++;
    std::printf("\n");
  }
  std::printf("%s: %zu sections, %d differ\n", a_path, a.size(), differ);
  return differ;
}
#ifdef CROSSCHECK_FILES
}  // namespace
#include "bench.h"
#include "grid_files.h"
namespace {
using namespace fx;
void save(const Grid &g, const std::string &path) {
  std::string bytes = to_gsb(g, false);
  FILE *fp = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), fp);
  std::fclose(fp);
}
// Bounds and spacing in degrees, longitude positive east, with one spacing for both axes; a top
// grid has the parent "NONE".
struct B {
  std::string name, parent;
  double west, south, east, north, inc;
};
// Turns degrees east into seconds west: the bounds are negated and swapped, so 0 to 10 degrees
// east becomes -36000 to 0. Rows therefore run north from the south edge and columns west from the
// east edge, as the node function assumes.
void write_secs(const std::string &path, const std::vector<B> &subs, double amp = 1.0) {
  Grid g;
  const double rad = 3.14159265358979323846 / 180.0;
  for (const B &b : subs) {
    g.subs.push_back(
        make_sub(b.name, b.parent, b.south * 3600, b.north * 3600, -b.east * 3600, -b.west * 3600,
                 b.inc * 3600, b.inc * 3600, [&b, rad, amp](int irow, int icol) {
                   const double lat = (b.south + irow * b.inc) * rad;
                   const double lon = (b.east - icol * b.inc) * rad;
                   Node v;
                   // Smooth in position, plus an offset by name length for child grids: "CNG" gets
                   // 0.15 in latitude and -0.09 in longitude. A parent and its child thus disagree
                   // at the same place, and picking the wrong one shows. Siblings with names of
                   // equal length share an offset, and amp does not scale it.
                   v.lat_shift = (float)(amp * (0.3 + 0.8 * std::sin(3 * lon) * std::cos(2 * lat)) +
                                         (b.parent == "NONE" ? 0 : 0.05 * b.name.size()));
                   v.lon_shift = (float)(amp * (2.5 + 1.2 * std::cos(2 * lon + lat)) -
                                         (b.parent == "NONE" ? 0 : 0.03 * b.name.size()));
                   v.lat_acc = v.lon_acc = 0.01f;
                   return v;
                 }));
  }
  save(g, path);
}
int write_files(const std::string &dir) {
  // the benchmark's tiles and forests, written by the benchmark's own code
  for (const std::string &f :
       {bench::write_synthetic(dir, 100), bench::write_synthetic(dir, 10000),
        bench::write_forest(dir, 16, 15, true), bench::write_forest(dir, 16, 15, false)})
    if (f.empty()) return 1;
  {  // the benchmark's deep stand-in
    std::vector<B> subs = {{"PARENT", "NONE", -140.0, 40.0, -50.0, 84.0, 0.5}};
    for (int i = 0; i < 6; i++)
      for (int j = 0; j < 4; j++) {
        // Children are 8 by 5 degrees on a 15 by 10 pitch, so they never touch each other, and
        // both grandchildren lie inside their child. This makes 1 + 24 * 3 = 73 grids, three
        // levels deep.
        const double w = -138.0 + 15 * i, s = 42.0 + 10 * j;
        const std::string child = "C" + std::to_string(i) + std::to_string(j);
        subs.push_back({child, "PARENT", w, s, w + 8, s + 5, 0.1});
        subs.push_back({child + "G0", child, w + 1, s + 1, w + 2.5, s + 2, 0.025});
        subs.push_back({child + "G1", child, w + 5, s + 3, w + 6.5, s + 4, 0.025});
      }
    write_secs(dir + "/deep.gsb", subs);
    write_secs(dir + "/deep_big.gsb", subs, 300.0);  // shifts of ~0.2 degrees: inverse reach
  }
  // crafted: children sharing edges, on parent edges, overlapping, grandchildren, a second top grid
  write_secs(
      dir + "/craft_edges.gsb",
      {
          {"P", "NONE", 0, 0, 10, 8, 0.5},
          {"CW", "P", 0, 0, 3, 4, 0.25},  // on the parent's west and south edges
          {"CE", "P", 3, 0, 6, 4, 0.25},  // shares CW's east edge
          {"CN", "P", 0, 4, 10, 8, 0.5},  // shares edges and the parent's north, east, west edges
          {"CNG", "CN", 2, 5, 4, 7, 0.125},     // grandchild
          {"CNGG", "CNG", 2, 5, 3, 6, 0.0625},  // great-grandchild on its parent's corner
          {"CO1", "P", 7, 1, 9, 3, 0.25},       // overlapping pair
          {"CO2", "P", 8, 2, 10, 4, 0.25},      // on the parent's east edge, overlapping CO1
          {"Q", "NONE", 10, 0, 14, 8, 1.0},     // second top grid sharing P's east edge
          {"QC", "Q", 11, 1, 13, 3, 0.5},
      });
  // With amp 200 the longitude shift reaches about 3.7 * 200 = 740 seconds, more than the 450
  // second cell of CNG, so a point and its image can lie in different sub-grids.
  write_secs(dir + "/craft_edges_big.gsb",
             {
                 {"P", "NONE", 0, 0, 10, 8, 0.5},
                 {"CW", "P", 0, 0, 3, 4, 0.25},
                 {"CE", "P", 3, 0, 6, 4, 0.25},
                 {"CN", "P", 0, 4, 10, 8, 0.5},
                 {"CNG", "CN", 2, 5, 4, 7, 0.125},
                 {"CO1", "P", 7, 1, 9, 3, 0.25},
                 {"CO2", "P", 8, 2, 10, 4, 0.25},
             },
             200.0);
  {  // a parent tiled by one-cell children, and a finer child in one
    // Each child has spacing equal to its width, hence just 2 by 2 nodes, and every inner edge is
    // shared by two children.
    std::vector<B> subs = {{"P", "NONE", 0, 0, 4, 3, 1.0}};
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 3; j++) {
        std::string n = "C" + std::to_string(i) + std::to_string(j);
        subs.push_back({n, "P", (double)i, (double)j, i + 1.0, j + 1.0, 1.0});
      }
    subs.push_back({"C11G", "C11", 1.25, 1.25, 1.75, 1.75, 0.25});
    write_secs(dir + "/craft_onecell.gsb", subs);
  }
  {  // thirds: edges rounded twice
    // Neither 0.1 nor 0.3 is exact in binary, so product and sum each round. Neighbours compute a
    // shared edge by the same expression and agree on it, but the outer edge need not equal the
    // parent's bound to the last bit.
    std::vector<B> subs = {{"P", "NONE", 0.1, 0.1, 1.0, 1.0, 0.1}};
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        std::string n = "C" + std::to_string(i) + std::to_string(j);
        subs.push_back(
            {n, "P", 0.1 + 0.3 * i, 0.1 + 0.3 * j, 0.1 + 0.3 * (i + 1), 0.1 + 0.3 * (j + 1), 0.3});
      }
    write_secs(dir + "/craft_thirds.gsb", subs);
  }
  {  // tiles with edges rounded twice, some overlapped, one with a child; 600+ tiles (the sweep path) and 30
    for (int big = 0; big < 2; big++) {
      std::vector<B> subs;
      // 6 by 5 tiles or 30 by 20; the five overlapping tiles, the child and the lone tile below
      // bring the totals to 37 and 607.
      int cols = big ? 30 : 6, rows = big ? 20 : 5;
      for (int i = 0; i < cols; i++)
        for (int j = 0; j < rows; j++) {
          char n[16];
          std::snprintf(n, sizeof n, "T%03d%03d", i, j);
          subs.push_back({n, "NONE", 0.1 + 0.3 * i, 0.1 + 0.3 * j, 0.1 + 0.3 * (i + 1),
                          0.1 + 0.3 * (j + 1), 0.1});
        }
      // Each starts halfway into a tile and crosses its edges: for k = 0 it spans 0.25 to 0.55,
      // over the edge at 0.4.
      for (int k = 0; k < 5; k++) {
        char n[16];
        std::snprintf(n, sizeof n, "O%03d", k);
        subs.push_back(
            {n, "NONE", 0.25 + 0.6 * k, 0.25 + 0.3 * k, 0.55 + 0.6 * k, 0.55 + 0.3 * k, 0.05});
      }
      // Tile T001001 spans 0.4 to 0.7 both ways, so this child lies wholly inside it.
      subs.push_back({"TC", "T001001", 0.5, 0.5, 0.6, 0.6, 0.025});
      subs.push_back({"OUT", "NONE", 0.1 + 0.3 * cols + 0.05, 0.1, 0.1 + 0.3 * cols + 1.05, 1.1,
                      0.1});  // off on its own
      write_secs(dir + (big ? "/tiles_thirds_600.gsb" : "/tiles_thirds_30.gsb"), subs, 50.0);
    }
  }
  // P runs past 180 to 190 and Q starts at -190, so the same meridians are written 360 degrees
  // apart in one file. C, CG and QC straddle the 180 degree line, and D ends on P's east and north
  // edges.
  write_secs(dir + "/craft_anti.gsb",
             {
                 {"P", "NONE", 170, -50, 190, -30, 0.5},
                 {"C", "P", 178, -45, 182, -40, 0.25},
                 {"CG", "C", 179.5, -44, 180.5, -43, 0.0625},
                 {"D", "P", 185, -35, 190, -30, 0.25},
                 {"Q", "NONE", -190, 30, -170, 40, 1.0},
                 {"QC", "Q", -181, 31, -179, 33, 0.5},
             },
             400.0);
  return 0;
}
#endif

}  // namespace

// Exit status 0 means success or equal results, 1 a failure or a difference, 2 wrong usage.
int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return compare(argv[2], argv[3]) ? 1 : 0;
#ifdef CROSSCHECK_FILES
  // Tested before the plain form, which also has two arguments and would take the option for a
  // grid file name.
  if (argc == 3 && std::strcmp(argv[1], "--write-files") == 0) return write_files(argv[2]);
#endif
  if (argc == 3) return run(argv[1], argv[2]);
  std::fprintf(stderr,
               "usage: crosscheck FILE RESULTS | --compare RESULTS RESULTS | --write-files DIR\n");
  return 2;
}
