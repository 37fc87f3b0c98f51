// bench_main.cpp -- tavo against PROJ and against the plain bilinear loop,
// in one run, on the same points.  Absolute times on a shared machine are
// noise; what this reports are ratios of runs made side by side, printed at
// the end from one table of goals (bench.h), each with the bound it is held
// to.  Other files of the benchmark add their rows through a registrar.
//
//   tavo_bench [--quick] [Google Benchmark options]
//
// --quick (or TAVO_BENCH_QUICK=1) runs every benchmark briefly on few
// points: a check that everything works, not a measurement.
// TAVO_BENCH_THREADS caps the thread counts (default: the number of cores).

#include <benchmark/benchmark.h>
#include <proj.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"

namespace {

using bench::Point;
using Clock = std::chrono::steady_clock;

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

struct Options {
  bool quick = false;
  int points = 1000000;      // per run, in memory and on demand
  int big_points = 4000000;  // the threads' arrays: 128 MB in all
  int tool_lines = 1000000;
  int max_threads = 1;
  std::string self;  // this program, for the system-call count
};
Options opt;

// ---- the grids and their points ----

struct Grid {
  std::string name, path;
  TAVO_HDR *mem = nullptr;     // values in memory
  TAVO_HDR *file = nullptr;    // values read on demand, through the cache
  std::vector<Point> pts;      // degrees
  std::vector<Point> pts_rad;  // the same points in radians, for PROJ
  PJ_CONTEXT *ctx = nullptr;
  PJ *pj = nullptr;
};
std::vector<std::unique_ptr<Grid>> grids;

bool open_grid(Grid &g) {
  int rc = 0;
  g.mem = tavo_load_file(g.path.c_str(), TAVO_FALSE, TAVO_TRUE, nullptr, &rc);
  if (g.mem == nullptr || rc != 0) {
    std::fprintf(stderr, "tavo_bench: %s: %s\n", g.path.c_str(), tavo_errmsg(rc, nullptr));
    return false;
  }
  g.file = tavo_load_file(g.path.c_str(), TAVO_FALSE, TAVO_FALSE, nullptr, &rc);
  if (g.file == nullptr || rc != 0) {
    std::fprintf(stderr, "tavo_bench: %s on demand: %s\n", g.path.c_str(),
                 tavo_errmsg(rc, nullptr));
    return false;
  }
  g.pts = bench::random_points(g.mem, opt.points, 20240101);
  g.pts_rad = g.pts;
  for (Point &p : g.pts_rad) p = {p[0] * kDegToRad, p[1] * kDegToRad};
  g.ctx = proj_context_create();
  std::string def = "+proj=hgridshift +grids=" + g.path;
  g.pj = proj_create(g.ctx, def.c_str());
  if (g.pj == nullptr) {
    std::fprintf(stderr, "tavo_bench: PROJ cannot open %s\n", g.path.c_str());
    return false;
  }
  return true;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- forward and inverse, values in memory ----

// On the handle whose values are in memory, or (on_demand) on the one that
// reads them from the file through its cache; that handle lives for the
// whole run, as PROJ's grid does, so both keep what they read between
// iterations.
void tavo_run(benchmark::State &state, Grid *g, bool inverse, bool on_demand) {
  std::vector<Point> work(g->pts.size());
  const int n = static_cast<int>(work.size());
  TAVO_HDR *h = on_demand ? g->file : g->mem;
  for (auto _ : state) {
    std::copy(g->pts.begin(), g->pts.end(), work.begin());
    auto t0 = Clock::now();
    int done = inverse ? tavo_inverse(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()))
                       : tavo_forward(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()));
    state.SetIterationTime(seconds_since(t0));
    benchmark::DoNotOptimize(done);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The values at the points (tavo_values) on a handle that kept the
// accuracies, so that each point's shift and accuracies are both
// interpolated: against the forward, the cost of the second interpolation
// and of the metres.
void values_run(benchmark::State &state, Grid *g) {
  int rc = 0;
  TAVO_HDR *h = tavo_load_file(g->path.c_str(), TAVO_TRUE, TAVO_TRUE, nullptr, &rc);
  if (h == nullptr || rc != 0) {
    tavo_delete(h);
    state.SkipWithError("cannot load the grid with its accuracies");
    return;
  }
  std::vector<TAVO_VALUES> out(g->pts.size());
  const int n = static_cast<int>(out.size());
  for (auto _ : state) {
    auto t0 = Clock::now();
    int done =
        tavo_values(h, 1.0, n, reinterpret_cast<const TAVO_COORD *>(g->pts.data()), out.data());
    state.SetIterationTime(seconds_since(t0));
    benchmark::DoNotOptimize(done);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  tavo_delete(h);
}

void proj_run(benchmark::State &state, Grid *g, bool inverse) {
  std::vector<Point> work(g->pts_rad.size());
  const size_t n = work.size();
  for (auto _ : state) {
    std::copy(g->pts_rad.begin(), g->pts_rad.end(), work.begin());
    auto t0 = Clock::now();
    size_t done =
        proj_trans_generic(g->pj, inverse ? PJ_INV : PJ_FWD, &work[0][0], sizeof(Point), n,
                           &work[0][1], sizeof(Point), n, nullptr, 0, 0, nullptr, 0, 0);
    state.SetIterationTime(seconds_since(t0));
    benchmark::DoNotOptimize(done);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The physical floor: the least work a forward shift can be, written as
// tightly as the arithmetic allows on the first top-level grid's nodes --
// cell index, four node reads, bilinear interpolation, unit conversion --
// with no sub-grid search and no edge handling.  The points all lie inside
// that grid.
struct Floor {
  const TAVO_SHIFT *s;
  int ncols;
  double lon_max, lat_min, lon_inc, lat_inc, conv;
  explicit Floor(const Grid *g)
      : s(g->mem->first_parent->shifts),
        ncols(g->mem->first_parent->ncols),
        lon_max(g->mem->first_parent->lon_max),
        lat_min(g->mem->first_parent->lat_min),
        lon_inc(g->mem->first_parent->lon_inc),
        lat_inc(g->mem->first_parent->lat_inc),
        conv(g->mem->dat_conv) {}
  void forward(Point *pts, size_t n) const {
    for (Point *p = pts; p != pts + n; ++p) {
      const double x = (lon_max - (*p)[0]) / lon_inc, y = ((*p)[1] - lat_min) / lat_inc;
      const int icol = static_cast<int>(x), irow = static_cast<int>(y);
      const double fx = x - icol, fy = y - irow;
      const float *lr = s[irow * ncols + icol], *ll = s[irow * ncols + icol + 1];
      const float *ur = s[(irow + 1) * ncols + icol], *ul = s[(irow + 1) * ncols + icol + 1];
      double shift[2];
      for (int k = 0; k < 2; k++) {
        const double b = double(ll[k]) - lr[k], c = double(ur[k]) - lr[k];
        const double d = (double(ul[k]) - ll[k]) - (double(ur[k]) - lr[k]);
        shift[k] = (conv * (((b * fx + lr[k]) + c * fy) + (d * fx) * fy)) / 3600.0;
      }
      (*p)[0] -= shift[0];  // the file counts longitude shifts positive west
      (*p)[1] += shift[1];
    }
  }
};

void floor_run(benchmark::State &state, Grid *g) {
  const Floor f(g);
  std::vector<Point> work(g->pts.size());
  for (auto _ : state) {
    std::copy(g->pts.begin(), g->pts.end(), work.begin());
    auto t0 = Clock::now();
    f.forward(work.data(), work.size());
    state.SetIterationTime(seconds_since(t0));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(work.size()));
}

// ---- loading against one fread ----

void load_run(benchmark::State &state, Grid *g) {
  for (auto _ : state) {
    int rc = 0;
    TAVO_HDR *h = tavo_load_file(g->path.c_str(), TAVO_TRUE, TAVO_TRUE, nullptr, &rc);
    if (h == nullptr || rc != 0) state.SkipWithError("load failed");
    tavo_delete(h);
  }
  state.SetItemsProcessed(state.iterations());
}

void fread_run(benchmark::State &state, Grid *g) {
  for (auto _ : state) {
    FILE *fp = std::fopen(g->path.c_str(), "rb");
    if (fp == nullptr) {
      state.SkipWithError("cannot open");
      break;
    }
    std::fseek(fp, 0, SEEK_END);
    long size = std::ftell(fp);
    std::rewind(fp);
    // Fresh memory, as the loader's arrays are.
    std::unique_ptr<char[]> buf(new char[static_cast<size_t>(size)]);
    size_t got = std::fread(buf.get(), 1, static_cast<size_t>(size), fp);
    std::fclose(fp);
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(buf.get());
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- threads sharing one handle ----

// Cache-sized slices: each thread transforms its own 65 536 points (a
// different slice for each thread) with the one shared handle, the same
// work per thread at every thread count.  The slice and its work copy (1 MB
// each) stay in the core's caches, so the figure is the transform's
// scaling, not that of the memory bus.  what: the library on the handle in
// memory ("tavo") or on the one read on demand ("on_demand"), or the floor.
void slice_run(benchmark::State &state, Grid *g, std::string what) {
  const size_t slice = std::min<size_t>(65536, g->pts.size());
  const size_t first =
      (static_cast<size_t>(state.thread_index()) * slice) % (g->pts.size() - slice + 1);
  const std::vector<Point> mine(g->pts.begin() + first, g->pts.begin() + first + slice);
  std::vector<Point> work(slice);
  const int n = static_cast<int>(slice);
  const Floor f(g);
  TAVO_HDR *h = what == "on_demand" ? g->file : g->mem;
  for (auto _ : state) {
    std::copy(mine.begin(), mine.end(), work.begin());
    if (what == "floor") f.forward(work.data(), work.size());
    else
      benchmark::DoNotOptimize(
          tavo_forward(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data())));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Arrays well beyond the last-level cache: one array of big_points points
// (64 MB) and its work copy (64 MB), the same at every thread count, split
// evenly among the threads.  Each pass copies a thread's share and
// transforms it, so the memory bus carries what a real program's would.
std::vector<Point> big_in, big_work;

void big_run(benchmark::State &state, Grid *g, bool floor) {
  const size_t n = big_in.size(), t = static_cast<size_t>(state.threads());
  const size_t i = static_cast<size_t>(state.thread_index());
  const size_t first = n * i / t, last = n * (i + 1) / t;
  Point *mine = big_work.data() + first;
  const Floor f(g);
  for (auto _ : state) {
    std::copy(big_in.begin() + first, big_in.begin() + last, big_work.begin() + first);
    if (floor) f.forward(mine, last - first);
    else
      benchmark::DoNotOptimize(tavo_forward(g->mem, 1.0, static_cast<int>(last - first),
                                            reinterpret_cast<TAVO_COORD *>(mine)));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(last - first));
}

// 1, 2, 4, 8, ... and the largest count.
std::vector<int> thread_counts() {
  std::vector<int> v;
  for (int t = 1; t < opt.max_threads; t *= 2) v.push_back(t);
  v.push_back(opt.max_threads);
  return v;
}

// ---- the tool against cct ----

std::string tool_input;  // the points file, "lon lat" per line

std::string make_tool_input(Grid *g) {
  std::string path = bench::scratch_dir() + "/points.txt";
  FILE *fp = std::fopen(path.c_str(), "w");
  if (fp == nullptr) return std::string();
  std::vector<Point> pts = bench::random_points(g->mem, opt.tool_lines, 7);
  for (const Point &p : pts) std::fprintf(fp, "%.9f %.9f\n", p[0], p[1]);
  std::fclose(fp);
  return path;
}

void command_run(benchmark::State &state, std::string command) {
  for (auto _ : state) {
    auto t0 = Clock::now();
    int st = std::system(command.c_str());
    state.SetIterationTime(seconds_since(t0));
    if (st != 0) state.SkipWithError(("failed: " + command).c_str());
  }
  state.SetItemsProcessed(state.iterations() * opt.tool_lines);
}

bool have_program(const char *name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// ---- system calls of on-demand reads ----

// Child mode: load the grid on demand, draw n points and count the grid
// values their interpolation reads, by the status of each point (inside
// and near read four nodes, an edge two, the corner one; two values per
// node); then transform them passes times, each pass on a fresh copy.  The
// runs differ in nothing but the passes, so the difference of their system
// calls is what the extra pass made: the first pass reads the blocks it
// needs, a second one finds them in the cache.
int syscall_child(const char *path, int n, int passes) {
  int rc = 0;
  TAVO_HDR *h = tavo_load_file(path, TAVO_FALSE, TAVO_FALSE, nullptr, &rc);
  if (h == nullptr || rc != 0) return 1;
  std::vector<Point> pts = bench::random_points(h, n, 99);
  long values = 0;
  for (const Point &p : pts) {
    int status = 0;
    tavo_find_rec(h, p[0], p[1], &status);
    values += status == 1 || status == 5 ? 8 : status == 2 || status == 3 ? 4 : status == 4 ? 2 : 0;
  }
  for (int k = 0; k < passes; k++) {
    std::vector<Point> work = pts;
    tavo_forward(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()));
  }
  tavo_delete(h);
  std::printf("%ld\n", values);
  return 0;
}

// Child mode: one load in a fresh process, the way a program loads its grid
// once at start: the page cache is warm, the process's memory is not.
// Prints the nanoseconds of the load alone (tavo_load_file with read_data
// and keep_orig, or fopen, one fread of the whole file into a new buffer,
// fclose).
int load_child(const char *mode, const char *path) {
  auto t0 = Clock::now();
  if (std::strcmp(mode, "tavo") == 0) {
    int rc = 0;
    TAVO_HDR *h = tavo_load_file(path, TAVO_TRUE, TAVO_TRUE, nullptr, &rc);
    auto ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    tavo_delete(h);
    if (rc != 0) return 1;
    std::printf("%.0f\n", ns);
    return 0;
  }
  FILE *fp = std::fopen(path, "rb");
  if (fp == nullptr) return 1;
  std::fseek(fp, 0, SEEK_END);
  long size = std::ftell(fp);
  std::rewind(fp);
  std::unique_ptr<char[]> buf(new char[static_cast<size_t>(size)]);
  size_t got = std::fread(buf.get(), 1, static_cast<size_t>(size), fp);
  std::fclose(fp);
  auto ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  if (got != static_cast<size_t>(size)) return 1;
  std::printf("%.0f\n", ns);
  return 0;
}

// Median nanoseconds of runs loads in fresh processes; -1 on failure.
double cold_load_ns(const char *mode, const std::string &path, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; i++) {
    std::string cmd = "'" + opt.self + "' --load-child " + mode + " '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    double v = -1;
    if (std::fscanf(p, "%lf", &v) != 1) v = -1;
    if (pclose(p) != 0 || v < 0) return -1;
    t.push_back(v);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Total system calls of the child, from strace's summary; -1 on failure.
long count_syscalls(const std::string &path, int n, int passes, long *values) {
  std::string out = bench::scratch_dir() + "/strace.txt";
  std::string cmd = "strace -f -c -o '" + out + "' '" + opt.self + "' --syscall-child '" + path +
                    "' " + std::to_string(n) + " " + std::to_string(passes) + " 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  long v = -1;
  if (std::fscanf(p, "%ld", &v) != 1) v = -1;
  if (pclose(p) != 0) return -1;
  *values = v;
  FILE *f = std::fopen(out.c_str(), "r");
  if (f == nullptr) return -1;
  char line[512];
  long total = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strstr(line, "total") == nullptr) continue;
    std::istringstream in(line);
    std::vector<std::string> tok;
    for (std::string t; in >> t;) tok.push_back(t);
    if (tok.size() >= 5) total = std::atol(tok[3].c_str());
  }
  std::fclose(f);
  return total;
}

// ---- results and ratios ----

struct Figure {
  double items_per_second = 0;
  double seconds_per_iteration = 0;
};
std::map<std::string, Figure> figures;

class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.error_occurred) failed = true;
      // With repetitions the median stands for the benchmark (it is
      // reported after the runs it sums up, so it is the one kept).
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      Figure f;
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) f.items_per_second = it->second;
      if (r.iterations > 0) f.seconds_per_iteration = r.real_accumulated_time / r.iterations;
      // Keyed by the registered name, without the suffixes the library
      // adds ("/manual_time", "/iterations:1"); thread runs keep their count.
      std::string key = r.run_name.function_name;
      if (key.rfind("threads/", 0) == 0) key += "/threads:" + std::to_string(r.threads);
      figures[key] = f;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  bool failed = false;
};

std::vector<bench::Goal> &goals() {
  static std::vector<bench::Goal> table;
  return table;
}

std::vector<void (*)()> &registrars() {
  static std::vector<void (*)()> list;
  return list;
}

// a / b of two rates, not a number when either benchmark did not run.
double ratio(double a, double b) {
  return a > 0 && b > 0 ? a / b : std::numeric_limits<double>::quiet_NaN();
}
double ratio(const std::string &a, const std::string &b) {
  return ratio(bench::rate(a), bench::rate(b));
}

// Largest difference between tavo and PROJ on the same points, in degrees.
double max_difference(Grid *g, bool inverse) {
  std::vector<Point> a = g->pts, b = g->pts_rad;
  const int n = std::min<int>(static_cast<int>(a.size()), 100000);
  if (inverse) tavo_inverse(g->mem, 1.0, n, reinterpret_cast<TAVO_COORD *>(a.data()));
  else tavo_forward(g->mem, 1.0, n, reinterpret_cast<TAVO_COORD *>(a.data()));
  proj_trans_generic(g->pj, inverse ? PJ_INV : PJ_FWD, &b[0][0], sizeof(Point), n, &b[0][1],
                     sizeof(Point), n, nullptr, 0, 0, nullptr, 0, 0);
  double worst = 0;
  for (int i = 0; i < n; i++)
    for (int k = 0; k < 2; k++) worst = std::max(worst, std::fabs(a[i][k] - b[i][k] / kDegToRad));
  return worst;
}

// Shift evaluations an inverse makes per point, on average: the iteration
// of tavo_inverse written out with the library's own search and
// interpolation (a correction per evaluation until the forward image of the
// estimate is within 2^-50 degrees of the point, at most 50).
double inverse_evaluations(Grid *g) {
  const int n = std::min<int>(static_cast<int>(g->pts.size()), 100000);
  long evaluations = 0;
  for (int i = 0; i < n; i++) {
    const double lon = g->pts[i][0], lat = g->pts[i][1];
    double lon_next = lon, lat_next = lat;
    for (int k = 0; k < 50; k++) {
      int status = 0;
      const TAVO_REC *rec = tavo_find_rec(g->mem, lon_next, lat_next, &status);
      if (rec == nullptr) break;
      double dlon = 0, dlat = 0;
      tavo_calculate_shifts(g->mem, rec, lon_next, lat_next, status, &dlon, &dlat);
      evaluations++;
      const double lon_delta = (lon_next + dlon) - lon, lat_delta = (lat_next + dlat) - lat;
      if (TAVO_ZERO(lon_delta) && TAVO_ZERO(lat_delta)) break;
      lon_next -= lon_delta;
      lat_next -= lat_delta;
    }
  }
  return static_cast<double>(evaluations) / n;
}

std::string fmt(double v, const char *f = "%.2f") {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

}  // namespace

namespace bench {

void add_goal(Goal goal) { goals().push_back(std::move(goal)); }

bool add_registrar(void (*registrar)()) {
  registrars().push_back(registrar);
  return true;
}

bool quick() { return opt.quick; }
int max_threads() { return opt.max_threads; }

double rate(const std::string &name) {
  auto it = figures.find(name);
  return it == figures.end() ? 0.0 : it->second.items_per_second;
}

}  // namespace bench

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--load-child") == 0) return load_child(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "--syscall-child") == 0)
    return syscall_child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));

  opt.self = argv[0];
  std::vector<char *> args = {argv[0]};
  const char *q = std::getenv("TAVO_BENCH_QUICK");
  opt.quick = q != nullptr && *q != '\0' && std::strcmp(q, "0") != 0;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--quick") == 0) opt.quick = true;
    else args.push_back(argv[i]);
  }
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  opt.max_threads = static_cast<int>(cores);
  if (const char *t = std::getenv("TAVO_BENCH_THREADS"))
    opt.max_threads = std::max(1, std::atoi(t));
  static char quick_time[] = "--benchmark_min_time=0.01";
  static char repetitions[] = "--benchmark_repetitions=3";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (opt.quick) {
    opt.points = 10000;
    opt.big_points = 40000;
    opt.tool_lines = 10000;
    opt.max_threads = std::min(opt.max_threads, 2);
    args.push_back(quick_time);
  } else {
    // The machine's load drifts while a run lasts: three repetitions of
    // every benchmark, in random order, so that tavo and PROJ are measured
    // in alternation; each ratio is of the medians.  Options given on the
    // command line come after these and win.
    args.insert(args.begin() + 1, interleave);
    args.insert(args.begin() + 1, repetitions);
  }
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());

  bool ok = true;
  for (const char *name : {"CHENYX06.gsb", "BETA2007.gsb"}) {
    auto g = std::make_unique<Grid>();
    g->name = std::string(name).substr(0, std::strlen(name) - 4);
    g->path = bench::grid_path(name);
    if (g->path.empty()) {
      std::fprintf(stderr, "tavo_bench: %s is not installed (package proj-data)\n", name);
      ok = false;
      continue;
    }
    if (!open_grid(*g)) {
      ok = false;
      continue;
    }
    grids.push_back(std::move(g));
  }

  using bench::add_goal;
  using bench::AT_LEAST;
  using bench::AT_MOST;
  using bench::INFO;
  for (auto &gp : grids) {
    Grid *g = gp.get();
    const std::string n = g->name;
    for (bool inv : {false, true}) {
      const std::string dir = inv ? "inverse" : "forward";
      benchmark::RegisterBenchmark((dir + "/tavo/" + n).c_str(), tavo_run, g, inv, false)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((dir + "/proj/" + n).c_str(), proj_run, g, inv)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("forward/floor/" + n).c_str(), floor_run, g)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("on_demand/tavo/" + n).c_str(), tavo_run, g, false, true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("on_demand/inverse/" + n).c_str(), tavo_run, g, true, true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("values/tavo/" + n).c_str(), values_run, g)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

    add_goal({"forward " + n + ": tavo / PROJ throughput", AT_LEAST, 10,
              [n] { return ratio("forward/tavo/" + n, "forward/proj/" + n); }});
    add_goal({"forward " + n + ": floor loop / tavo throughput", AT_MOST, 2,
              [n] { return ratio("forward/floor/" + n, "forward/tavo/" + n); }});
    add_goal({"inverse " + n + ": tavo / PROJ throughput", AT_LEAST, 6,
              [n] { return ratio("inverse/tavo/" + n, "inverse/proj/" + n); }});
    // PROJ reads its grids from the file as it needs them, with a cache of
    // its own: its forward figure is its on-demand one.
    add_goal({"on demand " + n + ": tavo / PROJ throughput", AT_LEAST, 4,
              [n] { return ratio("on_demand/tavo/" + n, "forward/proj/" + n); }});
    add_goal({"on demand " + n + ": in memory / on demand throughput", INFO, 0,
              [n] { return ratio("forward/tavo/" + n, "on_demand/tavo/" + n); }});
    add_goal({"on demand " + n + ": inverse in memory / on demand throughput", INFO, 0,
              [n] { return ratio("inverse/tavo/" + n, "on_demand/inverse/" + n); }});
    add_goal({"values " + n + ": forward / values throughput", INFO, 0,
              [n] { return ratio("forward/tavo/" + n, "values/tavo/" + n); }});
  }
  Grid *chenyx = nullptr;
  for (auto &gp : grids)
    if (gp->name == "CHENYX06") chenyx = gp.get();
  if (chenyx != nullptr) {
    benchmark::RegisterBenchmark("load/tavo/CHENYX06", load_run, chenyx)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/fread/CHENYX06", fread_run, chenyx)
        ->Unit(benchmark::kMillisecond);

    // Threads against the floor, at the same counts: on cache-sized slices
    // and on arrays far larger than the last-level cache; and on demand.
    big_in = bench::random_points(chenyx->mem, opt.big_points, 31);
    big_work.resize(big_in.size());
    const std::vector<int> counts = thread_counts();
    for (const char *what : {"tavo", "floor", "on_demand"}) {
      auto *b = benchmark::RegisterBenchmark(
          (std::string("threads/slices/") + what + "/CHENYX06").c_str(), slice_run, chenyx,
          std::string(what));
      for (int t : counts) b->Threads(t);
      b->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    for (bool floor : {false, true}) {
      auto *b = benchmark::RegisterBenchmark(
          (std::string("threads/big/") + (floor ? "floor" : "tavo") + "/CHENYX06").c_str(), big_run,
          chenyx, floor);
      for (int t : counts) b->Threads(t);
      b->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    for (int t : counts) {
      const std::string at = "/CHENYX06/threads:" + std::to_string(t);
      const std::string count = std::to_string(t) + (t == 1 ? " thread" : " threads");
      add_goal({"threads, arrays of 128 MB: tavo / floor at " + count, AT_LEAST, 0.8,
                [at] { return ratio("threads/big/tavo" + at, "threads/big/floor" + at); }});
      add_goal({"threads, cache-sized slices: tavo / floor at " + count, INFO, 0,
                [at] { return ratio("threads/slices/tavo" + at, "threads/slices/floor" + at); }});
      add_goal({"threads, on demand, slices: M points/s at " + count, INFO, 0,
                [at] { return bench::rate("threads/slices/on_demand" + at) / 1e6; }});
    }
  }

  std::string tool;
#ifdef TAVO_TOOL_PATH
  tool = TAVO_TOOL_PATH;
#endif
  if (chenyx != nullptr && !tool.empty() && have_program("cct")) {
    tool_input = make_tool_input(chenyx);
    const std::string grid = chenyx->path;
    benchmark::RegisterBenchmark(
        "tool/tavo/CHENYX06", command_run,
        "'" + tool + "' forward '" + grid + "' '" + tool_input + "' >/dev/null")
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "tool/cct/CHENYX06", command_run,
        "cct -z 0 -t 0 +proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad"
        " +step +proj=hgridshift +grids='" +
            grid + "' +step +proj=unitconvert +xy_in=rad +xy_out=deg '" + tool_input +
            "' >/dev/null")
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    add_goal({"tool forward / cct throughput", AT_LEAST, 3,
              [] { return ratio("tool/tavo/CHENYX06", "tool/cct/CHENYX06"); }});
  } else {
    std::fprintf(stderr, "tavo_bench: the tool or cct is missing: no tool comparison\n");
    ok = false;
  }

  // The figures measured outside the benchmark runs, and their goals.
  double cold_tavo = -1, cold_fread = -1;
  double calls_warm = std::numeric_limits<double>::quiet_NaN(), calls_cold = calls_warm;
  if (chenyx != nullptr) {
    // The goal holds for a load as a program makes it, once, into memory it
    // has not touched yet; repeated loads in one process depend on whether
    // the allocator hands the freed arrays back to the system between
    // loads, and are shown for information.
    add_goal({"load CHENYX06, fresh process: tavo time / one fread", AT_MOST, 3,
              [&] { return cold_tavo > 0 && cold_fread > 0 ? cold_tavo / cold_fread : NAN; }});
    add_goal({"load CHENYX06, repeated in one process: tavo time / one fread", INFO, 0,
              [] { return ratio("load/fread/CHENYX06", "load/tavo/CHENYX06"); }});
    add_goal({"on demand CHENYX06: system calls per value, blocks cached", AT_MOST, 0.01,
              [&] { return calls_warm; }});
    add_goal({"on demand CHENYX06: system calls per value, first pass", INFO, 0,
              [&] { return calls_cold; }});
  }
  for (void (*r)() : registrars()) r();

  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  if (rec.failed) ok = false;

  for (auto &gp : grids) {
    const std::string n = gp->name;
    std::printf("inverse %s: %.2f shift evaluations a point\n", n.c_str(),
                inverse_evaluations(gp.get()));
    for (bool inverse : {false, true}) {
      double d = max_difference(gp.get(), inverse);
      std::printf("%s %s: largest difference tavo - PROJ %.3g degrees\n",
                  inverse ? "inverse" : "forward", n.c_str(), d);
      if (!(d <= 1e-9)) {
        std::fprintf(stderr, "tavo_bench: tavo and PROJ disagree on %s\n", n.c_str());
        ok = false;
      }
    }
    // On demand and in memory give the same bits, point for point.
    std::vector<Point> a = gp->pts, b = gp->pts;
    const int np = static_cast<int>(a.size());
    tavo_forward(gp->mem, 1.0, np, reinterpret_cast<TAVO_COORD *>(a.data()));
    tavo_forward(gp->file, 1.0, np, reinterpret_cast<TAVO_COORD *>(b.data()));
    if (std::memcmp(a.data(), b.data(), a.size() * sizeof(Point)) != 0) {
      std::fprintf(stderr, "tavo_bench: on demand and in memory differ on %s\n", n.c_str());
      ok = false;
    }
  }
  if (chenyx != nullptr) {
    const int runs = opt.quick ? 3 : 31;
    cold_tavo = cold_load_ns("tavo", chenyx->path, runs);
    cold_fread = cold_load_ns("fread", chenyx->path, runs);
    if (cold_tavo > 0 && cold_fread > 0) {
      std::printf("load CHENYX06 in a fresh process (median of %d): tavo %.0f us, fread %.0f us\n",
                  runs, cold_tavo / 1000, cold_fread / 1000);
    } else {
      std::fprintf(stderr, "tavo_bench: the fresh-process loads failed\n");
      ok = false;
    }
    // Tracing slows every call down a hundredfold; 20 000 random points
    // touch every block of the grid, so that the second pass finds the
    // whole grid cached.
    const int traced = opt.quick ? 2000 : 20000;
    long values = 0;
    long calls[3];
    for (int passes = 0; passes < 3; passes++)
      calls[passes] = count_syscalls(chenyx->path, traced, passes, &values);
    if (calls[0] >= 0 && calls[1] >= 0 && calls[2] >= 0 && values > 0) {
      calls_cold = static_cast<double>(calls[1] - calls[0]) / static_cast<double>(values);
      calls_warm = static_cast<double>(calls[2] - calls[1]) / static_cast<double>(values);
      std::printf("on demand: %ld system calls for the first %ld values read, %ld for the next\n",
                  calls[1] - calls[0], values, calls[2] - calls[1]);
    } else {
      std::fprintf(stderr, "tavo_bench: could not count system calls (strace missing?)\n");
      if (!opt.quick) ok = false;
    }
  }

  // The table: every goal, its figure and its bound, from the one row.
  std::printf("\n%-66s %10s  %s\n", "comparison", "figure", "goal");
  for (const bench::Goal &g : goals()) {
    const double v = g.value();
    if (!std::isfinite(v)) continue;  // its benchmarks did not run (filtered out)
    const bool met = g.bound == INFO || (g.bound == AT_LEAST ? v >= g.limit : v <= g.limit);
    const std::string goal = g.bound == INFO       ? "(info)"
                             : g.bound == AT_LEAST ? ">= " + fmt(g.limit, "%g")
                                                   : "<= " + fmt(g.limit, "%g");
    std::printf("%-66s %10s  %s%s\n", g.what.c_str(),
                fmt(v, std::fabs(v) < 0.1 ? "%.4f" : "%.2f").c_str(), goal.c_str(),
                met ? "" : "  MISSED");
  }
  if (opt.quick) std::printf("(quick run: few points, the figures mean nothing)\n");

  for (auto &gp : grids) {
    tavo_delete(gp->mem);
    tavo_delete(gp->file);
    proj_destroy(gp->pj);
    proj_context_destroy(gp->ctx);
  }
  return ok ? 0 : 1;
}
