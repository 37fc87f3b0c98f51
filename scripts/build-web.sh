#!/usr/bin/env bash
# Builds the WebAssembly module with Debian's Emscripten and assembles the
# npm package in js/dist (scripts/install-deps.sh web installs what it needs).
#
#   scripts/build-web.sh [BUILD_DIR]    default build-wasm
#   TAVO_JOBS   parallel build jobs (default: the machine's cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-wasm}
jobs=${TAVO_JOBS:-$(nproc)}

scripts/install-deps.sh web
# The package build's own npm packages (terser), as js/package-lock.json
# pins them.
[[ -d js/node_modules ]] || (cd js && npm ci --no-audit --no-fund --loglevel=error)

# Emscripten's JavaScript optimiser needs acorn: a node other than Debian's
# finds Debian's copy through NODE_PATH.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs

# Release (-O3); js/CMakeLists.txt builds all but the transformation's
# kernel for size.
emcmake cmake -S . -B "$build" -Wno-dev -DCMAKE_BUILD_TYPE=Release -DTAVO_WERROR=ON \
  -DBUILD_TESTING=OFF -DTAVO_BUILD_TOOL=OFF -DTAVO_WITH_GEOTIFF=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target tavo_wasm tavo_layout
node js/scripts/build.mjs "$build"
