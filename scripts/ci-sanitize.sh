#!/usr/bin/env bash
# ci-sanitize.sh -- the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the concurrency tests under
# ThreadSanitizer.  Both builds use clang at -O1 and stop at the first
# sanitizer report (-fno-sanitize-recover=all); any report or failing test
# makes the script exit non-zero.
#
#   TAVO_JOBS   parallel build and test jobs (default: the machine's cores)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${TAVO_JOBS:-$(nproc)}

configure() {  # build-dir sanitizers [cmake options...]
  local dir=$1 san=$2
  shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DTAVO_WERROR=ON -DTAVO_SANITIZE="$san" "$@" >/dev/null
}

# A hostile count must make an allocation fail cleanly, not abort the
# process: the library answers a NULL allocation with its own error code.
# Keeping single allocations under 3 GB also keeps a test that is fooled
# by a huge count from taking the machine's memory.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=3072:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
asan=$root/build-ci-asan
configure "$asan" address,undefined
cmake --build "$asan" -j"$jobs"
# The export check is left to the plain build: the sanitizers' function
# type checks add type-information symbols of their own to the library.
ctest --test-dir "$asan" -j"$jobs" --output-on-failure --timeout 1200 -E '^exported_symbols$'

echo "== ThreadSanitizer: concurrency tests"
tsan=$root/build-ci-tsan
configure "$tsan" thread -DTAVO_BUILD_TOOL=OFF
cmake --build "$tsan" -j"$jobs" --target test_threads test_load_tif
ctest --test-dir "$tsan" -j"$jobs" --output-on-failure --timeout 1200 -L '^test_threads$'
# GeoTIFF grids read on demand from many threads: decoded tiles shared
# without a lock once filled.
ctest --test-dir "$tsan" --output-on-failure --timeout 1200 -R '^LoadTif\.OnDemandReadsAreSafe'

echo "== sanitizers: all clean"
