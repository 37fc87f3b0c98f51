// bench_search.cpp -- what many grids cost the forward transformation: the
// search for each point's sub-grid, measured against one grid that holds
// the same nodes over the same area, on the same points, so that the
// caches weigh on both sides alike and the ratio is the search's own cost.
//
//   tiles     100 and 10 000 top-level grids of 10 x 10 nodes edge to edge,
//             against one grid of the same node spacing over their square
//   nested    240 top-level grids with 240 children of one cell each
//             (57 840 sub-files, every child stored before the parents),
//             against one grid of the children's cells over the same area
//   deep      the Python benchmark's stand-in for a national grid with
//             finer grids over its regions (73 sub-grids in three levels),
//             against its parent alone and against PROJ
//
// Each runs on random points uniform over the area and on the same points
// sorted along rows, as real input mostly comes, and the inverse on the
// random points; the lone 10 x 10 grid is shown for information (against it
// the tiles pay for their caches too).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <proj.h>

#include "bench.h"

namespace {

using bench::Point;
using Clock = std::chrono::steady_clock;

// The loaded files, released at exit.
struct Handles {
  std::vector<TAVO_HDR *> list;
  ~Handles() {
    for (TAVO_HDR *h : list) tavo_delete(h);
  }
} handles;

// A file and the points it is measured on.
struct Case {
  const TAVO_HDR *h;
  std::vector<Point> pts;
};
std::vector<std::unique_ptr<Case>> cases;

// The file loaded with its values in memory, or (on_demand) read from the
// file as they are needed.
TAVO_HDR *load(const std::string &path, bool on_demand = false) {
  int rc = 0;
  TAVO_HDR *h = path.empty() ? nullptr
                             : tavo_load_file(path.c_str(), TAVO_FALSE,
                                              on_demand ? TAVO_FALSE : TAVO_TRUE, nullptr, &rc);
  if (h != nullptr && rc == 0) {
    handles.list.push_back(h);
    return h;
  }
  std::fprintf(stderr, "tavo_bench: %s: %s\n", path.c_str(), tavo_errmsg(rc, nullptr));
  tavo_delete(h);
  return nullptr;
}

// The points sorted along rows: by bands of height band, then eastward.
std::vector<Point> along_rows(std::vector<Point> pts, double band) {
  std::sort(pts.begin(), pts.end(), [band](const Point &a, const Point &b) {
    const double ra = std::floor(a[1] / band), rb = std::floor(b[1] / band);
    return ra != rb ? ra < rb : a[0] < b[0];
  });
  return pts;
}

// The forward (direction 1) or the inverse (0) of the case's points.
void transform_run(benchmark::State &state, const Case *c, int direction) {
  std::vector<Point> work(c->pts.size());
  const int n = static_cast<int>(work.size());
  for (auto _ : state) {
    std::copy(c->pts.begin(), c->pts.end(), work.begin());
    auto t0 = Clock::now();
    int done = tavo_transform(c->h, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()), direction);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void forward_run(benchmark::State &state, const Case *c) { transform_run(state, c, 1); }
void inverse_run(benchmark::State &state, const Case *c) { transform_run(state, c, 0); }

// Registers name on h with pts, and, under name + "/rows", on the same
// points sorted along rows of height band; the inverse of the random
// points under name + "/inverse".
void add(const std::string &name, const TAVO_HDR *h, const std::vector<Point> &pts, double band) {
  for (bool sorted : {false, true}) {
    cases.push_back(std::make_unique<Case>(Case{h, sorted ? along_rows(pts, band) : pts}));
    benchmark::RegisterBenchmark((name + (sorted ? "/rows" : "")).c_str(), forward_run,
                                 cases.back().get())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  cases.push_back(std::make_unique<Case>(Case{h, pts}));
  benchmark::RegisterBenchmark((name + "/inverse").c_str(), inverse_run, cases.back().get())
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

double ratio(const std::string &a, const std::string &b) {
  const double ra = bench::rate(a), rb = bench::rate(b);
  return ra > 0 && rb > 0 ? ra / rb : std::nan("");
}

// Goals on the cost per point of many against one: the one's rate over
// the many's, on random points (bounded), sorted along rows and for the
// inverse (shown).
void add_goals(const std::string &what, const std::string &many, const std::string &one,
               double limit) {
  bench::add_goal(
      {"cost per point, " + what, bench::AT_MOST, limit, [many, one] { return ratio(one, many); }});
  bench::add_goal({"cost per point, " + what + ", points along rows", bench::INFO, 0,
                   [many, one] { return ratio(one + "/rows", many + "/rows"); }});
  bench::add_goal({"cost per point, " + what + ", inverse", bench::INFO, 0,
                   [many, one] { return ratio(one + "/inverse", many + "/inverse"); }});
}

// The bytes of the search's index per sub-grid of a handle.
double index_bytes(const TAVO_HDR *h) {
  const auto *gi = static_cast<const TAVO_GRID_INDEX *>(h->grid_index);
  return gi == nullptr ? std::nan("") : static_cast<double>(gi->bytes) / h->num_recs;
}

void register_search() {
  const std::string dir = bench::scratch_dir();
  const int npoints = bench::quick() ? 10000 : 100000;

  TAVO_HDR *lone = load(bench::write_synthetic(dir, 1));
  if (lone != nullptr)
    add("grids/tavo/1", lone, bench::random_points(lone, npoints, 5), bench::TILE_SPACING);
  for (int ngrids : {100, 10000}) {
    const std::string tag = "grids/tavo/" + std::to_string(ngrids);
    TAVO_HDR *tiles = load(bench::write_synthetic(dir, ngrids));
    TAVO_HDR *merged = load(bench::write_synthetic(dir, ngrids, true));
    if (tiles == nullptr || merged == nullptr) continue;
    const std::vector<Point> pts = bench::random_points(tiles, npoints, 5);
    add(tag, tiles, pts, bench::TILE_SPACING);
    bench::add_goal({"search index, " + std::to_string(ngrids) + " top-level grids: bytes per grid",
                     bench::AT_MOST, 64, [tiles] { return index_bytes(tiles); }});
    add(tag + "/merged", merged, pts, bench::TILE_SPACING);
    const std::string n = ngrids == 100 ? "100" : "10 000";
    add_goals(n + " top-level grids / 1 grid of the same nodes", tag, tag + "/merged",
              ngrids == 100 ? 1.2 : 1.3);
    if (lone != nullptr)
      bench::add_goal({"cost per point, " + n + " top-level grids / 1 grid of 10 x 10", bench::INFO,
                       0, [tag] { return ratio("grids/tavo/1", tag); }});
  }

  // 16 x 15 parents of 16 x 15 children: children 1/16 degree wide and
  // 1/15 degree high.
  TAVO_HDR *forest = load(bench::write_forest(dir, 16, 15, true));
  TAVO_HDR *cells = load(bench::write_forest_merged(dir, 16, 15));
  if (forest != nullptr && cells != nullptr) {
    const std::vector<Point> pts = bench::random_points(forest, npoints, 9);
    add("nested/tavo/57840", forest, pts, 1.0 / 15);
    add("nested/tavo/57840/merged", cells, pts, 1.0 / 15);
    add_goals("57 840 nested sub-files / 1 grid of the children's cells", "nested/tavo/57840",
              "nested/tavo/57840/merged", 1.5);
    bench::add_goal({"search index, 57 840 nested sub-files: bytes per sub-grid", bench::AT_MOST,
                     64, [forest] { return index_bytes(forest); }});
  }
}

// On demand against in memory, on each agency grid's random points sorted
// along its rows (both handles live for the whole run, so the cache is
// warm).
void register_on_demand() {
  for (const char *name : {"CHENYX06", "BETA2007", "ntf_r93"}) {
    const std::string path = bench::grid_path(std::string(name) + ".gsb");
    if (path.empty()) continue;
    TAVO_HDR *mem = load(path), *file = load(path, true);
    if (mem == nullptr || file == nullptr) continue;
    const std::vector<Point> pts =
        along_rows(bench::random_points(mem, bench::quick() ? 10000 : 1000000, 20240101),
                   mem->first_parent->lat_inc);
    const std::string rows = std::string("rows/tavo/") + name + "/";
    for (const TAVO_HDR *h :
         {static_cast<const TAVO_HDR *>(mem), static_cast<const TAVO_HDR *>(file)}) {
      cases.push_back(std::make_unique<Case>(Case{h, pts}));
      benchmark::RegisterBenchmark((rows + (h == mem ? "memory" : "on_demand")).c_str(),
                                   forward_run, cases.back().get())
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    bench::add_goal(
        {std::string("on demand ") + name + ", points along rows: on demand / in memory throughput",
         bench::AT_LEAST, 0.5, [rows] { return ratio(rows + "on_demand", rows + "memory"); }});
  }
}

// PROJ's hgridshift on a file, radians in and out, the same points.
struct ProjCase {
  PJ_CONTEXT *ctx = nullptr;
  PJ *pj = nullptr;
  std::vector<Point> pts;  // radians
  ~ProjCase() {
    proj_destroy(pj);
    proj_context_destroy(ctx);
  }
};
std::vector<std::unique_ptr<ProjCase>> proj_cases;

void proj_run(benchmark::State &state, const ProjCase *c, bool inverse) {
  std::vector<Point> work(c->pts.size());
  const size_t n = work.size();
  for (auto _ : state) {
    std::copy(c->pts.begin(), c->pts.end(), work.begin());
    auto t0 = Clock::now();
    size_t done =
        proj_trans_generic(c->pj, inverse ? PJ_INV : PJ_FWD, &work[0][0], sizeof(Point), n,
                           &work[0][1], sizeof(Point), n, nullptr, 0, 0, nullptr, 0, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The nested stand-in: forward and inverse against PROJ on the same file
// and points (uniform over the parent: three in four in the parent alone,
// one in four in a child, one in fifty in a grandchild), and against the
// parent alone, which shows what the children cost the search.
void register_deep() {
  const std::string dir = bench::scratch_dir();
  const std::string path = bench::write_deep(dir);
  TAVO_HDR *deep = load(path), *parent = load(bench::write_deep(dir, true));
  if (deep == nullptr || parent == nullptr) return;
  const std::vector<Point> pts = bench::random_points(deep, bench::quick() ? 10000 : 100000, 25);
  add("nested/tavo/deep", deep, pts, 0.5);
  add("nested/tavo/deep/lone", parent, pts, 0.5);
  auto pc = std::make_unique<ProjCase>();
  pc->ctx = proj_context_create();
  pc->pj = proj_create(pc->ctx, ("+proj=hgridshift +grids=" + path).c_str());
  if (pc->pj == nullptr) {
    std::fprintf(stderr, "tavo_bench: PROJ cannot open %s\n", path.c_str());
    return;
  }
  const double to_rad = 3.14159265358979323846 / 180.0;
  for (const Point &p : pts) pc->pts.push_back({p[0] * to_rad, p[1] * to_rad});
  for (bool inverse : {false, true})
    benchmark::RegisterBenchmark(
        inverse ? "nested/proj/deep/inverse" : "nested/proj/deep",
        [c = pc.get(), inverse](benchmark::State &st) { proj_run(st, c, inverse); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  proj_cases.push_back(std::move(pc));
  const std::string what = "nested stand-in (73 sub-grids in three levels)";
  bench::add_goal({what + ", forward: tavo / PROJ throughput", bench::AT_LEAST, 8,
                   [] { return ratio("nested/tavo/deep", "nested/proj/deep"); }});
  bench::add_goal({what + ", inverse: tavo / PROJ throughput", bench::INFO, 0,
                   [] { return ratio("nested/tavo/deep/inverse", "nested/proj/deep/inverse"); }});
  bench::add_goal({"cost per point, " + what + " / its parent alone", bench::INFO, 0,
                   [] { return ratio("nested/tavo/deep/lone", "nested/tavo/deep"); }});
  bench::add_goal({"cost per point, " + what + " / its parent alone, inverse", bench::INFO, 0, [] {
                     return ratio("nested/tavo/deep/lone/inverse", "nested/tavo/deep/inverse");
                   }});
}

const bool REGISTERED = bench::add_registrar(register_search);
const bool REGISTERED_DEEP = bench::add_registrar(register_deep);
const bool REGISTERED_ON_DEMAND = bench::add_registrar(register_on_demand);

}  // namespace
