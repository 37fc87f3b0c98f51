// points.cpp -- tavo forward / tavo inverse: coordinates through grids.
//
// Input is read line by line.  A line whose longitude and latitude columns
// are numbers is a point.  Everything else on the line (the other columns,
// a trailing comment, the separators) is copied as it stands, and so are
// comment lines and blank lines.  A point that is not transformed (no grid
// governs it, the inverse did not converge there, or a grid value could not
// be read) and a line that is not a point are copied too, or written as "#"
// error records with --mark, or stop the run with --strict; a run ends with
// a count of each kind on standard error, and of the points transformed with
// the faded shift of the band outside a grid.
//
// Points are gathered into batches and each batch goes through one call of
// the library per grid; a per-point call would cost a function call and
// argument checks per point for nothing.  Of several grids, each point goes
// by the one that choose_grid() names: the first that holds it, else the
// best of the fade bands it lies in.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
// Progress is shown for inputs at least this large (and a terminal).
constexpr long long PROGRESS_BYTES = 4LL << 20;

constexpr double PI = 3.14159265358979323846;
const char UTF8_BOM[] = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

enum class Kind { PASS, POINT, BAD };

// One input line held in the batch text.
struct Line {
  size_t begin = 0, end = 0;  // the line, its newline included
  // The longitude and latitude texts, when the line is a point.
  size_t lon_begin = 0, lon_end = 0, lat_begin = 0, lat_end = 0;
  long number = 0;  // line number in its file, from 1
  int point = -1;   // index into the coordinates, or -1
  Kind kind = Kind::PASS;
};

// Where the columns of a line are.
struct Layout {
  int lon_col = 0, lat_col = 1;  // from 0
  char delimiter = 0;            // 0: blanks and tabs
};

// The next column of s[*i, n): its span in *b, *e, and *i moved past it;
// false when the line has no more columns.  Without a delimiter, a column
// ends at a blank, at a '#' (a comment right after the number) or at the end
// of the line; with one, at the delimiter or the end of the line, and the
// blanks around the text are not part of it.
bool next_column(const char *s, size_t *i, size_t n, const Layout &lay, bool *ended, size_t *b,
                 size_t *e) {
  size_t k = *i;
  if (lay.delimiter == 0) {
    while (k < n && is_blank(s[k])) ++k;
    if (k == n || s[k] == '\n' || s[k] == '#') return false;
    *b = k;
    while (k < n && !is_blank(s[k]) && s[k] != '#' && s[k] != '\n') ++k;
    *e = k;
    *i = k;
    return true;
  }
  if (*ended) return false;
  size_t start = k;
  while (k < n && s[k] != lay.delimiter && s[k] != '\n') ++k;
  size_t stop = k;
  while (start < stop && is_blank(s[start])) ++start;
  while (stop > start && is_blank(s[stop - 1])) --stop;
  *b = start;
  *e = stop;
  *ended = k == n || s[k] == '\n';
  *i = *ended ? k : k + 1;  // past the delimiter
  return true;
}

// A blank line or a comment line passes; a line whose coordinate columns
// are not both numbers is BAD.
Kind classify(const std::string &text, size_t start, Line &l, const Layout &lay, double *lon,
              double *lat) {
  const char *s = text.data();
  size_t i = start;
  while (i < l.end && is_blank(s[i])) ++i;
  if (i == l.end || s[i] == '\n' || s[i] == '#') return Kind::PASS;
  i = start;
  bool ended = false;
  int last = lay.lon_col > lay.lat_col ? lay.lon_col : lay.lat_col;
  for (int col = 0; col <= last; ++col) {
    size_t b = 0, e = 0;
    if (!next_column(s, &i, l.end, lay, &ended, &b, &e)) return Kind::BAD;
    if (col == lay.lon_col) {
      l.lon_begin = b;
      l.lon_end = e;
    }
    if (col == lay.lat_col) {
      l.lat_begin = b;
      l.lat_end = e;
    }
  }
  if (!parse_number(s + l.lon_begin, s + l.lon_end, lon)) return Kind::BAD;
  if (!parse_number(s + l.lat_begin, s + l.lat_end, lat)) return Kind::BAD;
  return Kind::POINT;
}

