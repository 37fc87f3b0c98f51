#!/usr/bin/env bash
# crosscheck.sh -- holds this tree's library to another commit's, bit for bit:
# the forward, the inverse (with and without the fade, every outcome and
# count) and the search on many points of the agency grids, their text,
# big-endian and GeoTIFF copies and synthetic and crafted files of many
# grids and of nested ones (scripts/crosscheck.cpp says which points).  For
# changes meant to keep every result, such as a faster path; not part of CI.
#
#   scripts/crosscheck.sh [REF] [BUILD]   (default: main and ./build)
#
# BUILD holds this tree's library and tool, built already.  REF's library is
# built in a scratch work tree, which is removed at the end with the files.
# Prints each file's sections that differ; exits 1 when any does.
set -euo pipefail
shopt -s nullglob
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ref=${1:-main}
build=$(realpath "${2:-$root/build}")
jobs=${TAVO_JOBS:-6}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-crosscheck-XXXXXX")
cleanup() {
  git -C "$root" worktree remove --force "$work/ref" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

git -C "$root" worktree add --detach "$work/ref" "$ref" >/dev/null
cmake -S "$work/ref" -B "$work/ref/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/ref/build" --target tavo -j "$jobs" >/dev/null
flags=(-std=c++17 -O2 -ffp-contract=off)
c++ "${flags[@]}" -I"$work/ref/include" "$root/scripts/crosscheck.cpp" -L"$work/ref/build" -ltavo \
  -Wl,-rpath,"$work/ref/build" -o "$work/check_ref"
# This tree's side links the static library of BUILD: the benchmark's file
# writers, which it shares, call a helper that the shared library keeps
# to itself.
read -r -a tiff <<<"$(pkg-config --libs libtiff-4 2>/dev/null || true)"
c++ "${flags[@]}" -DCROSSCHECK_FILES -I"$root/include" -I"$root/src" -I"$root/tests" -I"$root/bench" \
  "$root/scripts/crosscheck.cpp" "$root/bench/bench_grids.cpp" "$root/tests/grid_files.cpp" \
  "$build/libtavo_static.a" -lpthread -lm "${tiff[@]}" \
  -o "$work/check_new"

files=$work/files
mkdir -p "$files"
"$work/check_new" --write-files "$files"
for g in BETA2007 CHENYX06 ntf_r93 nzgd2kgrid0005; do
  [[ -f /usr/share/proj/$g.gsb ]] && cp "/usr/share/proj/$g.gsb" "$files/"
done
for f in "$files"/*.gsb; do
  b=${f%.gsb}
  [[ $(stat -c %s "$f") -lt 5000000 ]] || continue
  "$build/tool/tavo" convert "$f" "$b.gsa" 2>/dev/null || true
  "$build/tool/tavo" convert --byte-order big "$f" "${b}_be.gsb" 2>/dev/null || true
  "$build/tool/tavo" convert "$f" "$b.tif" 2>/dev/null || true
done

check() {
  "$work/check_ref" "$1" "$1.ref" 2>/dev/null && "$work/check_new" "$1" "$1.new" 2>/dev/null &&
    "$work/check_new" --compare "$1.ref" "$1.new" | tail -n 20 || echo "$1: FAILED"
}
export -f check
export work
printf '%s\0' "$files"/*.gsb "$files"/*.gsa "$files"/*.tif | xargs -0 -P "$jobs" -I{} bash -c 'check {}' |
  tee "$work/report"
! grep -q ' differs;\| sections, [^0]\|: FAILED$' "$work/report"
