// bench_main.cpp -- tavo against PROJ and against the plain bilinear loop,
// in one run, on the same points.  Absolute times on a shared machine are
// noise; what this reports are ratios of runs made side by side, printed at
// the end with the goal each one is held to.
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
  int points = 1000000;  // per in-memory run
  int on_demand_points = 100000;
  int tool_lines = 1000000;
  int max_threads = 1;
  std::string self;  // this program, for the system-call count
};
Options opt;

// ---- the grids and their points ----

struct Grid {
  std::string name, path;
  TAVO_HDR *mem = nullptr;     // values in memory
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

void tavo_run(benchmark::State &state, Grid *g, bool inverse) {
  std::vector<Point> work(g->pts.size());
  const int n = static_cast<int>(work.size());
  for (auto _ : state) {
    std::copy(g->pts.begin(), g->pts.end(), work.begin());
    auto t0 = Clock::now();
    int done = inverse ? tavo_inverse(g->mem, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()))
                       : tavo_forward(g->mem, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()));
    state.SetIterationTime(seconds_since(t0));
    benchmark::DoNotOptimize(done);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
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
void floor_run(benchmark::State &state, Grid *g) {
  const TAVO_REC *r = g->mem->first_parent;
  const TAVO_SHIFT *s = r->shifts;
  const int ncols = r->ncols;
  const double lon_max = r->lon_max, lat_min = r->lat_min;
  const double lon_inc = r->lon_inc, lat_inc = r->lat_inc;
  const double conv = g->mem->dat_conv;
  std::vector<Point> work(g->pts.size());
  for (auto _ : state) {
    std::copy(g->pts.begin(), g->pts.end(), work.begin());
    auto t0 = Clock::now();
    for (Point &p : work) {
      const double x = (lon_max - p[0]) / lon_inc, y = (p[1] - lat_min) / lat_inc;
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
      p[0] -= shift[0];  // the file counts longitude shifts positive west
      p[1] += shift[1];
    }
    state.SetIterationTime(seconds_since(t0));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(work.size()));
}

// ---- values read on demand ----

void on_demand_run(benchmark::State &state, Grid *g) {
  int rc = 0;
  TAVO_HDR *h = tavo_load_file(g->path.c_str(), TAVO_FALSE, TAVO_FALSE, nullptr, &rc);
  if (h == nullptr || rc != 0) {
    state.SkipWithError("on-demand load failed");
    tavo_delete(h);
    return;
  }
  const int n = std::min<int>(opt.on_demand_points, static_cast<int>(g->pts.size()));
  std::vector<Point> work(static_cast<size_t>(n));
  for (auto _ : state) {
    std::copy(g->pts.begin(), g->pts.begin() + n, work.begin());
    auto t0 = Clock::now();
    int done = tavo_forward(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()));
    state.SetIterationTime(seconds_since(t0));
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(state.iterations() * n);
  tavo_delete(h);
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

void threads_run(benchmark::State &state, Grid *g) {
  // Each thread transforms its own 65 536 points (a different slice for
  // each thread) with the one shared handle: the same work per thread at
  // every thread count.  The slice and its work copy (1 MB each) stay in
  // the core's caches, so the figure is the transform's scaling, not that
  // of the memory bus under the copies.
  const size_t slice = std::min<size_t>(65536, g->pts.size());
  const size_t first =
      (static_cast<size_t>(state.thread_index()) * slice) % (g->pts.size() - slice + 1);
  const std::vector<Point> mine(g->pts.begin() + first, g->pts.begin() + first + slice);
  std::vector<Point> work(slice);
  const int n = static_cast<int>(slice);
  for (auto _ : state) {
    std::copy(mine.begin(), mine.end(), work.begin());
    int done = tavo_forward(g->mem, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()));
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// ---- many top-level grids ----

struct Synthetic {
  int ngrids;
  TAVO_HDR *h = nullptr;
  std::vector<Point> pts;
};
std::vector<std::unique_ptr<Synthetic>> synthetics;

void grids_run(benchmark::State &state, Synthetic *s) {
  std::vector<Point> work(s->pts.size());
  const int n = static_cast<int>(work.size());
  for (auto _ : state) {
    std::copy(s->pts.begin(), s->pts.end(), work.begin());
    auto t0 = Clock::now();
    int done = tavo_forward(s->h, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()));
    state.SetIterationTime(seconds_since(t0));
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(state.iterations() * n);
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
// node); then, when asked, transform them.  The runs with and without the
// transform differ in nothing else, so the difference of their system
// calls is what the transform made.
int syscall_child(const char *path, int n, bool transform) {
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
  if (transform) tavo_forward(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(pts.data()));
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
long count_syscalls(const std::string &path, int n, bool transform, long *values) {
  std::string out = bench::scratch_dir() + "/strace.txt";
  std::string cmd = "strace -f -c -o '" + out + "' '" + opt.self + "' --syscall-child '" + path +
                    "' " + std::to_string(n) + (transform ? " 1" : " 0") + " 2>/dev/null";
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

double rate(const std::string &name) {
  auto it = figures.find(name);
  return it == figures.end() ? 0.0 : it->second.items_per_second;
}

struct Ratio {
  std::string what;
  double value;
  std::string goal;
  bool met;
};
std::vector<Ratio> ratios;

void add_ratio(const std::string &what, double value, const std::string &goal, bool met) {
  // A comparison whose two sides did not both run (filtered out) is not
  // shown.
  if (!std::isfinite(value) || value <= 0) return;
  ratios.push_back({what, value, goal, met});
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

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--load-child") == 0) return load_child(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "--syscall-child") == 0)
    return syscall_child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]) != 0);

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
    opt.on_demand_points = 2000;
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

  for (auto &gp : grids) {
    Grid *g = gp.get();
    for (bool inv : {false, true}) {
      const std::string dir = inv ? "inverse" : "forward";
      benchmark::RegisterBenchmark((dir + "/tavo/" + g->name).c_str(), tavo_run, g, inv)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((dir + "/proj/" + g->name).c_str(), proj_run, g, inv)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("forward/floor/" + g->name).c_str(), floor_run, g)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  Grid *chenyx = nullptr;
  for (auto &gp : grids)
    if (gp->name == "CHENYX06") chenyx = gp.get();
  if (chenyx != nullptr) {
    benchmark::RegisterBenchmark("on_demand/tavo/CHENYX06", on_demand_run, chenyx)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/tavo/CHENYX06", load_run, chenyx)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/fread/CHENYX06", fread_run, chenyx)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("threads/tavo/CHENYX06", threads_run, chenyx)
        ->ThreadRange(1, opt.max_threads)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }

  for (int ngrids : {1, 100, 10000}) {
    auto s = std::make_unique<Synthetic>();
    s->ngrids = ngrids;
    std::string path = bench::write_synthetic(bench::scratch_dir(), ngrids);
    int rc = 0;
    s->h =
        path.empty() ? nullptr : tavo_load_file(path.c_str(), TAVO_FALSE, TAVO_TRUE, nullptr, &rc);
    if (s->h == nullptr || rc != 0) {
      std::fprintf(stderr, "tavo_bench: synthetic file of %d grids: %s\n", ngrids,
                   tavo_errmsg(rc, nullptr));
      ok = false;
      continue;
    }
    s->pts = bench::random_points(s->h, std::min(opt.points, 100000), 5);
    benchmark::RegisterBenchmark(("grids/tavo/" + std::to_string(ngrids)).c_str(), grids_run,
                                 s.get())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    synthetics.push_back(std::move(s));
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
  } else {
    std::fprintf(stderr, "tavo_bench: the tool or cct is missing: no tool comparison\n");
    ok = false;
  }

  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  if (rec.failed) ok = false;

  // ---- the comparisons ----
  for (auto &gp : grids) {
    const std::string n = gp->name;
    double fwd = rate("forward/tavo/" + n) / rate("forward/proj/" + n);
    add_ratio("forward " + n + ": tavo / PROJ throughput", fwd, ">= 10", fwd >= 10);
    double flo = rate("forward/floor/" + n) / rate("forward/tavo/" + n);
    add_ratio("forward " + n + ": floor loop / tavo throughput", flo, "<= 2", flo <= 2);
    double inv = rate("inverse/tavo/" + n) / rate("inverse/proj/" + n);
    add_ratio("inverse " + n + ": tavo / PROJ throughput", inv, ">= 4", inv >= 4);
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
  }
  if (chenyx != nullptr) {
    // The goal holds for a load as a program makes it, once, into memory it
    // has not touched yet; repeated loads in one process (the loop above)
    // depend on whether the allocator hands the freed arrays back to the
    // system between loads, and are shown for information.
    const int runs = opt.quick ? 3 : 31;
    double cold_tavo = cold_load_ns("tavo", chenyx->path, runs);
    double cold_fread = cold_load_ns("fread", chenyx->path, runs);
    if (cold_tavo > 0 && cold_fread > 0) {
      std::printf("load CHENYX06 in a fresh process (median of %d): tavo %.0f us, fread %.0f us\n",
                  runs, cold_tavo / 1000, cold_fread / 1000);
      add_ratio("load CHENYX06, fresh process: tavo time / one fread", cold_tavo / cold_fread,
                "<= 3", cold_tavo / cold_fread <= 3);
    } else {
      std::fprintf(stderr, "tavo_bench: the fresh-process loads failed\n");
      ok = false;
    }
    double load = rate("load/fread/CHENYX06") / rate("load/tavo/CHENYX06");
    add_ratio("load CHENYX06, repeated in one process: tavo time / one fread", load, "(info)",
              true);
    double od = rate("forward/tavo/CHENYX06") / rate("on_demand/tavo/CHENYX06");
    add_ratio("forward CHENYX06: in memory / on demand throughput", od, "(no goal)", true);
    long values = 0, values0 = 0;
    // Tracing slows every call down a hundredfold; the count per value is
    // the same for 10000 points as for a million.
    const int traced = std::min(opt.on_demand_points, 10000);
    long with = count_syscalls(chenyx->path, traced, true, &values);
    long without = count_syscalls(chenyx->path, traced, false, &values0);
    if (with >= 0 && without >= 0 && values > 0) {
      double per = static_cast<double>(with - without) / static_cast<double>(values);
      add_ratio("on demand CHENYX06: system calls per value read", per, "<= 1", per <= 1.0);
      std::printf("on demand: %ld system calls for %ld values read\n", with - without, values);
    } else {
      std::fprintf(stderr, "tavo_bench: could not count system calls (strace missing?)\n");
      if (!opt.quick) ok = false;
    }
    double one = rate("threads/tavo/CHENYX06/threads:1");
    for (int t = 2; t <= opt.max_threads; t *= 2) {
      double r = rate("threads/tavo/CHENYX06/threads:" + std::to_string(t));
      double eff = r / (t * one);
      add_ratio("threads CHENYX06: parallel efficiency at " + std::to_string(t), eff, ">= 0.8",
                eff >= 0.8);
    }
    if (opt.max_threads > 1 && (opt.max_threads & (opt.max_threads - 1)) != 0) {
      int t = opt.max_threads;
      double r = rate("threads/tavo/CHENYX06/threads:" + std::to_string(t));
      add_ratio("threads CHENYX06: parallel efficiency at " + std::to_string(t), r / (t * one),
                ">= 0.8", r / (t * one) >= 0.8);
    }
    double tool_ratio = rate("tool/tavo/CHENYX06") / rate("tool/cct/CHENYX06");
    if (rate("tool/cct/CHENYX06") > 0)
      add_ratio("tool forward / cct throughput", tool_ratio, ">= 3", tool_ratio >= 3);
  }
  double base = rate("grids/tavo/1");
  for (int ngrids : {100, 10000}) {
    double r = base / rate("grids/tavo/" + std::to_string(ngrids));
    if (rate("grids/tavo/" + std::to_string(ngrids)) > 0)
      add_ratio("cost per point, " + std::to_string(ngrids) + " top-level grids / 1 grid", r,
                "(no goal)", true);
  }

  std::printf("\n%-62s %10s  %s\n", "comparison", "ratio", "goal");
  for (const Ratio &r : ratios)
    std::printf("%-62s %10s  %s%s\n", r.what.c_str(), fmt(r.value).c_str(), r.goal.c_str(),
                r.met ? "" : "  MISSED");
  if (opt.quick) std::printf("(quick run: few points, the figures mean nothing)\n");

  for (auto &gp : grids) {
    tavo_delete(gp->mem);
    proj_destroy(gp->pj);
    proj_context_destroy(gp->ctx);
  }
  for (auto &s : synthetics) tavo_delete(s->h);
  return ok ? 0 : 1;
}
