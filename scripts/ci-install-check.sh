#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and uses it as a client would:
# the expected files are in place, a C and a C++ consumer build against it
# through CMake and through pkg-config and run, and the end-to-end tests of
# the tool run against the installed program.
#   scripts/ci-install-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
grid=$PWD/data/sample.gsa

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/tavo.h lib/libtavo.so.1 lib/libtavo.so lib/pkgconfig/tavo.pc \
         lib/cmake/tavo/tavoConfig.cmake lib/cmake/tavo/tavoTargets.cmake; do
  [[ -e $prefix/$f ]] || { echo "missing after install: $f" >&2; exit 1; }
done
soname=$(readelf -d "$prefix/lib/libtavo.so.1" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ $soname == libtavo.so.1 ]] || { echo "unexpected SONAME: $soname" >&2; exit 1; }

# CMake route.
cmake -S tests/consumer -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="-Wall -Wextra -pedantic -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -pedantic -Werror" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH=$prefix/lib "$work/cmake/consumer_c" "$grid"
LD_LIBRARY_PATH=$prefix/lib "$work/cmake/consumer_cxx" "$grid"

# pkg-config route.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cc -std=c99 -Wall -Wextra -pedantic -Werror tests/consumer/consumer.c -o "$work/pc_c" \
   $(pkg-config --cflags --libs tavo) -Wl,-rpath,"$prefix/lib"
c++ -std=c++17 -Wall -Wextra -pedantic -Werror tests/consumer/consumer.cpp -o "$work/pc_cxx" \
   $(pkg-config --cflags --libs tavo) -Wl,-rpath,"$prefix/lib"
"$work/pc_c" "$grid"
"$work/pc_cxx" "$grid"
echo "consumers built and ran through CMake and pkg-config"

# The tool as installed.
if [[ -x $prefix/bin/tavo ]]; then
  for t in "$build"/tests/test_cli "$build"/tests/test_cli_*; do
    if [[ -x $t ]]; then
      TAVO_TOOL=$prefix/bin/tavo TAVO_MAN_PAGE=$prefix/share/man/man1/tavo.1 "$t" --gtest_brief=1
    fi
  done
fi
if [[ -x $prefix/bin/tavo && -x $build/tests/test_geotiff ]]; then
  TAVO_TOOL=$prefix/bin/tavo "$build/tests/test_geotiff" --gtest_brief=1
fi
