// bench_index.cpp -- loading files of many sub-files: the linking of the
// sub-files into a forest and the building of the search's index.
//
// A file of 240 top-level grids with 240 children each (57 840 sub-files)
// is written in two orders: each parent followed by its children, and every
// child stored before all the parents (the costly order for a search of the
// parents by name).  Each is loaded whole, values and all, and released;
// the goal bounds the time of one load.  A file of a quarter as many
// sub-files (120 x 120, 14 520) shows how the time grows with the count.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench.h"

namespace {

using Clock = std::chrono::steady_clock;

// One load of the file (values in memory), then its release; one item per
// load, so a rate of r loads a second is a load time of 1 / r.
void load_run(benchmark::State &state, std::string path) {
  for (auto _ : state) {
    auto t0 = Clock::now();
    int rc = 0;
    TAVO_HDR *h = tavo_load_file(path.c_str(), TAVO_FALSE, TAVO_TRUE, nullptr, &rc);
    tavo_delete(h);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (rc != 0) state.SkipWithError(tavo_errmsg(rc, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}

double seconds_per_load(const std::string &name) {
  double r = bench::rate(name);
  return r > 0 ? 1.0 / r : std::nan("");
}

void register_linking() {
  // 16 x 15: 240 parents of 240 children, 57 840 sub-files; 8 x 15: 120 of
  // 120, 14 520 sub-files, for the growth.
  for (int cols : {16, 8}) {
    for (bool children_first : {false, true}) {
      std::string path = bench::write_forest(bench::scratch_dir(), cols, 15, children_first);
      if (path.empty()) continue;
      std::string name = "load/many/" + std::to_string(cols * 15 * (cols * 15 + 1)) +
                         (children_first ? "/children_first" : "/parents_first");
      benchmark::RegisterBenchmark(name.c_str(), load_run, path)
          ->UseManualTime()
          ->Iterations(bench::quick() ? 1 : 5)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const char *order : {"parents_first", "children_first"}) {
    const std::string big = std::string("load/many/57840/") + order;
    const std::string small = std::string("load/many/14520/") + order;
    bench::add_goal({std::string("load 57 840 sub-files, ") + order + ": seconds", bench::AT_MOST,
                     0.3, [big] { return seconds_per_load(big); }});
    // n log n from 14 520 to 57 840 sub-files is a factor of about 4.6;
    // quadratic would be 15.6.
    bench::add_goal({std::string("load 57 840 / 14 520 sub-files, ") + order + ": time ratio",
                     bench::INFO, 0,
                     [big, small] { return seconds_per_load(big) / seconds_per_load(small); }});
  }
}

const bool REGISTERED = bench::add_registrar(register_linking);

}  // namespace