// Points of one kind (not transformed, or faded), and where the first was.
struct Tally {
  long count = 0;
  std::string first;  // "file:line"
  void add(const std::string &name, long number) {
    if (count++ == 0) first = name + ":" + std::to_string(number);
  }
};

struct Run {
  Run(const PointOptions &o, const std::vector<Grid> &g, double f) : opt(o), grids(g), factor(f) {}
  const PointOptions &opt;
  const std::vector<Grid> &grids;
  double factor;  // caller's unit to degrees
  Layout layout;
  std::string text;  // the lines of the batch
  std::vector<Line> lines;
  std::unique_ptr<TAVO_COORD[]> coord{new TAVO_COORD[BATCH_POINTS]};
  std::unique_ptr<TAVO_COORD[]> work{new TAVO_COORD[BATCH_POINTS]};
  std::unique_ptr<int[]> pending{new int[BATCH_POINTS]};
  // Per point of the batch: its TAVO_OUTCOME_*, that of the grid that
  // transformed it, or else why no grid did.
  std::vector<unsigned char> outcome = std::vector<unsigned char>(BATCH_POINTS);
  std::vector<unsigned char> work_outcome = std::vector<unsigned char>(BATCH_POINTS);
  // Of several grids: the one that is to carry each point next (-1: none,
  // or done), and how many have tried.
  std::vector<int> owner = std::vector<int>(BATCH_POINTS);
  std::vector<int> tries = std::vector<int>(BATCH_POINTS);
  int npoints = 0;
  std::string out;
  bool write_failed = false;
  long points = 0;  // points read, for the progress line
  Tally outside, not_converged, unreadable, no_way_back, faded, bad;
};

// The tool's own outcome beside the library's TAVO_OUTCOME_* values: the
// inverse through several grids, where no grid of the list carries the
// point back to where that grid governs.
constexpr unsigned char NO_WAY_BACK = 100;

bool transformed(unsigned char outcome) {
  return outcome == TAVO_OUTCOME_INSIDE || outcome == TAVO_OUTCOME_FADED;
}

// Why a point was not transformed: the --strict message, the --mark text.
struct Reason {
  const char *strict, *mark;
};
Reason reason_of(unsigned char outcome) {
  switch (outcome) {
    case TAVO_OUTCOME_NOT_CONVERGED:
      return {"the inverse did not converge at the point",
              "not transformed, the inverse did not converge"};
    case TAVO_OUTCOME_UNREADABLE:
      return {"a grid value could not be read from the file",
              "not transformed, a grid value could not be read"};
    case NO_WAY_BACK:
      return {"no grid of the list carries the point back",
              "not transformed, no grid of the list carries it back"};
    default:
      return {"no grid governs the point", "not transformed, outside every grid"};
  }
}

void append_point(Run &r, const Line &l, const TAVO_COORD c) {
  char num[FIXED_MAX];
  const char *s = r.text.data();
  // The two texts are replaced in the order they stand on the line.
  bool lon_first = l.lon_begin < l.lat_begin;
  size_t b1 = lon_first ? l.lon_begin : l.lat_begin, e1 = lon_first ? l.lon_end : l.lat_end;
  size_t b2 = lon_first ? l.lat_begin : l.lon_begin, e2 = lon_first ? l.lat_end : l.lon_end;
  double v1 = lon_first ? c[0] : c[1], v2 = lon_first ? c[1] : c[0];
  r.out.append(s + l.begin, b1 - l.begin);
  r.out.append(num, format_fixed(num, v1, r.opt.decimals));
  r.out.append(s + e1, b2 - e1);
  r.out.append(num, format_fixed(num, v2, r.opt.decimals));
  r.out.append(s + e2, l.end - e2);
}

