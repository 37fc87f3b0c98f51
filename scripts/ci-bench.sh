#!/usr/bin/env bash
# ci-bench.sh -- builds the benchmark suite (tavo against PROJ, the floor
# loop, the tool against cct) and runs it briefly on few points: a check
# that every benchmark works and that tavo and PROJ agree on the points.
# The figures of such a run mean nothing; docs/performance.md says how to
# measure.
#
#   TAVO_JOBS   parallel build jobs (default: the machine's cores)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${TAVO_JOBS:-$(nproc)}
build=$root/build-ci-bench

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_WERROR=ON \
  -DTAVO_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target tavo_bench
# Debian's libbenchmark is compiled without NDEBUG, so it prints "Library
# was built as DEBUG" on every run.  That concerns the harness only: the code
# measured is this tree's, built RelWithDebInfo (-O2, NDEBUG).  The line is
# dropped from the benchmark's stderr so that it does not read as a fault.
{ "$build/bench/tavo_bench" --quick --benchmark_color=false 2>&1 1>&3 3>&- |
    sed '/Library was built as DEBUG/d' >&2; } 3>&1
