#!/usr/bin/env bash
# Runs every test of tavo, from a fresh clone:
#   1. the build with warnings as errors (g++), the unit, real-grid, oracle
#      and end-to-end tests under CTest, and the style check
#      (scripts/check-style.sh);
#   2. installation into a scratch prefix, with a C and a C++ consumer built
#      against it through CMake and through pkg-config;
#   3. the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
#      (clang), the concurrency tests under ThreadSanitizer;
#   4. each fuzz target for a bounded time (TAVO_FUZZ_SECONDS, default 120);
#   5. a short run of the benchmarks, to check that they work;
#   6. the Python package, built with /usr/bin/python3 into a scratch
#      environment, and its tests (scripts/ci-python.sh).
# TAVO_TEST_STAGES selects stages (default "unit install sanitize fuzz bench python").
set -euo pipefail
cd "$(dirname "$0")/.."

stages=${TAVO_TEST_STAGES:-unit install sanitize fuzz bench python}
jobs=$(($(nproc) < 2 ? 1 : 2))

scripts/install-deps.sh test
# Every oracle and real grid is installed now: a missing one is a failure,
# not a skipped test.
export TAVO_REQUIRE_ORACLES=1

banner() { printf '\n==== %s ====\n' "$*"; }

if [[ " $stages " == *" unit "* ]]; then
  banner "build (g++, warnings as errors) and test"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTAVO_BUILD_TOOL=ON -DTAVO_WERROR=ON >/dev/null
  cmake --build build -j"$jobs"
  ctest --test-dir build --output-on-failure -j"$jobs"
  banner "style (clang-format, clang-tidy)"
  scripts/check-style.sh build
fi

if [[ " $stages " == *" install "* ]]; then
  banner "install and consumers"
  scripts/ci-install-check.sh build
fi

for stage in sanitize fuzz bench python; do
  if [[ " $stages " == *" $stage "* && -x scripts/ci-$stage.sh ]]; then
    banner "$stage"
    "scripts/ci-$stage.sh"
  fi
done

banner "all stages passed: $stages"
