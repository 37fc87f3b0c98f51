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

# pkg-config route.  The prefix is outside the linker's path: built without
# an rpath the program cannot find libtavo.so.1; with the one the README
# gives, it runs.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
rpath=-Wl,-rpath,$(pkg-config --variable=libdir tavo)
cc -std=c99 -Wall -Wextra -pedantic -Werror tests/consumer/consumer.c -o "$work/pc_norpath" \
   $(pkg-config --cflags --libs tavo)
if "$work/pc_norpath" "$grid" >/dev/null 2>"$work/norpath.err" ||
   ! grep -q 'libtavo.so.1: cannot open shared object file' "$work/norpath.err"; then
  echo "a program built without rpath was expected to miss libtavo.so.1" >&2
  exit 1
fi
cc -std=c99 -Wall -Wextra -pedantic -Werror tests/consumer/consumer.c -o "$work/pc_c" \
   $(pkg-config --cflags --libs tavo) "$rpath"
c++ -std=c++17 -Wall -Wextra -pedantic -Werror tests/consumer/consumer.cpp -o "$work/pc_cxx" \
   $(pkg-config --cflags --libs tavo) "$rpath"
"$work/pc_c" "$grid"
"$work/pc_cxx" "$grid"
LD_LIBRARY_PATH=$(pkg-config --variable=libdir tavo) "$work/pc_norpath" "$grid" >/dev/null
echo "consumers built and ran through CMake and pkg-config"

# One version everywhere: the header's macros, the pkg-config file, the CMake
# package and the installed tool.
cat >"$work/version.c" <<'EOF_C'
#include <stdio.h>
#include <tavo.h>
int main(void) {
  printf("%d.%d.%d %s\n", TAVO_VERSION_MAJOR, TAVO_VERSION_MINOR, TAVO_VERSION_PATCH,
         TAVO_VERSION_STRING);
  return 0;
}
EOF_C
cc -std=c99 -Wall -Wextra -pedantic -Werror "$work/version.c" -o "$work/version" \
   $(pkg-config --cflags tavo)
read -r from_numbers from_string < <("$work/version")
versions="macros $from_numbers, TAVO_VERSION_STRING $from_string"
versions+=", tavo.pc $(pkg-config --modversion tavo)"
versions+=", CMake package $(cat "$work/cmake/tavo_version.txt")"
if [[ -x $prefix/bin/tavo ]]; then
  versions+=", tavo --version $("$prefix/bin/tavo" --version | sed 's/^tavo //')"
fi
if [[ $(tr ',' '\n' <<<"$versions" | awk '{print $NF}' | sort -u | wc -l) -ne 1 ]]; then
  echo "the versions disagree: $versions" >&2
  exit 1
fi
echo "one version everywhere: $from_string"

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
