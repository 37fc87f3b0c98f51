#!/usr/bin/env bash
# Runs every test of tavo, from a fresh clone, stage by stage:
#   unit      the build with warnings as errors (g++); the unit, real-grid,
#             oracle and end-to-end tests under CTest; the style check
#             (scripts/check-style.sh); the man page rendered without a
#             troff warning
#   install   installation into a scratch prefix, with a C and a C++ consumer
#             built against it through CMake and through pkg-config; the
#             library and the tool built without GeoTIFF support, and the
#             whole suite run against them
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
# Each stage prints one line with its duration and the number of tests that
# ran, passed and failed in it (read from the summaries of CTest, pytest,
# node's test runner and the GoogleTest programs run in WebAssembly); a
# failing one prints its whole output first, which is also kept in
# build-logs/STAGE.log.  The closing line gives the totals.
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
  # groff exits 0 after a warning: any output is the failure.
  local warnings
  warnings=$(groff -ww -z -man tool/tavo.1 2>&1)
  if [[ -n $warnings ]]; then
    printf 'tool/tavo.1: troff warnings:\n%s\n' "$warnings"
    return 1
  fi
}

stage_install() {
  # The install stage installs the unit stage's build; alone, it makes one.
  if [[ ! -f build/CMakeCache.txt ]]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTAVO_BUILD_TOOL=ON
    cmake --build build -j"$TAVO_JOBS"
  fi
  scripts/ci-install-check.sh build
  # The library and the tool without GeoTIFF support (-DTAVO_WITH_GEOTIFF=OFF)
  # build without libtiff, link none, export the same functions and refuse a
  # .tif file with their own code and message, while every other test passes:
  # the whole suite, built and run.
  cmake -S . -B build-nogeotiff -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DTAVO_BUILD_TOOL=ON -DTAVO_WERROR=ON -DTAVO_WITH_GEOTIFF=OFF
  cmake --build build-nogeotiff -j"$TAVO_JOBS"
  if objdump -p build-nogeotiff/libtavo.so build-nogeotiff/tool/tavo | grep -q 'NEEDED.*libtiff'; then
    echo 'build-nogeotiff: linked with libtiff' >&2
    return 1
  fi
  ctest --test-dir build-nogeotiff --output-on-failure -j"$TAVO_JOBS"
}

# "RAN PASSED FAILED" for the log of a stage, summed over the summaries it
# holds: CTest's "N% tests passed, F tests failed out of R", pytest's
# "P passed, F failed, ... in Ts", node's "# tests R" / "# pass P" / "# fail F"
# (TAP, or the "ℹ tests R" lines of its default terminal output), and for the GoogleTest programs
# that ci-web.sh runs in node, the "NAME: [  PASSED  ] P tests." lines it
# prints per program and the "[  FAILED  ] F tests, listed below:" of the
# logs it shows in full.  CTest's own summary already counts the programs
# whose output it shows, so in a stage with CTest runs those lines are not
# counted again.
count_tests() {
  awk '
    function word_count(line, word,   m) {
      if (match(line, "[0-9]+ " word)) return substr(line, RSTART, RLENGTH) + 0
      return 0
    }
    /[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ {
      match($0, /[0-9]+ tests? failed/); f = substr($0, RSTART, RLENGTH) + 0
      match($0, /out of [0-9]+/); r = substr($0, RSTART + 7, RLENGTH - 7) + 0
      cr += r; cf += f; next
    }
    /^(=+ )?[0-9]+ (passed|failed|skipped|errors?|xfailed|xpassed|deselected)(, [0-9]+ [a-z]+)* in [0-9.]+s/ {
      p = word_count($0, "passed"); f = word_count($0, "failed") + word_count($0, "error")
      pr += p + f; pp += p; pf += f; next
    }
    /^(# |ℹ )(tests|pass|fail) [0-9]+$/ {
      n = $NF + 0
      if ($2 == "tests") nr += n; else if ($2 == "pass") np += n; else nf += n
      next
    }
    /^test_[A-Za-z0-9_]+: \[  PASSED  \] [0-9]+ tests?\./ { gp += $5; next }
    /^\[  FAILED  \] [0-9]+ tests?, listed below:/ { gf += $4; next }
    END {
      if (cr > 0) { gp = 0; gf = 0 }
      ran = cr + pr + nr + gp + gf; failed = cf + pf + nf + gf
      printf "%d %d %d\n", ran, ran - failed, failed
    }' "$1"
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
total_ran=0 total_passed=0 total_failed=0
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
  read -r ran passed failed < <(count_tests "$log")
  total_ran=$((total_ran + ran)) total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  counts=$(printf 'tests: %5d ran, %5d passed, %3d failed' "$ran" "$passed" "$failed")
  if ((status == 0)); then
    printf '%-9s passed in %4ds   %s\n' "$name" $((SECONDS - start)) "$counts"
  else
    cat "$log"
    printf '%-9s FAILED after %ds   %s (log: %s)\n' "$name" $((SECONDS - start)) "$counts" \
      "${log#"$PWD"/}"
    printf 'so far: tests: %d ran, %d passed, %d failed\n' "$total_ran" "$total_passed" "$total_failed"
    exit 1
  fi
done
printf 'all stages passed in %ds: %s\n' $((SECONDS - total_start)) "$selected"
printf 'tests in all: %d ran, %d passed, %d failed\n' "$total_ran" "$total_passed" "$total_failed"
