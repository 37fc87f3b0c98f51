// bench_tif.cpp -- GeoTIFF grids against the binary files they come from.
//
// CHENYX06 (or the first agency grid installed) is written as a GeoTIFF
// file by the library, and forward runs on the same random points through
// the binary file in memory, the GeoTIFF file in memory and the GeoTIFF
// file on demand (its handle lives for the whole run, so its decoded tiles
// are kept between iterations, as the binary file's blocks are).  Goals:
// the GeoTIFF file in memory as fast as the binary file (the same records
// and values: within 5 %), on demand within 3x of in memory, and opening on
// demand decoding no block (counted by the handle itself).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench.h"
#include "tavo_test_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TifCase {
  TAVO_HDR *gsb = nullptr, *tif = nullptr, *tif_demand = nullptr;
  std::vector<bench::Point> pts;
  int64_t decoded_at_open = -1;
};
TifCase tif_case;

void forward_run(benchmark::State &state, TAVO_HDR *h) {
  std::vector<bench::Point> work(tif_case.pts.size());
  const int n = static_cast<int>(work.size());
  for (auto _ : state) {
    std::copy(tif_case.pts.begin(), tif_case.pts.end(), work.begin());
    auto t0 = Clock::now();
    int done = tavo_forward(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(done);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

double ratio(const char *a, const char *b) {
  double ra = bench::rate(a), rb = bench::rate(b);
  return ra > 0 && rb > 0 ? ra / rb : std::nan("");
}

void register_tif() {
  std::string gsb;
  for (const char *name : {"CHENYX06.gsb", "ntf_r93.gsb", "BETA2007.gsb", "nzgd2kgrid0005.gsb"}) {
    gsb = bench::grid_path(name);
    if (!gsb.empty()) break;
  }
  if (gsb.empty()) return;
  int rc = 0;
  TAVO_HDR *src = tavo_load_file(gsb.c_str(), TAVO_TRUE, TAVO_TRUE, nullptr, &rc);
  const std::string tif = bench::scratch_dir() + "/grid.tif";
  if (rc != 0 || tavo_write_file(src, tif.c_str(), TAVO_ENDIAN_LITTLE) != 0) {
    tavo_delete(src);
    return;
  }
  tavo_delete(src);
  tif_case.gsb = tavo_load_file(gsb.c_str(), TAVO_FALSE, TAVO_TRUE, nullptr, &rc);
  tif_case.tif = tavo_load_file(tif.c_str(), TAVO_FALSE, TAVO_TRUE, nullptr, &rc);
  tif_case.tif_demand = tavo_load_file(tif.c_str(), TAVO_FALSE, TAVO_FALSE, nullptr, &rc);
  if (tif_case.gsb == nullptr || tif_case.tif == nullptr || tif_case.tif_demand == nullptr) return;
  tif_case.decoded_at_open = tavo_tif_decoded_blocks(tif_case.tif_demand);
  tif_case.pts = bench::random_points(tif_case.gsb, bench::quick() ? 1000 : 100000, 20240102);

  const struct {
    const char *name;
    TAVO_HDR *h;
  } runs[] = {{"tif/forward/gsb_memory", tif_case.gsb},
              {"tif/forward/tif_memory", tif_case.tif},
              {"tif/forward/tif_on_demand", tif_case.tif_demand}};
  for (const auto &r : runs) {
    auto *b = benchmark::RegisterBenchmark(r.name, forward_run, r.h)->UseManualTime();
    if (bench::quick()) b->Iterations(2);
  }
  bench::add_goal({"tif: forward on the .tif in memory / on the .gsb (time)", bench::AT_MOST, 1.05,
                   [] { return ratio("tif/forward/gsb_memory", "tif/forward/tif_memory"); }});
  bench::add_goal({"tif: forward on demand / in memory (time)", bench::AT_MOST, 3.0,
                   [] { return ratio("tif/forward/tif_memory", "tif/forward/tif_on_demand"); }});
  // Opening decodes nothing: the figure is 1 + the blocks decoded at open,
  // so that a clean open reads 1 (a goal's figure must be positive).
  bench::add_goal({"tif: 1 + blocks decoded by opening on demand", bench::AT_MOST, 1.0,
                   [] { return 1.0 + static_cast<double>(tif_case.decoded_at_open); }});
}

const bool REGISTERED = bench::add_registrar(register_tif);

}  // namespace