// An error record: the line behind a comment mark that says why, so that
// the output can be read again.
void append_mark(Run &r, const Line &l, const char *why) {
  r.out += "# line " + std::to_string(l.number) + ": " + why + ": ";
  r.out.append(r.text, l.begin, l.end - l.begin);
  if (r.out.back() != '\n') r.out += '\n';
}

// Carries the m points of the batch whose indices are in r.pending through
// one grid, by one call of the library; their outcomes go to work_outcome.
void transform_with(Run &r, const TAVO_HDR *hdr, int m) {
  for (int k = 0; k < m; ++k) {
    r.work[k][0] = r.coord[r.pending[k]][0];
    r.work[k][1] = r.coord[r.pending[k]][1];
  }
  const unsigned int flags = r.opt.no_fade ? TAVO_TRANSFORM_NO_FADE : 0u;
  tavo_transform_ex(hdr, r.factor, m, r.work.get(), r.opt.inverse ? 0 : 1, flags,
                    r.work_outcome.data());
}

// Carries the batch's points through the grids: each point by the grid
// that choose_grid() names for it, the points of one grid in one call, with
// the outcome that grid gives.  The inverse chooses by the point as given.
void transform_batch(Run &r) {
  const int n = r.npoints;
  const bool fade = !r.opt.no_fade;
  std::fill(r.outcome.begin(), r.outcome.begin() + n, TAVO_OUTCOME_OUTSIDE);
  if (r.grids.size() == 1) {
    for (int i = 0; i < n; ++i) r.pending[i] = i;
    transform_with(r, r.grids[0].hdr.get(), n);
    for (int i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(i);
      r.outcome[k] = r.work_outcome[k];
      if (!transformed(r.outcome[k])) continue;
      r.coord[i][0] = r.work[i][0];
      r.coord[i][1] = r.work[i][1];
    }
    return;
  }
  // The inverse through a list must land where the grid that carried it
  // back governs: a point inside one grid near its edge can come back into
  // that grid's band where another grid of the list holds it, and the
  // forward through the list would then not give the point again.  Such a
  // point is carried back again, from the point as given, by the grid that
  // governs where it landed; one that has tried as many grids as the list
  // holds, or lands where no grid governs, has no inverse through the list
  // and is left as given.
  int pending = 0;
  for (int i = 0; i < n; ++i) {
    const double *c = r.coord[i];
    const int g = choose_grid(r.grids, c[0] * r.factor, c[1] * r.factor, fade).grid;
    r.owner[static_cast<size_t>(i)] = g;
    r.tries[static_cast<size_t>(i)] = 0;
    if (g >= 0) ++pending;
  }
  const int ngrids = static_cast<int>(r.grids.size());
  while (pending > 0) {
    for (int g = 0; g < ngrids; ++g) {
      int m = 0;
      for (int i = 0; i < n; ++i)
        if (r.owner[static_cast<size_t>(i)] == g) r.pending[m++] = i;
      if (m == 0) continue;
      transform_with(r, r.grids[static_cast<size_t>(g)].hdr.get(), m);
      for (int k = 0; k < m; ++k) {
        const size_t i = static_cast<size_t>(r.pending[k]);
        const double *w = r.work[k];
        const unsigned char how = r.work_outcome[static_cast<size_t>(k)];
        --pending;
        r.owner[i] = -1;
        r.outcome[i] = how;
        if (!transformed(how)) continue;
        if (r.opt.inverse) {
          const int at = choose_grid(r.grids, w[0] * r.factor, w[1] * r.factor, fade).grid;
          if (at != g) {
            r.outcome[i] = NO_WAY_BACK;
            if (at >= 0 && ++r.tries[i] < ngrids) {
              r.owner[i] = at;
              ++pending;
            }
            continue;
          }
        }
        r.coord[i][0] = w[0];
        r.coord[i][1] = w[1];
      }
    }
  }
}

