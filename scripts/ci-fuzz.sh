#!/usr/bin/env bash
# ci-fuzz.sh -- builds the fuzz targets (the two loaders, the GeoTIFF
# reader) with clang (libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# bounded time, starting from the crafted seeds in fuzz/corpus and the small
# real grids.  A crash, a sanitizer report, a broken promise of
# fuzz/exercise.h, a leak, a timeout or an out-of-memory makes the script
# exit non-zero; the input that caused it is left in build-ci-fuzz/artifacts.
#
#   TAVO_FUZZ_SECONDS   seconds per loader target (default 120)
#   TAVO_FUZZ_GEOTIFF_SECONDS   seconds for the GeoTIFF reader (default 60)
#   TAVO_JOBS           parallel build jobs (default: the machine's cores)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${TAVO_FUZZ_SECONDS:-120}
jobs=${TAVO_JOBS:-$(nproc)}
build=$root/build-ci-fuzz

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DTAVO_WERROR=ON -DTAVO_SANITIZE=address,undefined -DTAVO_BUILD_FUZZ=ON \
  -DTAVO_BUILD_TOOL=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_load_bin fuzz_load_asc fuzz_geotiff

if ! grep -q '^TAVO_HAVE_LIBFUZZER:INTERNAL=1' "$build/CMakeCache.txt"; then
  echo "ci-fuzz: clang's libFuzzer is not available" >&2
  exit 1
fi

# A count the file cannot hold must fail cleanly: allocations that fail
# come back as NULL (and libFuzzer's own limit catches any that is huge).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$build/artifacts"
status=0
for kind in bin asc geotiff; do
  target=$build/fuzz/fuzz_load_$kind
  dict=$root/fuzz/tavo.dict
  run_seconds=$seconds
  if [[ $kind == geotiff ]]; then
    # The tool's GeoTIFF reader: a shorter run (TAVO_FUZZ_GEOTIFF_SECONDS).
    target=$build/fuzz/fuzz_geotiff
    dict=$root/fuzz/geotiff.dict
    run_seconds=${TAVO_FUZZ_GEOTIFF_SECONDS:-60}
  fi
  work=$build/corpus-$kind
  mkdir -p "$work"
  seeds=("$root/fuzz/corpus/$kind")
  if [[ $kind == bin ]]; then
    # The small agency grids, when installed; libFuzzer cuts each to -max_len.
    real=$build/real-grids
    mkdir -p "$real"
    for g in BETA2007.gsb ntf_r93.gsb nzgd2kgrid0005.gsb; do
      [[ -f /usr/share/proj/$g ]] && cp -f "/usr/share/proj/$g" "$real/"
    done
    seeds+=("$real")
  fi
  echo "== fuzzing $kind files for ${run_seconds}s"
  log=$build/fuzz-$kind.log
  if "$target" "$work" "${seeds[@]}" \
      -dict="$dict" -max_total_time="$run_seconds" -max_len=16384 \
      -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$kind-" >"$log" 2>&1; then
    grep -E '^(stat::|#[0-9]+[[:space:]]+DONE)' "$log" || true
    echo "corpus: $(find "$work" -type f | wc -l) inputs"
  else
    status=1
    echo "ci-fuzz: $(basename "$target") found a fault; log follows" >&2
    tail -n 80 "$log" >&2
    ls -l "$build/artifacts" >&2 || true
  fi
done
exit $status
