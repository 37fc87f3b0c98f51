// test_hostile.cpp -- damaged and hostile files: each one must load or fail
// with the right code, without a crash, a hang or unbounded memory, and
// every operation on whatever handle comes back must be safe.
//
// Each file is loaded in a child process (every combination of keep_orig
// and read_data, with and without an extent, each handle then put through
// every operation by fuzz/exercise.h), so that one crash is reported as a
// failure of its own row and the others still run.  The child has a time
// guard and, outside sanitizer builds, an address-space limit.
//
// Set TAVO_HOSTILE_CORPUS=DIR to also write every file of the table to
// DIR/bin and DIR/asc: they are the fuzzers' crafted seeds.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/exercise.h"
#include "fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TAVO_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVO_UNDER_SANITIZER 1
#endif
#if defined(__has_include)
#if __has_include(<sanitizer/lsan_interface.h>) && defined(TAVO_UNDER_SANITIZER)
#include <sanitizer/lsan_interface.h>
#define TAVO_HAVE_LSAN 1
#endif
#endif

namespace {

using tavo_exercise::Outcome;

constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double INF_VALUE = std::numeric_limits<double>::infinity();

// Codes a load may give: one set without the values read, one with.
struct Expect {
  std::set<int> no_data;
  std::set<int> data;
  int fixed_set = 0;        // repair bits a clean load (code 0) must have set
  int fixed_clear = 0;      // and bits it must not have set
  bool values_cut = false;  // values missing: a window may keep only those there
};

Expect codes(std::set<int> both) { return {both, both}; }
Expect ok_codes() { return codes({0}); }
Expect codes(std::set<int> no_data, std::set<int> data) { return {no_data, data}; }
Expect values_cut(Expect e) {
  e.values_cut = true;
  return e;
}
Expect with_fixed(Expect e, int set, int clear = 0) {
  e.fixed_set = set;
  e.fixed_clear = clear;
  return e;
}

struct Row {
  std::string name;  // also the file name, with its extension
  std::string bytes;
  Expect expect;
  bool full = true;  // all dump modes; write both kinds and load them back
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

// ---- running one file in a child ----

struct ChildResult {
  std::string died;  // empty when the child finished normally
  std::vector<Outcome> outcomes;
  std::vector<std::string> problems;
};

int timeout_seconds() {
  const char *v = getenv("TAVO_HOSTILE_TIMEOUT");
  int t = v ? atoi(v) : 0;
  return t > 0 ? t : 300;
}

ChildResult run_isolated(const std::string &path, bool full, const TAVO_EXTENT *extent = nullptr) {
  ChildResult res;
  int fds[2];
  if (pipe(fds) != 0) {
    res.died = "pipe failed";
    return res;
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    res.died = "fork failed";
    return res;
  }
  if (pid == 0) {
    close(fds[0]);
#ifndef TAVO_UNDER_SANITIZER
    // A load that sizes its arrays from a hostile count must fail cleanly
    // rather than take the machine's memory.
    struct rlimit lim = {4UL << 30, 4UL << 30};
    setrlimit(RLIMIT_AS, &lim);
#endif
    alarm(static_cast<unsigned>(timeout_seconds()));
    tavo_exercise::Report rep;
    std::vector<Outcome> outs = tavo_exercise::load_every_way(path, rep, "hostile", full, extent);
    std::ostringstream o;
    for (const Outcome &x : outs)
      o << "O " << x.keep_orig << ' ' << x.read_data << ' ' << x.extent << ' ' << x.rc << ' '
        << x.handle << ' ' << x.fixed << '\n';
    for (const std::string &p : rep.problems) o << "P " << p << '\n';
    std::string s = o.str();
    for (size_t off = 0; off < s.size();) {
      ssize_t n = write(fds[1], s.data() + off, s.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fds[1]);
#ifdef TAVO_HAVE_LSAN
    __lsan_do_leak_check();  // _exit skips the sanitizer's exit-time check
#endif
    _exit(0);  // no atexit handlers: they belong to the parent
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFSIGNALED(st))
    res.died = WTERMSIG(st) == SIGALRM ? "did not finish in time"
                                       : std::string("killed by signal ") + strsignal(WTERMSIG(st));
  else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
    res.died = "exited with status " + std::to_string(WEXITSTATUS(st));
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("O ", 0) == 0) {
      Outcome x{};
      int ext = 0, handle = 0;
      std::istringstream f(line.substr(2));
      f >> x.keep_orig >> x.read_data >> ext >> x.rc >> handle >> x.fixed;
      x.extent = ext != 0;
      x.handle = handle != 0;
      res.outcomes.push_back(x);
    } else if (line.rfind("P ", 0) == 0) {
      res.problems.push_back(line.substr(2));
    }
  }
  return res;
}

std::string join(const std::set<int> &s) {
  std::string t;
  for (int v : s) t += (t.empty() ? "" : ",") + std::to_string(v);
  return t;
}

void export_to_corpus(const Row &row) {
  const char *dir = getenv("TAVO_HOSTILE_CORPUS");
  if (!dir || !*dir) return;
  bool text = tavo_filetype(row.name.c_str()) == TAVO_FILE_TYPE_ASC;
  std::filesystem::path d = std::filesystem::path(dir) / (text ? "asc" : "bin");
  std::filesystem::create_directories(d);
  fx::write_file((d / row.name).string(), row.bytes);
}

// Loads path every way in a child and checks the codes against the row's
// expectation (row.bytes is not used here).
void check_path(const Row &row, const std::string &path, const TAVO_EXTENT *extent = nullptr) {
  SCOPED_TRACE(row.name);
  const bool text = tavo_filetype(path.c_str()) == TAVO_FILE_TYPE_ASC;
  ChildResult res = run_isolated(path, row.full, extent);
  EXPECT_EQ(res.died, "") << row.name;
  for (const std::string &p : res.problems) ADD_FAILURE() << row.name << ": " << p;
  EXPECT_EQ(res.outcomes.size(), 8u) << row.name;
  for (const Outcome &x : res.outcomes) {
    std::set<int> allowed = x.read_data ? row.expect.data : row.expect.no_data;
    if (x.extent) {
      // Clipping runs only after clean headers, and may drop every grid
      // or the rows whose values were missing.
      allowed.insert(row.expect.no_data.begin(), row.expect.no_data.end());
      allowed.insert(row.expect.data.begin(), row.expect.data.end());
      if (row.expect.values_cut) allowed.insert(0);
      if (allowed.count(0)) allowed.insert(TAVO_ERR_INV_EXTENT);
    }
    EXPECT_TRUE(allowed.count(x.rc))
        << row.name << " keep_orig " << x.keep_orig << " read_data " << x.read_data << " extent "
        << x.extent << ": code " << x.rc << ", expected one of " << join(allowed);
    if (text) {
      // A text load hands back a handle exactly when it succeeded.
      EXPECT_EQ(x.handle, x.rc == 0) << row.name << ": code " << x.rc;
    } else if (x.rc != TAVO_ERR_NO_MEMORY && x.rc != TAVO_ERR_CANNOT_OPEN_FILE) {
      // A binary load returns the handle with every error after creation.
      EXPECT_TRUE(x.handle) << row.name << ": code " << x.rc;
    }
    if (x.rc == 0 && !x.extent && x.handle) {
      EXPECT_EQ(x.fixed & row.expect.fixed_set, row.expect.fixed_set)
          << row.name << ": fixed " << x.fixed;
      EXPECT_EQ(x.fixed & row.expect.fixed_clear, 0) << row.name << ": fixed " << x.fixed;
    }
  }
}

void check_row(const Row &row) {
  export_to_corpus(row);
  check_path(row, fx::put(row.name, row.bytes));
}

// ---- the files ----

std::string bin_name(const std::string &n) { return n + ".gsb"; }

// A 4-byte integer written over a little-endian image.
std::string patch_i32(std::string bytes, size_t at, int32_t v) {
  std::memcpy(&bytes[at], &v, 4);
  return bytes;
}

// The first occurrence of from replaced by to.  Runs while the tests are
// registered: a text that is not there makes a file no reader accepts, so
// its row fails by name.
std::string replace_text(std::string s, const std::string &from, const std::string &to) {
  size_t at = s.find(from);
  if (at == std::string::npos) return "NOT FOUND: " + from;
  return s.replace(at, from.size(), to);
}
std::string asc_name(const std::string &n) { return n + ".gsa"; }

// Both representations of one damaged grid, expecting the same codes
// except where the text reader differs (it returns no handle on error).
void add_both(std::vector<Row> &rows, const std::string &name, const fx::Grid &g, Expect bin,
              Expect asc, bool full = true) {
  rows.push_back({bin_name(name), fx::to_gsb(g), bin, full});
  rows.push_back({asc_name(name), fx::to_gsa(g), asc, full});
}

fx::Grid with_sub(std::function<void(fx::SubFile &)> damage) {
  fx::Grid g = fx::simple_grid();
  damage(g.subs[0]);
  return g;
}

// A grid of 2 x 2 nodes (one cell) in seconds, lat s..s+inc, lon (west
// positive) e..e+inc.
fx::SubFile cell(const std::string &name, const std::string &parent, double s, double e,
                 double inc) {
  return fx::make_sub(name, parent, s, s + inc, e, e + inc, inc, inc);
}

std::vector<Row> header_rows() {
  std::vector<Row> rows;
  const Expect ok = codes({0});

  // Counts in the overview that no tiny file can hold.
  for (long long nf : {100000000LL, static_cast<long long>(INT_MAX)}) {
    fx::Grid g = fx::simple_grid();
    g.num_file = nf;
    add_both(rows, "num_file_" + std::to_string(nf), g, codes({TAVO_ERR_NO_MEMORY, TAVO_ERR_IOERR}),
             codes({TAVO_ERR_NO_MEMORY, TAVO_ERR_UNEXPECTED_EOF}));
  }
  // Counts of zero or below.  The fixture takes a negative count as "not
  // set", so these are written into the images directly: NUM_FILE's
  // integer at byte 40, the first GS_COUNT's at 344.
  for (int n : {0, -1, INT_MIN}) {
    const std::string label = n == INT_MIN ? "int_min" : std::to_string(n);
    rows.push_back({bin_name("num_file_" + label), patch_i32(fx::to_gsb(fx::simple_grid()), 40, n),
                    codes({TAVO_ERR_INV_NUM_FILE})});
    rows.push_back({asc_name("num_file_" + label),
                    replace_text(fx::to_gsa(fx::simple_grid()), "NUM_FILE 1\n",
                                 "NUM_FILE " + std::to_string(n) + "\n"),
                    codes({TAVO_ERR_INV_NUM_FILE})});
    rows.push_back({bin_name("gs_count_" + label), patch_i32(fx::to_gsb(fx::simple_grid()), 344, n),
                    codes({TAVO_ERR_INV_GS_COUNT})});
    rows.push_back({asc_name("gs_count_" + label),
                    replace_text(fx::to_gsa(fx::simple_grid()), "GS_COUNT 12\n",
                                 "GS_COUNT " + std::to_string(n) + "\n"),
                    codes({TAVO_ERR_INV_GS_COUNT})});
  }
  // GS_COUNT far beyond the file: the values would lie past its end.  The
  // text file has no end line, so that it ends inside the values.
  {
    fx::Grid g = with_sub([](fx::SubFile &s) { s.gs_count = INT_MAX; });
    rows.push_back({bin_name("gs_count_int_max"), fx::to_gsb(g),
                    codes({TAVO_ERR_IOERR}, {TAVO_ERR_NO_MEMORY, TAVO_ERR_IOERR})});
    g.end = false;
    rows.push_back(
        {asc_name("gs_count_int_max"), fx::to_gsa(g),
         codes({TAVO_ERR_UNEXPECTED_EOF}, {TAVO_ERR_NO_MEMORY, TAVO_ERR_UNEXPECTED_EOF})});
  }

  // Increments and bounds no grid can have.  The loaders do not check the
  // geometry (validation does), so these load; what matters is what every
  // operation then does with them.  A text file cannot hold a value that is
  // not finite: its "nan" or "inf" is no decimal number and is refused.
  const std::vector<std::pair<std::string, double>> bad = {
      {"nan", NAN_VALUE}, {"inf", INF_VALUE}, {"minf", -INF_VALUE}, {"zero", 0.0},
      {"neg", -3600.0},   {"huge", 1e308},    {"tiny", 1e-300}};
  for (const auto &[label, v] : bad) {
    const std::vector<std::pair<std::string, std::function<void(fx::SubFile &)>>> fields = {
        {"lat_inc", [v = v](fx::SubFile &s) { s.lat_inc = v; }},
        {"lon_inc", [v = v](fx::SubFile &s) { s.lon_inc = v; }},
        {"s_lat", [v = v](fx::SubFile &s) { s.s_lat = v; }},
        {"n_lat", [v = v](fx::SubFile &s) { s.n_lat = v; }},
        {"e_lon", [v = v](fx::SubFile &s) { s.e_lon = v; }},
        {"w_lon", [v = v](fx::SubFile &s) { s.w_lon = v; }},
    };
    for (const auto &[field, damage] : fields) {
      fx::Grid g = with_sub(damage);
      add_both(rows, field + "_" + label, g, ok,
               std::isfinite(v) ? ok : codes({TAVO_ERR_INVALID_LINE}));
    }
  }
  {
    // South above north, east of west swapped.
    fx::Grid g = with_sub([](fx::SubFile &s) {
      std::swap(s.s_lat, s.n_lat);
      std::swap(s.e_lon, s.w_lon);
    });
    add_both(rows, "bounds_swapped", g, ok, ok);
  }

  // Rows x columns against GS_COUNT: fewer nodes than the bounds call for,
  // and more.
  {
    fx::Grid g = fx::simple_grid();
    g.subs[0].nodes.resize(5);  // 3 x 4 lattice, 5 records
    add_both(rows, "count_below_lattice", g, ok, ok);
    fx::Grid h = fx::simple_grid();
    h.subs[0].nodes.resize(20, fx::default_node(1, 1));
    add_both(rows, "count_above_lattice", h, ok, ok);
    fx::Grid one = fx::simple_grid();
    one.subs[0].nodes.resize(1);
    add_both(rows, "count_one", one, ok, ok);
  }

  // One row, one column, one node.
  add_both(
      rows, "one_row",
      [] {
        fx::Grid g;
        g.subs.push_back(fx::make_sub("ROW", "NONE", 3600, 3600, 0, 10800, 3600, 3600));
        return g;
      }(),
      ok, ok);
  add_both(
      rows, "one_column",
      [] {
        fx::Grid g;
        g.subs.push_back(fx::make_sub("COL", "NONE", 0, 10800, 3600, 3600, 3600, 3600));
        return g;
      }(),
      ok, ok);
  add_both(
      rows, "one_node",
      [] {
        fx::Grid g;
        g.subs.push_back(fx::make_sub("NODE", "NONE", 3600, 3600, 3600, 3600, 3600, 3600));
        return g;
      }(),
      ok, ok);
  {
    // A one-row child inside a parent: the search descends into it.
    fx::Grid g = fx::parent_child_grid();
    g.subs[1] = fx::make_sub("CHILD", "PARENT", 42, 42, 77, 79, 0.5, 0.5);
    add_both(rows, "one_row_child", g, ok, ok);
  }

  // Bounds off their lattice: half a cell and 0.4 of a cell past it (the
  // row count rounds up in the first case, down in the second), while the
  // file holds the 3 x 4 nodes it had.
  for (double frac : {0.5, 0.4, -0.5}) {
    fx::Grid g = fx::simple_grid();
    g.subs[0].n_lat += frac * 3600;
    g.subs[0].w_lon += frac * 3600;
    add_both(rows, "off_lattice_" + std::to_string(static_cast<int>(frac * 10)), g, ok, ok);
  }

  // Parents: loops, self-parents, blank and duplicate names, a parent that
  // does not exist.
  {
    fx::Grid g;
    g.gs_type = "DEGREES";
    g.subs.push_back(fx::make_sub("TOP", "NONE", 0, 10, 0, 10, 1, 1));
    g.subs.push_back(fx::make_sub("A", "B", 1, 3, 1, 3, 0.5, 0.5));
    g.subs.push_back(fx::make_sub("B", "A", 4, 6, 4, 6, 0.5, 0.5));
    add_both(rows, "parent_loop", g, codes({TAVO_ERR_PARENT_LOOP}), codes({TAVO_ERR_PARENT_LOOP}));
    fx::Grid only = g;
    only.subs.erase(only.subs.begin());
    add_both(rows, "parent_loop_only", only, codes({TAVO_ERR_NO_TOP_LEVEL_PARENT}),
             codes({TAVO_ERR_NO_TOP_LEVEL_PARENT}));
    fx::Grid self = g;
    self.subs[1].parent = "A";
    add_both(rows, "self_parent", self, codes({TAVO_ERR_INV_PARENT_NAME}),
             codes({TAVO_ERR_INV_PARENT_NAME}));
    fx::Grid missing = g;
    missing.subs[1].parent = "NOSUCH";
    add_both(rows, "parent_missing", missing, codes({TAVO_ERR_PARENT_NOT_FOUND}),
             codes({TAVO_ERR_PARENT_NOT_FOUND}));
    fx::Grid blank_both = g;
    blank_both.subs[1].name = "";
    blank_both.subs[1].parent = "";
    add_both(rows, "blank_name_and_parent", blank_both, codes({TAVO_ERR_INV_PARENT_NAME}),
             codes({TAVO_ERR_INV_PARENT_NAME}));
  }
  {
    fx::Grid g = fx::parent_child_grid();
    g.subs[1].name = "";
    g.subs[1].parent = "PARENT";
    add_both(rows, "blank_name", g, with_fixed(ok, TAVO_FIX_SUBNAME_BLANK),
             with_fixed(ok, TAVO_FIX_SUBNAME_BLANK));
    fx::Grid p = fx::parent_child_grid();
    p.subs[1].parent = "";
    add_both(rows, "blank_parent", p, with_fixed(ok, TAVO_FIX_PARENT_BLANK),
             with_fixed(ok, TAVO_FIX_PARENT_BLANK));
    fx::Grid d = fx::parent_child_grid();
    d.subs.push_back(d.subs[0]);  // a second PARENT, and CHILD names the first
    d.subs.push_back(d.subs[1]);  // and a second CHILD
    add_both(rows, "duplicate_names", d, ok, ok);
    fx::Grid bin_names = fx::parent_child_grid();
    bin_names.subs[0].name = std::string("PA\0\x01\xff\x7f", 6);
    bin_names.subs[1].parent = std::string("PA\0\x01\xff\x7f", 6);
    rows.push_back({bin_name("unprintable_names"), fx::to_gsb(bin_names),
                    with_fixed(ok, TAVO_FIX_UNPRINTABLE)});
  }

  // A chain of 1000 grids, each nested in the one before.
  {
    fx::Grid g;
    for (int i = 0; i < 1000; i++) {
      double inc = 4000.0 - 2 * i;
      g.subs.push_back(cell("G" + std::to_string(i), i ? "G" + std::to_string(i - 1) : "NONE",
                            100.0 + i, 100.0 + i, inc));
    }
    add_both(rows, "chain_1000", g, ok, ok, false);
  }
  // 10000 sub-files: 100 x 100 top-level cells side by side.
  {
    fx::Grid g;
    for (int i = 0; i < 10000; i++)
      g.subs.push_back(
          cell("C" + std::to_string(i), "NONE", 3600.0 * (i / 100), 3600.0 * (i % 100), 3600));
    add_both(rows, "subfiles_10000", g, ok, ok, false);
  }

  // Binary oddities: big-endian, no pads, a wrong end record, a file that is
  // the overview only.
  {
    fx::Grid g = fx::parent_child_grid();
    rows.push_back({bin_name("big_endian_unpadded"), fx::to_gsb(g, true, false), ok});
    fx::Grid e = fx::simple_grid();
    e.end_kw = "FINISH";
    e.end_filler = "\x01\x02";
    rows.push_back({bin_name("bad_end_record"), fx::to_gsb(e),
                    with_fixed(ok, TAVO_FIX_END_NAME | TAVO_FIX_END_PAD)});
    fx::Grid ty = fx::simple_grid();
    ty.gs_type = "seconds";
    add_both(rows, "gs_type_lower", ty, with_fixed(ok, TAVO_FIX_LOWERCASE),
             with_fixed(ok, TAVO_FIX_LOWERCASE));
    fx::Grid bad_type = fx::simple_grid();
    bad_type.gs_type = "RADIANS";
    add_both(rows, "gs_type_unknown", bad_type, codes({TAVO_ERR_INV_GS_TYPE}),
             codes({TAVO_ERR_INV_GS_TYPE}));
    fx::Grid orec = fx::simple_grid();
    orec.num_orec = 12;
    add_both(rows, "num_orec_12", orec, codes({TAVO_ERR_INV_NUM_OREC}),
             codes({TAVO_ERR_INV_NUM_OREC}));
    fx::Grid srec = fx::simple_grid();
    srec.num_srec = 0;
    add_both(rows, "num_srec_0", srec, codes({TAVO_ERR_INV_NUM_SREC}),
             codes({TAVO_ERR_INV_NUM_SREC}));
  }
  return rows;
}

// Text files damaged line by line.
std::vector<Row> text_rows() {
  std::vector<Row> rows;
  const std::string good = fx::to_gsa(fx::simple_grid());
  auto replace = [&](const std::string &from, const std::string &to) {
    return replace_text(good, from, to);
  };
  const Expect ok = codes({0});

  // 300 characters: the reader takes 255 and then the rest as a line of
  // its own.  Trailing blanks make an empty second piece; numbers past the
  // cut make a data line of three tokens.
  rows.push_back({asc_name("line_300_blank_tail"),
                  replace("SYSTEM_F OLD\n", "SYSTEM_F OLD" + std::string(288, ' ') + "\n"), ok});
  rows.push_back({asc_name("line_300_data"),
                  replace("\n0.25 -0.5 ", "\n0.25 -0.5" + std::string(290, ' ') + "7 "),
                  codes({TAVO_ERR_INVALID_LINE})});
  rows.push_back({asc_name("line_300_comment"),
                  replace("SYSTEM_F OLD\n", "SYSTEM_F OLD\n" + std::string(300, '#') + "\n"), ok});
  // A 300-character value: its tail becomes the next header line and every
  // later line moves up by one: LONG_INC's 3600 is read as GS_COUNT, the
  // GS_COUNT line as a value, and the end line lands among the values (a
  // line of one token), or a reader that first weighs the count against
  // the bytes left finds the file too short.
  rows.push_back({asc_name("line_300_value"),
                  replace("SYSTEM_F OLD\n", "SYSTEM_F " + std::string(291, 'A') + "\n"),
                  codes({TAVO_ERR_INVALID_LINE, TAVO_ERR_UNEXPECTED_EOF})});
  // 100 tokens (in fewer than 255 characters): the last token holds the
  // rest of the line.
  {
    std::string many;
    for (int i = 1; i <= 100; i++) many += " 0";
    rows.push_back(
        {asc_name("tokens_100_header"), replace("SYSTEM_F OLD\n", "SYSTEM_F" + many + "\n"), ok});
    rows.push_back(
        {asc_name("tokens_100_data"), replace("\n0.25 -0.5 ", "\n0.25 -0.5" + many + " "), ok});
  }
  // NUL bytes: a line ends at its first NUL; a line that starts with one is
  // empty and skipped, so NUM_SREC is read as NUM_OREC and NUM_FILE (1) as
  // NUM_SREC.
  rows.push_back({asc_name("nul_in_line"),
                  replace("NUM_OREC 11\n", std::string("NUM_OREC 11\0junk\n", 17)), ok});
  rows.push_back({asc_name("nul_first"),
                  replace("NUM_OREC 11\n", std::string("\0NUM_OREC 11\n", 13)),
                  codes({TAVO_ERR_INV_NUM_SREC})});
  rows.push_back({asc_name("nul_in_name"),
                  replace("SUB_NAME GRID1\n", std::string("SUB_NAME GR\0D1\n", 15)), ok});
  // CR LF line ends.
  {
    std::string crlf;
    for (char c : good) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    rows.push_back({asc_name("crlf"), crlf, with_fixed(ok, 0, TAVO_FIX_END_MISSING)});
  }
  // Numbers past the range of a double, or of the float a node value is
  // stored as, are refused; an integer reads as atoi reads it.
  const Expect invalid = codes({TAVO_ERR_INVALID_LINE});
  rows.push_back({asc_name("number_1e999"), replace("S_LAT 180000\n", "S_LAT 1e999\n"), invalid});
  rows.push_back(
      {asc_name("number_m1e999"), replace("LAT_INC 3600\n", "LAT_INC -1e999\n"), invalid});
  rows.push_back({asc_name("shift_1e999"), replace("\n0.25 -0.5 ", "\n1e999 -1e999 "), invalid});
  rows.push_back({asc_name("shift_1e39"), replace("\n0.25 -0.5 ", "\n1e39 -0.5 "), invalid});
  rows.push_back({asc_name("num_file_1e999"), replace("NUM_FILE 1\n", "NUM_FILE 1e999\n"), ok});
  // Text that only starts like a number, or is none: each is refused where
  // a lenient reader would take its leading digits (or 0).
  const std::vector<std::pair<std::string, std::string>> not_numbers = {
      {"words", "abc def"},         {"fortran_exponent", "1.0D-01 -0.5"},
      {"semicolons", "1;0 -1;75"},  {"hex", "0x1p3 -0.5"},
      {"nan", "nan -0.5"},          {"inf", "0.25 inf"},
      {"two_points", "1.2.3 -0.5"}, {"accuracy_word", "0.25 -0.5 x 0.1"}};
  for (const auto &[label, line] : not_numbers)
    rows.push_back(
        {asc_name("shift_" + label), replace("\n0.25 -0.5 ", "\n" + line + " "), invalid});
  rows.push_back({asc_name("major_f_fortran"),
                  replace("MAJOR_F 6378137\n", "MAJOR_F 6.378137D+06\n"), invalid});
  // Past the int range: the count saturates (or wraps) to a huge one.
  {
    fx::Grid g = fx::simple_grid();
    g.end = false;
    rows.push_back({asc_name("gs_count_99999999999"),
                    replace_text(fx::to_gsa(g), "GS_COUNT 12\n", "GS_COUNT 99999999999\n"),
                    codes({TAVO_ERR_UNEXPECTED_EOF, TAVO_ERR_INV_GS_COUNT},
                          {TAVO_ERR_NO_MEMORY, TAVO_ERR_UNEXPECTED_EOF, TAVO_ERR_INV_GS_COUNT})});
  }
  rows.push_back({asc_name("num_file_int_max"), replace("NUM_FILE 1\n", "NUM_FILE 2147483647\n"),
                  codes({TAVO_ERR_NO_MEMORY, TAVO_ERR_UNEXPECTED_EOF})});
  return rows;
}

class Hostile : public ::testing::TestWithParam<Row> {};

TEST_P(Hostile, LoadsOrFailsCleanly) { check_row(GetParam()); }

std::string row_name(const ::testing::TestParamInfo<Row> &info) {
  std::string s;
  for (char c : info.param.name) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Headers, Hostile, ::testing::ValuesIn(header_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(Text, Hostile, ::testing::ValuesIn(text_rows()), row_name);

// ---- truncation ----

// Every prefix of a small binary file: the code depends on where the file
// stops.  Layout of simple_grid: overview 0..176, sub-file header
// 176..352 (GS_COUNT's integer at 344..348), 12 nodes 352..544, end record
// 544..560.
TEST(HostileTruncation, EveryByteOfABinaryFile) {
  const std::string full = fx::to_gsb(fx::simple_grid());
  ASSERT_EQ(full.size(), 560u);
  const int all_bits = ~0;
  for (size_t len = 0; len <= full.size(); len++) {
    Expect e;
    if (len < 44)  // a count that was not read fails its own check first
      e = codes(
          {TAVO_ERR_IOERR, TAVO_ERR_INV_NUM_OREC, TAVO_ERR_INV_NUM_SREC, TAVO_ERR_INV_NUM_FILE});
    else if (len < 176) e = codes({TAVO_ERR_IOERR});
    else if (len < 348) e = codes({TAVO_ERR_IOERR, TAVO_ERR_INV_GS_COUNT});
    else if (len < 544)  // values missing (from the pad of GS_COUNT on): read or not
      e = values_cut(codes({TAVO_ERR_IOERR}));
    else if (len < 560) e = with_fixed(ok_codes(), TAVO_FIX_END_MISSING);
    else e = with_fixed(ok_codes(), 0, all_bits);
    check_row({"trunc_" + std::to_string(len) + ".gsb", full.substr(0, len), e, len % 16 == 0});
  }
}

// Every prefix of a small text file, cut after each line: every cut inside
// the overview, the header or the values is an unexpected end; a file
// without its end line loads, with the repair bit set.
TEST(HostileTruncation, EveryLineOfATextFile) {
  const std::string full = fx::to_gsa(fx::simple_grid());
  std::vector<size_t> ends = {0};
  for (size_t i = 0; i < full.size(); i++)
    if (full[i] == '\n') ends.push_back(i + 1);
  int meaningful = 0;
  for (size_t k = 0; k < ends.size(); k++) {
    std::string part = full.substr(0, ends[k]);
    // Meaningful lines in the part: the overview (11), the header (11),
    // 12 values, END.
    meaningful = 0;
    std::istringstream in(part);
    std::string line;
    while (std::getline(in, line))
      if (line.find_first_not_of(" \t\r") != std::string::npos) meaningful++;
    Expect e;
    if (meaningful < 34) e = codes({TAVO_ERR_UNEXPECTED_EOF});
    else if (meaningful == 34) e = with_fixed(ok_codes(), TAVO_FIX_END_MISSING);
    else e = with_fixed(ok_codes(), 0, TAVO_FIX_END_MISSING);
    check_row({"trunc_line_" + std::to_string(k) + ".gsa", part, e});
  }
  EXPECT_EQ(meaningful, 35);
}

// ---- extents ----

// Windows no caller should pass: not finite, inverted, enormous, a single
// point, outside every grid.  Each must clip (or be ignored, or give 313)
// without reading a node outside the kept grids.
TEST(HostileExtents, WindowsOfEveryKind) {
  const double nan = NAN_VALUE, inf = INF_VALUE;
  const std::vector<std::pair<std::string, TAVO_EXTENT>> windows = {
      {"nan_all", {nan, nan, nan, nan}},
      {"nan_west", {nan, 40.5, -76.5, 43.5}},
      {"nan_north", {-79.5, 40.5, -76.5, nan}},
      {"inf_all", {-inf, -inf, inf, inf}},
      {"inf_inverted", {inf, inf, -inf, -inf}},
      {"huge", {-1e308, -1e308, 1e308, 1e308}},
      {"inverted", {-76.5, 43.5, -79.5, 40.5}},
      {"point", {-78.0, 42.0, -78.0, 42.0}},
      {"thin", {-78.0, 40.0, -78.0 + 1e-12, 44.0}},
      {"outside", {10.0, 10.0, 11.0, 11.0}},
      {"child_only", {-78.6, 41.6, -77.4, 42.4}},
      {"edge_east", {-76.0, 40.0, -70.0, 44.0}},
  };
  const std::string path = fx::put("extent_source.gsb", fx::to_gsb(fx::parent_child_grid()));
  for (const auto &[name, w] : windows) {
    // Clean headers: the load gives 0 or, when nothing is left, 313.
    check_path({"extent_" + name, "", codes({0, TAVO_ERR_INV_EXTENT})}, path, &w);
  }
}

// A window that misses every grid returns the handle with 313 and every
// record inactive.  The handle is there to be inspected; what it still
// answers must not pass off a dropped grid as a live one: no search result
// is an inactive record, and writing it either fails or writes a file that
// loads.
TEST(HostileExtents, HandleWithNoGridLeft) {
  const std::string path = fx::put("no_grid_left.gsb", fx::to_gsb(fx::simple_grid()));
  TAVO_EXTENT away = {-10.0, -10.0, 10.0, 10.0};  // the grid lies at 50..52 N, 100..103 W
  fx::Handle h(fx::load(path, true, true, &away, TAVO_ERR_INV_EXTENT));
  ASSERT_TRUE(h);
  for (int i = 0; i < h->num_recs; i++) EXPECT_FALSE(h->recs[i].active);
  int status = -1;
  const TAVO_REC *rec = tavo_find_rec(h.get(), -101.5, 51.0, &status);
  EXPECT_TRUE(rec == nullptr || rec->active) << "status " << status;
  TAVO_COORD p = {-101.5, 51.0};
  EXPECT_EQ(tavo_forward(h.get(), 1.0, 1, &p), 0);

  const std::string out = fx::temp_path("no_grid_left_out.gsb");
  if (tavo_write_file(h.get(), out.c_str(), TAVO_ENDIAN_INPUT_FILE) == 0) {
    int rc = -1;
    fx::Handle back(tavo_load_file(out.c_str(), TAVO_TRUE, TAVO_TRUE, nullptr, &rc));
    EXPECT_EQ(rc, 0) << "a write that succeeded gave a file that does not load";
  }
}

// ---- paths ----

// A path of exactly len characters inside the test's directory, ending in
// the given file name: directories of 200 characters make up the rest.
std::string path_of_length(size_t len, const std::string &file) {
  std::string p = fx::temp_path("");  // ends in '/'
  while (p.size() + file.size() < len) {
    size_t room = len - file.size() - p.size();
    // A component plus its '/', at most 201 characters, never leaving a
    // remainder of 1 (a component needs a character besides its '/').
    size_t n = std::min<size_t>(200, room - 1);
    if (room - (n + 1) == 1) n--;
    p += std::string(n, 'd') + "/";
    std::filesystem::create_directories(p);
  }
  return p + file;
}

// The handle holds paths of up to 1023 characters; a longer one cannot be
// opened through the library, for reading or for writing.
TEST(HostilePaths, LongestPathLoadsAndOneMoreIsRefused) {
  const std::string bin = fx::to_gsb(fx::simple_grid());
  for (const char *ext : {".gsb", ".gsa"}) {
    const bool text = ext[3] == 'a';
    const std::string bytes = text ? fx::to_gsa(fx::simple_grid()) : bin;
    const std::string p1023 = path_of_length(1023, std::string("g") + ext);
    const std::string p1024 = path_of_length(1024, std::string("gg") + ext);
    ASSERT_EQ(p1023.size(), 1023u);
    ASSERT_EQ(p1024.size(), 1024u);
    fx::write_file(p1023, bytes);
    fx::write_file(p1024, bytes);

    fx::Handle h(fx::load(p1023, true, true, nullptr, 0));
    ASSERT_TRUE(h);
    EXPECT_EQ(std::string(h->path), p1023);
    check_path({std::string("path_1023") + ext, "", codes({0})}, p1023);

    int rc = -1;
    EXPECT_EQ(tavo_load_file(p1024.c_str(), TAVO_TRUE, TAVO_TRUE, nullptr, &rc), nullptr);
    EXPECT_EQ(rc, TAVO_ERR_CANNOT_OPEN_FILE);

    // Writing: 1023 characters work, 1024 are refused before anything is
    // created.
    const std::string out1023 = path_of_length(1023, std::string("o") + ext);
    const std::string out1024 = path_of_length(1024, std::string("oo") + ext);
    EXPECT_EQ(tavo_write_file(h.get(), out1023.c_str(), TAVO_ENDIAN_INPUT_FILE), 0);
    EXPECT_EQ(tavo_write_file(h.get(), out1024.c_str(), TAVO_ENDIAN_INPUT_FILE),
              TAVO_ERR_CANNOT_OPEN_FILE);
    EXPECT_FALSE(std::filesystem::exists(out1024));
    fx::Handle back(fx::load(out1023, true, true, nullptr, 0));
    EXPECT_TRUE(back);
  }
}

// A directory whose name ends like a grid file: it cannot be opened as a
// file (or, where the open succeeds, every read from it fails), and
// writing over it cannot open it either.
TEST(HostilePaths, DirectoryNamedLikeAGridFile) {
  const std::string bin = fx::temp_path("folder.gsb"), asc = fx::temp_path("folder.GSA");
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(asc);
  check_path(
      {"folder.gsb", "", codes({TAVO_ERR_CANNOT_OPEN_FILE, TAVO_ERR_IOERR, TAVO_ERR_INV_NUM_OREC})},
      bin);
  check_path({"folder.GSA", "", codes({TAVO_ERR_CANNOT_OPEN_FILE, TAVO_ERR_UNEXPECTED_EOF})}, asc);

  fx::Handle h(fx::load(fx::put("dir_source.gsb", fx::to_gsb(fx::simple_grid()))));
  ASSERT_TRUE(h);
  EXPECT_EQ(tavo_write_file(h.get(), bin.c_str(), TAVO_ENDIAN_INPUT_FILE),
            TAVO_ERR_CANNOT_OPEN_FILE);
  EXPECT_EQ(tavo_write_file(h.get(), asc.c_str(), TAVO_ENDIAN_INPUT_FILE),
            TAVO_ERR_CANNOT_OPEN_FILE);
  EXPECT_TRUE(std::filesystem::is_directory(bin));
}

}  // namespace
