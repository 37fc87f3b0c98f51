#!/usr/bin/env bash
# Quick start: builds tavo into build/ and runs the tool on the sample grid
# of data/: lists and validates the grid, converts it to binary, and carries
# a few points forward and back.
#
#   scripts/demo.sh
#
# Run as root it installs the Debian packages it needs that are missing;
# otherwise it says which ones to install.
set -euo pipefail
cd "$(dirname "$0")/.."

if command -v dpkg-query >/dev/null; then
  scripts/install-deps.sh build
else
  echo "(not a Debian system: make sure cmake, a C++17 compiler, CLI11 and GoogleTest are installed)"
fi

step() { printf '\n==> %s\n' "$*"; }
# Shows a command as a user would type it, then runs it.
tavo() {
  printf '$ tavo %s\n' "$*"
  build/tool/tavo "$@"
}

step "Building tavo into build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(($(nproc) < 2 ? 1 : 2))" --target tavo_tool >/dev/null
echo "built build/tool/tavo ($(build/tool/tavo --version))"

demo=build/demo
mkdir -p "$demo"
sample=data/sample.gsa

step "The sample grid: a parent grid and a finer child grid nested in it"
tavo list "$sample"

step "Validating it (a clean file gives no report and exit status 0)"
tavo validate "$sample" && echo "exit status $?: clean"

step "Converting it from text to binary, and listing both"
tavo convert "$sample" "$demo/sample.gsb"
tavo list --summary "$sample" "$demo/sample.gsb"

step "Which sub-grid governs a point"
tavo find "$demo/sample.gsb" 7.45 46.95
tavo find "$demo/sample.gsb" 6.14 46.20

step "Points to transform: longitude, latitude (degrees), then anything"
cat > "$demo/points.txt" <<'POINTS'
# lon     lat     name
7.4474   46.9480  Bern     (in the child grid)
6.1432   46.2044  Geneva   (in the parent grid only)
8.5417   47.3769  Zurich   (in the parent grid only)
12.0000  46.0000  Trieste  (outside the grid: passes unchanged)
POINTS
cat "$demo/points.txt"

step "Forward: from the grid's source datum to its target datum"
tavo forward "$demo/sample.gsb" "$demo/points.txt"
build/tool/tavo forward "$demo/sample.gsb" "$demo/points.txt" > "$demo/forward.txt"

step "Inverse: the transformed points (build/demo/forward.txt) back again"
tavo inverse -d 8 "$demo/sample.gsb" "$demo/forward.txt"

step "Done. Try: build/tool/tavo --help, and man tool/tavo.1"
