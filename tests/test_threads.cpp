// One handle serving many threads: eight threads transform their own arrays
// through one handle whose values stay in the file (read through the
// handle's block cache), and must get exactly what a single thread gets
// from the same grid held in memory; and through one handle in memory
// (the vector kernel's path), getting what a thread gets from the file.  CI also runs this under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "fixture.h"

namespace {

typedef std::vector<std::array<double, 2>> Points;

TAVO_COORD *coords(Points &p) { return reinterpret_cast<TAVO_COORD *>(p.data()); }

// Parent lat 40..44, lon -80..-76 at 1 degree and a child at a twentieth
// of that (81 x 81 nodes, about 26 blocks of the file), in seconds, with
// shifts of a few seconds.
fx::Grid shared_grid() {
  fx::Grid g;
  g.gs_type = "SECONDS";
  g.subs.push_back(fx::make_sub("PARENT", "NONE", 144000, 158400, 273600, 288000, 3600, 3600));
  g.subs.push_back(fx::make_sub("CHILD", "PARENT", 147600, 154800, 277200, 284400, 90, 90));
  return g;
}

// Points over the grids, their edges and the band around them, different
// for each thread.
Points points_for(int seed, int n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> lon(-81.5, -74.5), lat(38.5, 45.5);
  std::uniform_int_distribution<int> node(0, 16);
  Points p;
  for (int i = 0; i < n; i++) {
    if (i % 4 == 0)  // on a node or an edge of the child's lattice
      p.push_back({-80.0 + node(rng) * 0.25, 40.0 + node(rng) * 0.25});
    else p.push_back({lon(rng), lat(rng)});
  }
  return p;
}

// The grids the threads share: the parent and child file, the parent
// alone, or the child's lattice alone as a lone grid, its points sorted
// along its rows (so that on demand the threads read its blocks a chunk's
// rows at a time and go through the kernel while others still fill).
enum Layout { NESTED, PARENT_ONLY, FINE_LONE_ALONG_ROWS };

// Eight threads on one handle whose values stay in the file, with the cache
// it was loaded with (every block in a slot of its own, read without the
// lock once filled) or, with small_cache, one of four blocks (slots that
// blocks keep replacing, under the lock).
// With in_memory, the other way round: the eight threads share the handle
// in memory (its vector kernel) and must get what one thread gets from the
// file.
void eight_threads_share_one_handle(bool small_cache, bool in_memory = false,
                                    Layout layout = NESTED) {
  fx::Grid grid = shared_grid();
  if (layout == PARENT_ONLY) grid.subs.pop_back();
  if (layout == FINE_LONE_ALONG_ROWS) {
    grid.subs.erase(grid.subs.begin());
    grid.subs[0].parent = "NONE";
  }
  std::string path = fx::put(layout == NESTED ? "shared.gsb" : "lone.gsb", fx::to_gsb(grid));
  fx::Handle loaded_mem(fx::load(path, false, true));
  fx::Handle loaded_file(fx::load(path, false, false));
  ASSERT_TRUE(loaded_mem && loaded_file);
  // mem: the handle of the single thread; file: the one the threads share.
  fx::Handle &mem = in_memory ? loaded_file : loaded_mem;
  fx::Handle &file = in_memory ? loaded_mem : loaded_file;
  ASSERT_NE(loaded_file->fp, nullptr);
  if (small_cache && !in_memory) {
    tavo_cache_delete(file->cache);
    file->cache = nullptr;
    ASSERT_EQ(tavo_cache_create(file.get(), 4 * TAVO_CACHE_BLOCK), 0);
  }

  const int nthreads = 8, npoints = 1000;
  std::vector<Points> input, want_fwd, want_inv;
  std::vector<int> want_nfwd, want_ninv;
  for (int t = 0; t < nthreads; t++) {
    input.push_back(points_for(t + 1, npoints));
    if (layout == FINE_LONE_ALONG_ROWS) {
      // Onto the lone grid (lon -79..-77, lat 41..43) and a little around.
      for (auto &q : input[t]) q = {-79.05 + (q[0] + 81.5) * 0.3, 40.95 + (q[1] - 38.5) * 0.3};
      std::sort(input[t].begin(), input[t].end(), [](const auto &a, const auto &b) {
        return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0];
      });
    }
    want_fwd.push_back(input[t]);
    want_inv.push_back(input[t]);
    want_nfwd.push_back(tavo_forward(mem.get(), 1.0, npoints, coords(want_fwd[t])));
    want_ninv.push_back(tavo_inverse(mem.get(), 1.0, npoints, coords(want_inv[t])));
    ASSERT_GT(want_nfwd[t], npoints / 2);
  }

  std::vector<Points> got_fwd = input, got_inv = input;
  std::vector<int> got_nfwd(nthreads), got_ninv(nthreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < nthreads; t++) {
    threads.emplace_back([&, t] {
      // Start together, so that the reads really interleave.
      ready++;
      while (ready.load() < nthreads) std::this_thread::yield();
      got_nfwd[t] = tavo_forward(file.get(), 1.0, npoints, coords(got_fwd[t]));
      got_ninv[t] = tavo_inverse(file.get(), 1.0, npoints, coords(got_inv[t]));
    });
  }
  for (std::thread &th : threads) th.join();

  for (int t = 0; t < nthreads; t++) {
    EXPECT_EQ(got_nfwd[t], want_nfwd[t]) << "thread " << t;
    EXPECT_EQ(got_ninv[t], want_ninv[t]) << "thread " << t;
    EXPECT_EQ(std::memcmp(got_fwd[t].data(), want_fwd[t].data(), npoints * sizeof(TAVO_COORD)), 0)
        << "forward, thread " << t;
    EXPECT_EQ(std::memcmp(got_inv[t].data(), want_inv[t].data(), npoints * sizeof(TAVO_COORD)), 0)
        << "inverse, thread " << t;
  }
  // Every enter was matched by a leave.
  EXPECT_EQ(tavo_mutex_count(loaded_file->mutex), 0);
}

TEST(Threads, EightThreadsShareOneOnDemandHandle) { eight_threads_share_one_handle(false); }

TEST(Threads, EightThreadsShareOneOnDemandHandleWithASmallCache) {
  eight_threads_share_one_handle(true);
}

TEST(Threads, EightThreadsShareOneLoneGridOnDemand) {
  eight_threads_share_one_handle(false, false, PARENT_ONLY);
  eight_threads_share_one_handle(false, false, FINE_LONE_ALONG_ROWS);
}

TEST(Threads, EightThreadsShareOneHandleInMemory) {
  eight_threads_share_one_handle(false, true, NESTED);
  eight_threads_share_one_handle(false, true, PARENT_ONLY);
}

}  // namespace
