// bench.h -- what the benchmark's two files share: test points, synthetic
// grid files, and where the agency grids are.
#ifndef TAVO_BENCH_H
#define TAVO_BENCH_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "grid_files.h"
#include "tavo_test_internal.h"

namespace bench {

using Point = std::array<double, 2>;  // longitude (east), latitude; degrees

// Path of an agency grid (TAVO_GRID_DIR, then /usr/share/proj), or "".
std::string grid_path(const std::string &name);

// n points drawn uniformly from the interior of the handle's top-level
// grids (each grid equally likely), from a fixed seed: every run, and
// every library in a run, transforms the same points.
std::vector<Point> random_points(const TAVO_HDR *hdr, int n, uint64_t seed);

// The tiles of write_synthetic: TILE_NODES x TILE_NODES nodes TILE_SPACING
// degrees apart (1/16: every edge is exact in binary), TILE_DEGREES wide.
constexpr int TILE_NODES = 10;
constexpr double TILE_SPACING = 0.0625;
constexpr double TILE_DEGREES = (TILE_NODES - 1) * TILE_SPACING;

// Writes a binary grid file of ngrids top-level grids side by side (each
// a square of 10 x 10 nodes, laid out in a square of grids) into dir
// and returns its path.  With merged, the file holds one grid over the same
// square with the same node spacing instead: the same area and about the
// same nodes, so that it weighs on the caches as the tiles do and a
// comparison of the two shows what the many grids themselves cost.
std::string write_synthetic(const std::string &dir, int ngrids, bool merged = false);

// Writes a file of cols x rows top-level grids of one degree into dir, each
// with cols x rows children of one cell (2 x 2 nodes) tiling it; each
// parent followed by its children, or (children_first) every child stored
// before all the parents.  Returns its path.
std::string write_forest(const std::string &dir, int cols, int rows, bool children_first);

// One grid over the same area as write_forest's, holding the children's
// cells: cols x cols columns and rows x rows rows of cells of a child's
// size, so that it weighs on the caches about as the children do.
std::string write_forest_merged(const std::string &dir, int cols, int rows);

// Writes the nested file that the Python benchmark makes as its stand-in
// for a national grid with finer grids over its regions (nested_grid() in
// python/bench/bench_transform.py): a parent of 0.5 degree cells over
// 140-50 W, 40-84 N, 24 children of 0.1 degree cells over a quarter of it,
// and in each child two grandchildren of 0.025 degree cells: 73 sub-grids,
// 235 000 nodes, a smooth field of a few seconds of arc.  With parent_only,
// the parent alone.  Returns its path.
std::string write_deep(const std::string &dir, bool parent_only = false);

// A private scratch directory for this run, removed at exit.
const std::string &scratch_dir();

// ---- the goals, one table for the whole benchmark ----
//
// Every goal is one row of data: what is measured, how it is bounded, and
// how its figure comes out of the run.  The same row decides whether the
// goal is met and prints its line, so a bound is written exactly once.
// Any file of the benchmark adds rows and benchmarks of its own through a
// registrar:
//
//   static const bool registered = bench::add_registrar([] {
//     benchmark::RegisterBenchmark("mine/tavo", my_run)->UseManualTime();
//     bench::add_goal({"mine: tavo / PROJ throughput", bench::AT_LEAST, 2.0,
//                      [] { return bench::rate("mine/tavo") / bench::rate("mine/proj"); }});
//   });

enum Bound { AT_LEAST, AT_MOST, INFO };  // INFO: shown, never missed

struct Goal {
  std::string what;
  Bound bound;
  double limit;                   // unused for INFO
  std::function<double()> value;  // after the run; not finite or <= 0: not measured
};

void add_goal(Goal goal);

// Registrars run once the options are known, after the benchmark's own
// set-up, in the order they were added; returns true (for a static).
bool add_registrar(void (*registrar)());

// What the run knows, for registrars and goal figures.
bool quick();                                    // --quick: a check that all works, no figures
int max_threads();                               // the largest thread count to run
double rate(const std::string &benchmark_name);  // items per second, 0 if not run

}  // namespace bench

#endif
