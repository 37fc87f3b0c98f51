#!/usr/bin/env bash
# geotiff_sizes.sh -- the GeoTIFF conversions measured on the agency grids:
# the size of each converted grid against its .gsb, and the time of both
# directions (best of REPEAT runs of the tool, wall clock).  Prints a
# Markdown table; docs/performance.md keeps the figures.
#
#   bench/geotiff_sizes.sh [TAVO_PROGRAM] [GRID...]
#     TAVO_PROGRAM  default build/tool/tavo
#     GRID          default every .gsb in /usr/share/proj
#   REPEAT          runs per conversion (default 5)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tavo=${1:-$root/build/tool/tavo}
shift || true
grids=("$@")
if ((${#grids[@]} == 0)); then grids=(/usr/share/proj/*.gsb); fi
repeat=${REPEAT:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall-clock time of a command, in milliseconds.
best_ms() {
  local best=
  for ((i = 0; i < repeat; i++)); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    local ms=$(((t1 - t0) / 1000000))
    if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
  done
  echo "$best"
}

echo "| grid | sub-grids | nodes | .gsb bytes | .tif bytes | .tif / .gsb | to .tif ms | back ms |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for g in "${grids[@]}"; do
  name=$(basename "$g" .gsb)
  tif=$work/$name.tif
  to=$(best_ms "$tavo" convert "$g" "$tif")
  back=$(best_ms "$tavo" convert "$tif" "$work/$name.gsb")
  cmp -s "$work/$name.gsb" <("$tavo" convert "$g" "$work/direct.gsb" >/dev/null 2>&1; cat "$work/direct.gsb") ||
    echo "warning: $name: the way back differs from a direct conversion" >&2
  subs=$("$tavo" list --summary --no-header "$g" | awk '{print $2}')
  gsb_size=$(stat -c %s "$g")
  tif_size=$(stat -c %s "$tif")

  nodes=$(((gsb_size - 192 - 176 * subs) / 16))
  ratio=$(awk -v a="$tif_size" -v b="$gsb_size" 'BEGIN { printf "%.3f", a / b }')
  echo "| $name | $subs | $nodes | $gsb_size | $tif_size | $ratio | $to | $back |"
done
