#!/usr/bin/env bash
# ci-bench.sh -- builds the benchmark suite (tavo against PROJ, the floor
# loop, the tool against cct) and runs it briefly on few points: a check
# that every benchmark works and that tavo and PROJ agree on the points.
# The figures of such a run mean nothing; docs/performance.md says how to
# measure.
#
#   TAVO_JOBS   parallel build jobs (default 2)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${TAVO_JOBS:-2}
build=$root/build-ci-bench

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_WERROR=ON \
  -DTAVO_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target tavo_bench
"$build/bench/tavo_bench" --quick --benchmark_color=false
