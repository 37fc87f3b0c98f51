// points.cpp -- tavo forward / tavo inverse: coordinates through a grid.
//
// Input is read line by line.  A line whose first two columns are numbers
// is a point: longitude, then latitude.  Everything else on the line (more
// columns, a trailing comment, the whitespace between them) is copied as it
// stands, and so are comment lines, blank lines and lines that are no point.
// Points are gathered into batches and each batch goes through one call of
// tavo_forward() or tavo_inverse(); a per-point call would cost a function
// call and argument checks per point for nothing.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tool.h"

namespace tool {
namespace {

// Points per call of the library: large enough that the call costs nothing,
// small enough that the batch text stays in cache.
constexpr int BATCH_POINTS = 4096;
// A batch is also written out once its text reaches this size, so that a
// long run of lines without points (or a few huge lines) does not pile up.
constexpr size_t BATCH_BYTES = size_t{1} << 20;

constexpr double PI = 3.14159265358979323846;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A column ends at whitespace, at a '#' (a comment right after the number)
// or at the end of the line.
bool ends_column(char c) { return is_blank(c) || c == '#' || c == '\n'; }

// One input line held in the batch text.
struct Line {
  size_t begin = 0, end = 0;  // the line, its newline included
  // The longitude and latitude columns, when the line is a point.
  size_t lon_begin = 0, lon_end = 0, lat_begin = 0, lat_end = 0;
  long number = 0;  // line number in its file, from 1
  int point = -1;   // index into the coordinates, or -1: copied as it is
};

enum class Kind { PASS, POINT, BAD };

// Splits a line into its coordinate columns.  A blank line or a comment line
// passes; a line that does not start with two numeric columns is BAD.
Kind classify(const std::string &text, Line &l, double *lon, double *lat) {
  const char *s = text.data();
  size_t i = l.begin;
  size_t n = l.end;
  while (i < n && is_blank(s[i])) ++i;
  if (i == n || s[i] == '\n' || s[i] == '#') return Kind::PASS;
  l.lon_begin = i;
  while (i < n && !ends_column(s[i])) ++i;
  l.lon_end = i;
  while (i < n && is_blank(s[i])) ++i;
  l.lat_begin = i;
  while (i < n && !ends_column(s[i])) ++i;
  l.lat_end = i;
  if (l.lat_begin == l.lat_end) return Kind::BAD;
  if (!parse_number(s + l.lon_begin, s + l.lon_end, lon)) return Kind::BAD;
  if (!parse_number(s + l.lat_begin, s + l.lat_end, lat)) return Kind::BAD;
  return Kind::POINT;
}

struct Run {
  Run(const PointOptions &o, const TAVO_HDR *h, double f) : opt(o), hdr(h), deg_factor(f) {}
  const PointOptions &opt;
  const TAVO_HDR *hdr;
  double deg_factor;  // caller's unit to degrees
  std::string text;   // the lines of the batch
  std::vector<Line> lines;
  std::unique_ptr<TAVO_COORD[]> coord{new TAVO_COORD[BATCH_POINTS]};
  std::unique_ptr<TAVO_COORD[]> given{new TAVO_COORD[BATCH_POINTS]};
  int npoints = 0;
  std::string out;
  bool write_failed = false;
};

std::string where(const std::string &name, long number) {
  return name + ":" + std::to_string(number);
}

void append_point(Run &r, const Line &l, const TAVO_COORD c) {
  char num[FIXED_MAX];
  const char *s = r.text.data();
  r.out.append(s + l.begin, l.lon_begin - l.begin);
  r.out.append(num, format_fixed(num, c[0], r.opt.decimals));
  r.out.append(s + l.lon_end, l.lat_begin - l.lon_end);
  r.out.append(num, format_fixed(num, c[1], r.opt.decimals));
  r.out.append(s + l.lat_end, l.end - l.lat_end);
}

// Transforms the batch and writes it out.  With --strict, writing stops
// before the first point that no grid governs; returns false then, having
// said which line it was.
bool flush(Run &r, const std::string &name) {
  if (r.npoints > 0) {
    std::memcpy(r.given.get(), r.coord.get(), sizeof(TAVO_COORD) * static_cast<size_t>(r.npoints));
    if (r.opt.inverse) {
      tavo_inverse(r.hdr, r.deg_factor, r.npoints, r.coord.get());
    } else {
      tavo_forward(r.hdr, r.deg_factor, r.npoints, r.coord.get());
    }
  }
  bool ok = true;
  r.out.clear();
  for (const Line &l : r.lines) {
    if (l.point < 0) {
      r.out.append(r.text, l.begin, l.end - l.begin);
      continue;
    }
    const double *c = r.coord[l.point];
    const double *g = r.given[l.point];
    // The count the library returns does not say which points it changed.
    // A moved point is governed; an unmoved one either lies outside every
    // grid or has a zero shift there, which only a lookup can tell.
    bool governed =
        c[0] != g[0] || c[1] != g[1] ||
        tavo_find_rec(r.hdr, g[0] * r.deg_factor, g[1] * r.deg_factor, nullptr) != nullptr;
    if (governed) {
      append_point(r, l, c);
    } else if (r.opt.strict) {
      complain(where(name, l.number), "no grid governs the point");
      ok = false;
      break;
    } else {
      r.out.append(r.text, l.begin, l.end - l.begin);
    }
  }
  if (!r.out.empty() && std::fwrite(r.out.data(), 1, r.out.size(), stdout) != r.out.size()) {
    r.write_failed = true;
  }
  r.text.clear();
  r.lines.clear();
  r.npoints = 0;
  return ok && !r.write_failed;
}

// Streams one input; returns an exit status.
int stream(Run &r, FILE *in, const std::string &name) {
  char *buf = nullptr;
  size_t cap = 0;
  long number = 0;
  int status = EXIT_OK;
  for (;;) {
    ssize_t len = getline(&buf, &cap, in);
    if (len < 0) break;
    ++number;
    Line l;
    l.begin = r.text.size();
    r.text.append(buf, static_cast<size_t>(len));
    l.end = r.text.size();
    l.number = number;
    double lon = 0.0, lat = 0.0;
    Kind kind = classify(r.text, l, &lon, &lat);
    if (kind == Kind::BAD && r.opt.strict) {
      r.text.resize(l.begin);
      if (flush(r, name))
        complain(where(name, number), "not a point: expected a longitude and a latitude");
      status = r.write_failed ? EXIT_ERROR : EXIT_FINDING;
      break;
    }
    if (kind == Kind::POINT) {
      l.point = r.npoints;
      r.coord[r.npoints][0] = lon;
      r.coord[r.npoints][1] = lat;
      ++r.npoints;
    }
    r.lines.push_back(l);
    if ((r.npoints == BATCH_POINTS || r.text.size() >= BATCH_BYTES) && !flush(r, name)) {
      status = r.write_failed ? EXIT_ERROR : EXIT_FINDING;
      break;
    }
  }
  if (status == EXIT_OK && ferror(in)) {
    complain(name, std::string("read error: ") + std::strerror(errno));
    status = EXIT_ERROR;
  }
  if (status == EXIT_OK && !flush(r, name)) status = r.write_failed ? EXIT_ERROR : EXIT_FINDING;
  std::free(buf);
  return status;
}

}  // namespace

int run_points(const PointOptions &opt) {
  // A text grid has nothing to read on demand: loaded without its values it
  // would give zero shifts, so it is always read whole.
  bool read_data = !opt.on_demand || tavo_filetype(opt.grid.c_str()) == TAVO_FILE_TYPE_ASC;
  TAVO_HDR *hdr = load_grid(opt.grid, TAVO_FALSE, read_data, nullptr);
  if (hdr == nullptr) return EXIT_ERROR;

  Run r(opt, hdr, opt.radians ? 180.0 / PI : 1.0);
  r.lines.reserve(BATCH_POINTS * 2);
  int status = EXIT_OK;
  std::vector<std::string> files = opt.files;
  if (files.empty()) files.push_back("-");
  for (const std::string &f : files) {
    int rc;
    if (f == "-") {
      rc = stream(r, stdin, "<stdin>");
    } else {
      FILE *in = std::fopen(f.c_str(), "r");
      if (in == nullptr) {
        // Like cat: say so, go on with the other inputs, fail at the end.
        complain(f, std::string("cannot open: ") + std::strerror(errno));
        status = EXIT_ERROR;
        continue;
      }
      rc = stream(r, in, f);
      std::fclose(in);
    }
    if (rc == EXIT_FINDING) {  // --strict stops at the first finding
      status = rc;
      break;
    }
    if (rc != EXIT_OK) status = rc;
    if (r.write_failed) break;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || r.write_failed) {
    complain("standard output", std::string("write error: ") + std::strerror(errno));
    status = EXIT_ERROR;
  }
  tavo_delete(hdr);
  return status;
}

}  // namespace tool
