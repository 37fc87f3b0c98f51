// bench_kernel.cpp -- the forward against its own floors and against the
// loop it replaced, the inverse against PROJ's, the speed-up of threads on
// one handle, and what a grid costs in memory, each a ratio of runs made
// side by side in one run.
//
//   forward/before/G       the lone-grid loop of tavo_forward as it was
//                          before the vector kernel: the search's box, then
//                          tavo_shift_in_memory point by point, the general
//                          path for the rest (search_internal.h's own inline
//                          functions, so it is that code, not a copy)
//   forward/avx2_floor/G   the least work four AVX2 lanes can do for tavo's
//                          bits: two points a vector, the cell index, its
//                          bounds checked, the four nodes, the bilinear
//                          steps in the library's order and the unit's
//                          division, no search, no FMA; built here, not
//                          taken from the library
//   forward/arrays/G       tavo_forward_arrays, the Python package's path:
//                          the points in two arrays, their images into two
//                          others (against forward/tavo/G, the pairs in
//                          place)
//   inverse/{tavo,proj}/G  from bench_main.cpp
//
// Memory: a fresh process (this program, started again) loads each grid
// whole (values and accuracies kept) and transforms 100 000 points both
// ways; the bytes the handle holds on the heap, and the rise of the
// process's peak resident memory over what it held before the load, are
// set against the file's size.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bench.h"
#include "search/kernel.h"

namespace {

using bench::Point;
using Clock = std::chrono::steady_clock;

struct Grid {
  std::string name, path;
  TAVO_HDR *h = nullptr;
  std::vector<Point> pts;
};
std::vector<Grid> grids;

// The loop that tavo_forward ran for a lone grid before the kernel.
int forward_before(const TAVO_HDR *hdr, int n, TAVO_COORD *coord) {
  const TAVO_SURE_INSIDE box = tavo_sure_inside(hdr);
  int count = 0;
  for (int i = 0; i < n; i++) {
    const double lon = coord[i][0], lat = coord[i][1];
    int status;
    const TAVO_REC *rec = tavo_find_rec_in(&box, hdr, lon, lat, &status);
    if (rec == nullptr) continue;
    double lon_shift, lat_shift;
    if (status != TAVO_STATUS_INSIDE ||
        !tavo_shift_in_memory(hdr, rec, lon, lat, &lon_shift, &lat_shift))
      tavo_calculate_shifts(hdr, rec, lon, lat, status, &lon_shift, &lat_shift);
    coord[i][0] = lon + lon_shift;
    coord[i][1] = lat + lat_shift;
    count++;
  }
  return count;
}

#if defined(__x86_64__)
// The four-lane floor: two points per vector, lanes (lon, lat, lon, lat);
// a point whose cell index falls outside the lattice is left as it is.
__attribute__((target("avx2"))) int avx2_floor(const TAVO_REC *r, double conv, int n,
                                               TAVO_COORD *coord) {
  const __m256d origin = _mm256_setr_pd(r->lon_max, r->lat_min, r->lon_max, r->lat_min);
  const __m256d inc = _mm256_setr_pd(r->lon_inc, r->lat_inc, r->lon_inc, r->lat_inc);
  const __m256d last = _mm256_setr_pd(r->ncols - 1, r->nrows - 1, r->ncols - 1, r->nrows - 1);
  const __m256d vconv = _mm256_set1_pd(conv), seconds = _mm256_set1_pd(3600.0);
  const __m256d negate_lon = _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0), zero = _mm256_setzero_pd();
  const float *s = &r->shifts[0][0];
  const int64_t ncols = r->ncols;
  int done = 0;
  for (int i = 0; i + 1 < n; i += 2) {
    const __m256d p = _mm256_loadu_pd(coord[i]);
    const __m256d idx = _mm256_div_pd(
        _mm256_sub_pd(_mm256_blend_pd(p, origin, 0x5), _mm256_blend_pd(p, origin, 0xA)), inc);
    const int in = _mm256_movemask_pd(
        _mm256_and_pd(_mm256_cmp_pd(idx, zero, _CMP_GE_OQ), _mm256_cmp_pd(idx, last, _CMP_LT_OQ)));
    if (in != 0xF) continue;  // the floor takes only pairs wholly inside
    const __m128i cell = _mm256_cvttpd_epi32(idx);
    const __m256d frac = _mm256_sub_pd(idx, _mm256_cvtepi32_pd(cell));
    const float *a = s + 2 * (_mm_extract_epi32(cell, 1) * ncols + _mm_cvtsi128_si32(cell));
    const float *b = s + 2 * (_mm_extract_epi32(cell, 3) * ncols + _mm_extract_epi32(cell, 2));
    const __m128d sa = _mm_castps_pd(_mm_loadu_ps(a)), sb = _mm_castps_pd(_mm_loadu_ps(b));
    const __m128d na = _mm_castps_pd(_mm_loadu_ps(a + 2 * ncols));
    const __m128d nb = _mm_castps_pd(_mm_loadu_ps(b + 2 * ncols));
    const __m256d lr = _mm256_cvtps_pd(_mm_castpd_ps(_mm_unpacklo_pd(sa, sb)));
    const __m256d ll = _mm256_cvtps_pd(_mm_castpd_ps(_mm_unpackhi_pd(sa, sb)));
    const __m256d ur = _mm256_cvtps_pd(_mm_castpd_ps(_mm_unpacklo_pd(na, nb)));
    const __m256d ul = _mm256_cvtps_pd(_mm_castpd_ps(_mm_unpackhi_pd(na, nb)));
    const __m256d x = _mm256_unpacklo_pd(frac, frac), y = _mm256_unpackhi_pd(frac, frac);
    const __m256d bb = _mm256_sub_pd(ll, lr), c = _mm256_sub_pd(ur, lr);
    const __m256d d = _mm256_sub_pd(_mm256_sub_pd(ul, ll), _mm256_sub_pd(ur, lr));
    const __m256d sum =
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(bb, x), lr), _mm256_mul_pd(c, y)),
                      _mm256_mul_pd(_mm256_mul_pd(d, x), y));
    const __m256d deg = _mm256_div_pd(_mm256_mul_pd(vconv, sum), seconds);
    _mm256_storeu_pd(coord[i], _mm256_add_pd(p, _mm256_xor_pd(deg, negate_lon)));
    done += 2;
  }
  return done;
}
#endif

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The kernel of one path alone, chunk by chunk; the points it hands back
// are left as they are.
int kernel_only(TAVO_KERNEL_PATH path, const TAVO_HDR *hdr, int n, TAVO_COORD *coord) {
  const TAVO_SURE_INSIDE box = tavo_sure_inside(hdr);
  TAVO_KERNEL_GRID g;
  if (!tavo_kernel_grid(hdr, &box, &g)) return 0;
  int left[TAVO_KERNEL_CHUNK], done = 0;
  for (int first = 0; first < n; first += TAVO_KERNEL_CHUNK) {
    const int m = n - first < TAVO_KERNEL_CHUNK ? n - first : TAVO_KERNEL_CHUNK;
    done += m - tavo_kernel_forward(path, &g, 1.0, m, coord + first, left);
  }
  return done;
}