// Transforms the batch and writes it out.  With --strict, writing stops
// before the first point that is not transformed; returns false then,
// having said which line it was and why.
bool flush(Run &r, const std::string &name) {
  if (r.npoints > 0) transform_batch(r);
  bool ok = true;
  r.out.clear();
  for (const Line &l : r.lines) {
    if (l.kind == Kind::PASS) {
      r.out.append(r.text, l.begin, l.end - l.begin);
    } else if (l.kind == Kind::BAD) {
      r.bad.add(name, l.number);
      if (r.opt.mark) {
        append_mark(r, l, "not a point");
      } else {
        r.out.append(r.text, l.begin, l.end - l.begin);
      }
    } else if (transformed(r.outcome[static_cast<size_t>(l.point)])) {
      if (r.outcome[static_cast<size_t>(l.point)] == TAVO_OUTCOME_FADED)
        r.faded.add(name, l.number);
      append_point(r, l, r.coord[l.point]);
    } else {
      const unsigned char how = r.outcome[static_cast<size_t>(l.point)];
      const Reason why = reason_of(how);
      if (r.opt.strict) {
        complain(name + ":" + std::to_string(l.number), why.strict);
        ok = false;
        break;
      }
      (how == TAVO_OUTCOME_NOT_CONVERGED ? r.not_converged
       : how == TAVO_OUTCOME_UNREADABLE  ? r.unreadable
       : how == NO_WAY_BACK              ? r.no_way_back
                                         : r.outside)
          .add(name, l.number);
      if (r.opt.mark) {
        append_mark(r, l, why.mark);
      } else {
        r.out.append(r.text, l.begin, l.end - l.begin);
      }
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

// "points done, share of the input, rate" on a terminal, rewritten in place.
struct Progress {
  bool on = false;
  long long size = 0, done = 0;
  long reported = 0;
  bool shown = false;
  std::chrono::steady_clock::time_point start, last;
  std::string name;

  void begin(FILE *in, const std::string &n) {
    struct stat st;
    on = isatty(STDERR_FILENO) == 1 && fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size >= PROGRESS_BYTES;
    size = on ? static_cast<long long>(st.st_size) : 0;
    done = 0;
    reported = 0;
    shown = false;
    name = n;
    start = last = std::chrono::steady_clock::now();
  }
  // Every 65536 points: the first report at once, the later ones at most
  // four times a second.
  void step(long long bytes, long points) {
    done += bytes;
    if (!on || (points & 0xffff) != 0 || points == reported) return;
    reported = points;
    auto now = std::chrono::steady_clock::now();
    if (shown && now - last < std::chrono::milliseconds(250)) return;
    shown = true;
    last = now;
    double secs = std::chrono::duration<double>(now - start).count();
    std::fprintf(stderr, "\rtavo: %s: %ld points, %d%%, %.2f million points/s ", name.c_str(),
                 points, static_cast<int>(100.0 * static_cast<double>(done) / size),
                 secs > 0 ? points / secs / 1e6 : 0.0);
  }
  void end() {
    if (on) std::fputs("\r\033[K", stderr);
    on = false;
  }
};

// Streams one input; returns an exit status.
int stream(Run &r, FILE *in, const std::string &name) {
  char *buf = nullptr;
  size_t cap = 0;
  long number = 0;
  int status = EXIT_OK;
  Progress progress;
  progress.begin(in, name);
  for (;;) {
    ssize_t len = getline(&buf, &cap, in);
    if (len < 0) break;
    ++number;
    if (std::memchr(buf, '\0', static_cast<size_t>(len)) != nullptr) {
      flush(r, name);
      complain(name + ":" + std::to_string(number),
               "binary data (a NUL byte), not points; stopped here");
      status = EXIT_ERROR;
      break;
    }
    Line l;
    l.begin = r.text.size();
    r.text.append(buf, static_cast<size_t>(len));
    l.end = r.text.size();
    l.number = number;
    size_t start = l.begin;
    // A byte-order mark before the first line is kept, and not read.
    if (number == 1 && len >= 3 && std::memcmp(buf, UTF8_BOM, 3) == 0) start += 3;
    double lon = 0.0, lat = 0.0;
    l.kind =
        number <= r.opt.skip_lines ? Kind::PASS : classify(r.text, start, l, r.layout, &lon, &lat);
    if (l.kind == Kind::BAD && r.opt.strict) {
      r.text.resize(l.begin);
      if (flush(r, name))
        complain(name + ":" + std::to_string(number),
                 "not a point: expected a longitude and a latitude");
      status = r.write_failed ? EXIT_ERROR : EXIT_FINDING;
      break;
    }
    if (l.kind == Kind::POINT) {
      l.point = r.npoints;
      r.coord[r.npoints][0] = lon;
      r.coord[r.npoints][1] = lat;
      ++r.npoints;
      ++r.points;
    }
    r.lines.push_back(l);
    progress.step(len, r.points);
    if ((r.npoints == BATCH_POINTS || r.text.size() >= BATCH_BYTES) && !flush(r, name)) {
      status = r.write_failed ? EXIT_ERROR : EXIT_FINDING;
      break;
    }
  }
  progress.end();
  if (status == EXIT_OK && ferror(in)) {
    complain(name, std::string("read error: ") + std::strerror(errno));
    status = EXIT_ERROR;
  }
  if (status == EXIT_OK && !flush(r, name)) status = r.write_failed ? EXIT_ERROR : EXIT_FINDING;
  std::free(buf);
  return status;
}

// A grid file named as a points file (as in `tavo forward a.gsb b.gsb`):
// by its name, or by its first keyword.
bool looks_like_grid(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return tavo_filetype(path.c_str()) != TAVO_FILE_TYPE_UNKNOWN ||
         begins_like_grid(path, TAVO_FILE_TYPE_BIN);
}

// "N point(s) TEXT, not transformed (the first on this line; ...)".
void report_tally(const Tally &t, const char *what, const char *after) {
  if (t.count == 0) return;
  complain(t.first, std::to_string(t.count) + (t.count == 1 ? " point " : " points ") + what +
                        " (the first on this line" + after + ")");
}

void report_not_transformed(const Run &r) {
  const char *flags = "; --mark flags them in the output, --strict stops at the first";
  report_tally(r.outside, "outside every grid, not transformed", flags);
  report_tally(r.not_converged, "where the inverse did not converge, not transformed", flags);
  report_tally(r.unreadable, "whose grid values could not be read, not transformed", flags);
  report_tally(r.no_way_back,
               "that no grid of the list carries back to where it governs, not transformed", flags);
  report_tally(r.faded, "in the band outside a grid, transformed with a faded shift",
               "; --no-fade leaves them as given");
  if (r.bad.count > 0) {
    complain(r.bad.first, std::to_string(r.bad.count) +
                              (r.bad.count == 1 ? " line is" : " lines are") +
                              " not a point (the first on this line): the longitude and "
                              "latitude columns must be numbers (see --columns, --delimiter)");
  }
}

}  // namespace

int run_points(const PointOptions &opt) {
  std::vector<std::string> files = opt.files;
  if (files.empty()) files.push_back("-");
  for (const std::string &f : files) {
    if (f != "-" && looks_like_grid(f)) {
      complain(f,
               "is a grid file, not points (several grids are given as one argument: "
               "A.gsb,B.gsb)");
      return EXIT_ERROR;
    }
  }
  std::vector<Grid> grids;
  if (!load_grid_list(opt.grids, false, !opt.on_demand, &grids)) return EXIT_ERROR;

  Run r(opt, grids, opt.radians ? 180.0 / PI : 1.0);
  r.layout.lon_col = opt.columns[opt.lat_first ? 1 : 0] - 1;
  r.layout.lat_col = opt.columns[opt.lat_first ? 0 : 1] - 1;
  r.layout.delimiter = opt.delimiter.empty() ? 0 : opt.delimiter[0];
  r.lines.reserve(BATCH_POINTS * 2);
  int status = EXIT_OK;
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
    if (r.write_failed || rc == EXIT_ERROR) break;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || r.write_failed) {
    complain("standard output", std::string("write error: ") + std::strerror(errno));
    return EXIT_ERROR;
  }
  report_not_transformed(r);
  return status;
}

}  // namespace tool
