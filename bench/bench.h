// bench.h -- what the benchmark's two files share: test points, synthetic
// grid files, and where the agency grids are.
#ifndef TAVO_BENCH_H
#define TAVO_BENCH_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tavo_internal.h"

namespace bench {

using Point = std::array<double, 2>;  // longitude (east), latitude; degrees

// Path of an agency grid (TAVO_GRID_DIR, then /usr/share/proj), or "".
std::string grid_path(const std::string &name);

// n points drawn uniformly from the interior of the handle's top-level
// grids (each grid equally likely), from a fixed seed: every run, and
// every library in a run, transforms the same points.
std::vector<Point> random_points(const TAVO_HDR *hdr, int n, uint64_t seed);

// Writes a binary grid file of ngrids top-level grids side by side (each
// one degree square, 5 x 5 nodes, laid out in a square of grids) into dir
// and returns its path.
std::string write_synthetic(const std::string &dir, int ngrids);

// A private scratch directory for this run, removed at exit.
const std::string &scratch_dir();

}  // namespace bench

#endif
