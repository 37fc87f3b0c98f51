#!/usr/bin/env bash
# The web stage of scripts/test.sh: the npm package in js/ built with
# Debian's Emscripten from a clean tree, and its tests:
#   1. the package (scripts/build-web.sh), with the npm packages of the
#      build and the tests (terser, proj4, puppeteer-core, typescript)
#      from js/package-lock.json;
#   2. a native helper on the library's own sources, for the results that
#      the WebAssembly ones must equal bit for bit (js/native/tavo_native.c);
#   3. the package's tests under node's test runner (js/test), the demo
#      page's in headless Chromium (driven by puppeteer-core) among them,
#      and its TypeScript types checked by tsc against a caller;
#   4. the library's C++ tests built with Emscripten and run in node
#      (js/cxxtests), those needing fork, a subprocess or a locale skipped
#      with a message;
#   5. a short run of the benchmark (js/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TAVO_JOBS:-$(nproc)}
((jobs > 6)) && jobs=6
export TAVO_JOBS=$jobs
# Emscripten's JavaScript optimiser needs acorn: a node other than Debian's
# finds Debian's copy through NODE_PATH.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs

# A fresh install of the npm packages, whatever a checkout holds.
rm -rf js/node_modules
scripts/build-web.sh build-wasm

cmake -S . -B build-web-native -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTAVO_BUILD_TOOL=OFF \
  -DTAVO_WITH_GEOTIFF=OFF >/dev/null
cmake --build build-web-native -j"$jobs" --target tavo_static
cc -O2 -std=c11 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror -ffp-contract=off -Iinclude \
  js/native/tavo_native.c build-web-native/libtavo_static.a -lstdc++ -lm -lpthread \
  -o build-web-native/tavo_native
export TAVO_NATIVE=$PWD/build-web-native/tavo_native

(cd js && node --expose-gc --test test/*.test.mjs)
# The TypeScript types, against a caller written as the tests use the API.
(cd js && npx tsc -p test/types/tsconfig.json)

# The C++ tests in WebAssembly.  Node 20's fetch cannot load a path, so the
# glue is run without it and reads its .wasm file from disk instead.
emcmake cmake -S js/cxxtests -B build-wasm-tests -Wno-dev -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-wasm-tests -j"$jobs"
for left_out in "test_cli test_cli_docs test_cli_pictures test_cli_points test_cli_reports:run the tool" \
  "test_vs_proj test_vs_gdal:run PROJ's and GDAL's programs" "test_hostile:fork a process per case" \
  "test_geotiff:need libtiff and the tool"; do
  echo "C++ tests in WebAssembly: ${left_out%%:*} left out: they ${left_out#*:}"
done
failed=0
for test in build-wasm-tests/test_*.js; do
  # The thread tests' worker script is started by their program, not run.
  [[ $test == *.worker.js ]] && continue
  if ! node --no-experimental-fetch "$test" >"${test%.js}.log" 2>&1; then
    cat "${test%.js}.log"
    failed=1
  fi
  # Each skipped test with its reason.
  grep -E '^\[  SKIPPED \] [A-Z]|^\[ note' "${test%.js}.log" | sed "s|^|$(basename "$test" .js): |" || true
  grep -E '^\[  PASSED  \]' "${test%.js}.log" | sed "s|^|$(basename "$test" .js): |"
done
((failed == 0))

# The benchmark runs (a short run: the figures are js/bench's to give).
(cd js && node bench/bench.mjs --points 20000 --runs 1)