// what: "tavo" (tavo_forward), "before", "avx2_floor" or "kernel_" and a
// path's name.
void forward_run(benchmark::State &state, const Grid *g, std::string what) {
  std::vector<Point> work(g->pts.size());
  const int n = static_cast<int>(work.size());
  TAVO_COORD *c = reinterpret_cast<TAVO_COORD *>(work.data());
  for (auto _ : state) {
    std::copy(g->pts.begin(), g->pts.end(), work.begin());
    auto t0 = Clock::now();
    int done = 0;
    if (what == "before") done = forward_before(g->h, n, c);
#if defined(__x86_64__)
    else if (what == "avx2_floor") done = avx2_floor(g->h->first_parent, g->h->dat_conv, n, c);
#endif
    else if (what == "kernel_scalar") done = kernel_only(TAVO_KERNEL_SCALAR, g->h, n, c);
    else if (what == "kernel_sse2") done = kernel_only(TAVO_KERNEL_SSE2, g->h, n, c);
    else if (what == "kernel_avx2") done = kernel_only(TAVO_KERNEL_AVX2, g->h, n, c);
    else done = tavo_forward(g->h, 1.0, n, c);
    state.SetIterationTime(seconds_since(t0));
    benchmark::DoNotOptimize(done);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void arrays_run(benchmark::State &state, const Grid *g) {
  const size_t n = g->pts.size();
  std::vector<double> lon(n), lat(n), out_lon(n), out_lat(n);
  for (size_t i = 0; i < n; i++) {
    lon[i] = g->pts[i][0];
    lat[i] = g->pts[i][1];
  }
  for (auto _ : state) {
    auto t0 = Clock::now();
    const int done = tavo_forward_arrays(g->h, 1.0, static_cast<int>(n), lon.data(), lat.data(),
                                         out_lon.data(), out_lat.data(), 0u, nullptr);
    state.SetIterationTime(seconds_since(t0));
    benchmark::DoNotOptimize(done);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// ---- threads on slices within a core's own cache ----

// Each thread transforms its own 8 192 points (128 kB, and its work copy as
// much) with the one shared handle in memory, or with the loop before the
// kernel: small enough for each core's second-level cache, so that the
// threads share nothing but the grid (bench_main.cpp's 1 MB slices, and
// their copies, live in the shared last-level cache).
void small_slice_run(benchmark::State &state, const Grid *g, bool before) {
  constexpr size_t slice = 8192;
  const size_t first =
      (static_cast<size_t>(state.thread_index()) * slice) % (g->pts.size() - slice + 1);
  const std::vector<Point> mine(g->pts.begin() + first, g->pts.begin() + first + slice);
  std::vector<Point> work(slice);
  TAVO_COORD *c = reinterpret_cast<TAVO_COORD *>(work.data());
  for (auto _ : state) {
    std::copy(mine.begin(), mine.end(), work.begin());
    if (before) benchmark::DoNotOptimize(forward_before(g->h, static_cast<int>(slice), c));
    else benchmark::DoNotOptimize(tavo_forward(g->h, 1.0, static_cast<int>(slice), c));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(slice));
}

// ---- memory ----

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 if absent.
long status_kb(const char *field) {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long v = -1;
  const size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, len) == 0 && line[len] == ':') v = std::atol(line + len + 1);
  std::fclose(f);
  return v;
}

// Bytes the allocator has handed out and not had back.
double heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
#else
  return NAN;
#endif
}

// Child mode, run before main when TAVO_BENCH_MEMORY_CHILD names a grid: in
// this fresh process, load it whole (values and accuracies), transform
// 100 000 points over it forward and back, and print the bytes the handle
// holds on the heap and the rise of peak resident memory over what the
// process held before the load (its point array included).
struct MemoryChild {
  MemoryChild() {
    const char *path = std::getenv("TAVO_BENCH_MEMORY_CHILD");
    if (path == nullptr) return;
    std::vector<Point> work(100000, Point{0.0, 0.0});
    const long before = status_kb("VmRSS");
    const double heap_before = heap_in_use();
    int rc = 0;
    TAVO_HDR *h = tavo_load_file(path, TAVO_TRUE, TAVO_TRUE, nullptr, &rc);
    if (h == nullptr || rc != 0) _exit(1);
    const double held = heap_in_use() - heap_before;
    uint64_t x = 88172645463325252ULL;  // xorshift: points over the grid's bounds
    auto u = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return static_cast<double>(x >> 11) / 9007199254740992.0;
    };
    for (Point &p : work)
      p = {h->lon_min + u() * (h->lon_max - h->lon_min),
           h->lat_min + u() * (h->lat_max - h->lat_min)};
    const int n = static_cast<int>(work.size());
    tavo_forward(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()));
    tavo_inverse(h, 1.0, n, reinterpret_cast<TAVO_COORD *>(work.data()));
    const long peak = status_kb("VmHWM");
    tavo_delete(h);
    std::printf("%.0f %.0f\n", held, before > 0 && peak > 0 ? 1024.0 * (peak - before) : -1.0);
    std::fflush(stdout);
    _exit(0);
  }
} memory_child;

