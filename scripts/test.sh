#!/usr/bin/env bash
# Runs every test of tavo, from a fresh clone, stage by stage:
#   unit      the build with warnings as errors (g++); the unit, real-grid,
#             oracle and end-to-end tests under CTest; the style check
#             (scripts/check-style.sh)
#   install   installation into a scratch prefix, with a C and a C++ consumer
#             built against it through CMake and through pkg-config; the
#             library built without GeoTIFF support, and the tests of its
#             file forms
#   sanitize  the whole suite under AddressSanitizer and
#             UndefinedBehaviorSanitizer (clang), the concurrency tests under
#             ThreadSanitizer
#   fuzz      each fuzz target for a bounded time (TAVO_FUZZ_SECONDS, default 120)
#   bench     a short run of the benchmarks, to check that they work
#   python    the Python package, built with /usr/bin/python3 into a scratch
#             environment, and its tests (scripts/ci-python.sh)
#   web       the npm package in js/, built with Debian's Emscripten, its
#             tests in node and in headless Chromium, and the library's C++
#             tests built with Emscripten and run in node (scripts/ci-web.sh)
#
#   TAVO_TEST_STAGES   the stages to run (default: all, in the order above);
#                      "unit" is the quick one
#   TAVO_JOBS          parallel build and test jobs (default: the machine's cores)
#
# A passing stage prints one line with its duration; a failing one prints its
# whole output, which is also kept in build-logs/STAGE.log.
set -euo pipefail
cd "$(dirname "$0")/.."

# One line per stage: its name, the job of scripts/install-deps.sh that
# provides what it needs, and the command that runs it.
STAGES=(
  "unit      unit      stage_unit"
  "install   build     stage_install"
  "sanitize  sanitize  scripts/ci-sanitize.sh"
  "fuzz      fuzz      scripts/ci-fuzz.sh"
  "bench     bench     scripts/ci-bench.sh"
  "python    python    scripts/ci-python.sh"
  "web       web       scripts/ci-web.sh"
)

stage_unit() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTAVO_BUILD_TOOL=ON \
    -DTAVO_WERROR=ON
  cmake --build build -j"$TAVO_JOBS"
  ctest --test-dir build --output-on-failure -j"$TAVO_JOBS"
  scripts/check-style.sh build
}

stage_install() {
  # The install stage installs the unit stage's build; alone, it makes one.
  if [[ ! -f build/CMakeCache.txt ]]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTAVO_BUILD_TOOL=ON
    cmake --build build -j"$TAVO_JOBS"
  fi
  scripts/ci-install-check.sh build
  # The library without GeoTIFF support (-DTAVO_WITH_GEOTIFF=OFF) builds
  # alone, without libtiff, exports the same functions, and refuses a .tif
  # file with its own code: the tests of the file forms, built and run.
  cmake -S . -B build-nogeotiff -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DTAVO_BUILD_TOOL=OFF -DTAVO_WERROR=ON -DTAVO_WITH_GEOTIFF=OFF
  cmake --build build-nogeotiff -j"$TAVO_JOBS" --target tavo test_load_tif test_handle test_write
  ctest --test-dir build-nogeotiff --output-on-failure -j"$TAVO_JOBS" \
    -L '^(test_load_tif|test_handle|test_write)$'
  ctest --test-dir build-nogeotiff --output-on-failure -R '^exported_symbols$'
}

all_stages=$(printf '%s\n' "${STAGES[@]}" | awk '{print $1}' | xargs)
selected=${TAVO_TEST_STAGES:-$all_stages}
for s in $selected; do
  [[ " $all_stages " == *" $s "* ]] || { echo "test.sh: unknown stage '$s' (stages: $all_stages)" >&2; exit 2; }
done

export TAVO_JOBS=${TAVO_JOBS:-$(nproc)}
# Every oracle and real grid is installed by the stages that use them: a
# missing one is a failure, not a skipped test.
export TAVO_REQUIRE_ORACLES=1

logs=$PWD/build-logs
mkdir -p "$logs"
total_start=$SECONDS
for line in "${STAGES[@]}"; do
  read -r name deps command <<<"$line"
  [[ " $selected " == *" $name "* ]] || continue
  log=$logs/$name.log
  start=$SECONDS
  # A subshell of its own, outside any condition, so that errexit holds in it.
  set +e
  (
    set -e
    scripts/install-deps.sh "$deps"
    eval "$command"
  ) >"$log" 2>&1
  status=$?
  set -e
  if ((status == 0)); then
    printf '%-9s passed in %4ds\n' "$name" $((SECONDS - start))
  else
    cat "$log"
    printf '%-9s FAILED after %ds (log: %s)\n' "$name" $((SECONDS - start)) "${log#"$PWD"/}"
    exit 1
  fi
done
printf 'all stages passed in %ds: %s\n' $((SECONDS - total_start)) "$selected"