// The child's two figures for path (bytes); false when it failed.
bool measure_memory(const std::string &path, double *held, double *peak_rise) {
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return false;
  self[len] = '\0';
  const std::string cmd =
      "TAVO_BENCH_MEMORY_CHILD='" + path + "' '" + std::string(self) + "' 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  const bool ok = std::fscanf(p, "%lf %lf", held, peak_rise) == 2;
  return pclose(p) == 0 && ok;
}

std::map<std::string, double> memory_held;   // heap held / file size, per grid
std::map<std::string, double> memory_share;  // peak resident rise / file size

std::string at_threads(int t) { return "/CHENYX06/threads:" + std::to_string(t); }

void register_kernel() {
  for (const char *file : {"CHENYX06.gsb", "BETA2007.gsb"}) {
    Grid g;
    g.name = std::string(file).substr(0, std::strlen(file) - 4);
    g.path = bench::grid_path(file);
    if (g.path.empty()) continue;  // bench_main.cpp reports it
    int rc = 0;
    g.h = tavo_load_file(g.path.c_str(), TAVO_FALSE, TAVO_TRUE, nullptr, &rc);
    if (g.h == nullptr || rc != 0) continue;
    g.pts = bench::random_points(g.h, bench::quick() ? 10000 : 1000000, 20240101);
    grids.push_back(std::move(g));
  }
  for (const Grid &g : grids) {
    const std::string n = g.name;
    std::vector<std::string> runs = {"before", "kernel_scalar"};
    if (tavo_kernel_available(TAVO_KERNEL_SSE2)) runs.push_back("kernel_sse2");
    if (tavo_kernel_available(TAVO_KERNEL_AVX2)) runs.push_back("kernel_avx2");
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) runs.push_back("avx2_floor");
#endif
    for (const std::string &what : runs)
      benchmark::RegisterBenchmark(("forward/" + what + "/" + n).c_str(), forward_run, &g, what)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("forward/arrays/" + n).c_str(), arrays_run, &g)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    bench::add_goal(
        {"forward " + n + ": two arrays into two others / pairs in place (time)", bench::INFO, 0,
         [n] { return bench::rate("forward/tavo/" + n) / bench::rate("forward/arrays/" + n); }});
    bench::add_goal(
        {"forward " + n + ": tavo / the loop before the vector kernel", bench::AT_LEAST, 1.8,
         [n] { return bench::rate("forward/tavo/" + n) / bench::rate("forward/before/" + n); }});
    bench::add_goal({"forward " + n + ": AVX2 floor loop (4 lanes) / tavo throughput",
                     bench::AT_MOST, 1.25, [n] {
                       return bench::rate("forward/avx2_floor/" + n) /
                              bench::rate("forward/tavo/" + n);
                     }});
    bench::add_goal({"inverse " + n + ": cost of a point / forward", bench::INFO, 0, [n] {
                       return bench::rate("forward/tavo/" + n) / bench::rate("inverse/tavo/" + n);
                     }});
    struct stat st;
    const double size = stat(g.path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : NAN;
    double held = NAN, rise = NAN;
    if (measure_memory(g.path, &held, &rise))
      std::printf(
          "memory %s: file %.0f kB; loaded whole, the handle holds %.0f kB; peak resident "
          "memory rises by %.0f kB over the load and 100 000 points both ways\n",
          n.c_str(), size / 1024, held / 1024, rise / 1024);
    else std::fprintf(stderr, "tavo_bench: could not measure the memory of %s\n", n.c_str());
    memory_held[n] = held / size;
    memory_share[n] = rise / size;
    bench::add_goal({"memory " + n + ": heap held by the handle / file size", bench::AT_MOST, 1.05,
                     [n] { return memory_held[n]; }});
    bench::add_goal({"memory " + n + ": peak resident rise / file size", bench::INFO, 0,
                     [n] { return memory_share[n]; }});
  }
  for (const Grid &g : grids) {
    if (g.name != "CHENYX06" || g.pts.size() < 8192) continue;
    for (bool before : {false, true}) {
      auto *b = benchmark::RegisterBenchmark(
          (std::string("threads/small/") + (before ? "before" : "tavo") + "/CHENYX06").c_str(),
          small_slice_run, &g, before);
      for (int t = 1; t < bench::max_threads(); t *= 2) b->Threads(t);
      b->Threads(bench::max_threads())->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
  }
  // The thread runs of the goal are bench_main.cpp's cache-sized slices.
  if (bench::max_threads() >= 8) {
    bench::add_goal(
        {"threads, slices in memory: speed-up of 8 threads over 1", bench::AT_LEAST, 5.6, [] {
           return bench::rate("threads/slices/tavo" + at_threads(8)) /
                  bench::rate("threads/slices/tavo" + at_threads(1));
         }});
    bench::add_goal({"threads, 128 kB slices: speed-up of 8 threads over 1", bench::INFO, 0, [] {
                       return bench::rate("threads/small/tavo" + at_threads(8)) /
                              bench::rate("threads/small/tavo" + at_threads(1));
                     }});
    bench::add_goal({"threads, 128 kB slices, the loop before the kernel: speed-up of 8 over 1",
                     bench::INFO, 0, [] {
                       return bench::rate("threads/small/before" + at_threads(8)) /
                              bench::rate("threads/small/before" + at_threads(1));
                     }});
    bench::add_goal(
        {"threads, slices, floor loop: speed-up of 8 threads over 1", bench::INFO, 0, [] {
           return bench::rate("threads/slices/floor" + at_threads(8)) /
                  bench::rate("threads/slices/floor" + at_threads(1));
         }});
    bench::add_goal({"threads, slices on demand: speed-up of 8 threads over 1", bench::INFO, 0, [] {
                       return bench::rate("threads/slices/on_demand" + at_threads(8)) /
                              bench::rate("threads/slices/on_demand" + at_threads(1));
                     }});
  }
}

const bool REGISTERED = bench::add_registrar(register_kernel);

}  // namespace
