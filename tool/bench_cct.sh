#!/usr/bin/env bash
# Throughput of `tavo forward` against PROJ's cct on the same input: one
# million points spread over a real grid, both writing 10 decimals.  A
# benchmark, not a test: it prints the times and their ratio.
#
#   tool/bench_cct.sh [TAVO [GRID [POINTS]]]
#
# TAVO defaults to build/tool/tavo, GRID to /usr/share/proj/BETA2007.gsb
# (Debian's proj-data), POINTS to 1000000.  Each program runs three times on
# a warm file cache; the best time counts.
set -euo pipefail
tavo=${1:-build/tool/tavo}
grid=${2:-/usr/share/proj/BETA2007.gsb}
n=${3:-1000000}
command -v cct >/dev/null || { echo "needs PROJ's cct (apt-get install proj-bin)" >&2; exit 1; }
[[ -x $tavo && -r $grid ]] || { echo "needs $tavo and $grid" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Points inside the grid's overall extent, from the grid's own listing.
read -r w s e nn < <("$tavo" list --summary --no-header "$grid" | awk '{print $3, $4, $5, $6}')
awk -v n="$n" -v w="$w" -v s="$s" -v e="$e" -v t="$nn" 'BEGIN {
  srand(1)
  for (i = 0; i < n; i++)
    printf "%.9f %.9f\n", w + 0.01 + (e - w - 0.02) * rand(), s + 0.01 + (t - s - 0.02) * rand()
}' > "$work/points.txt"

pipeline="+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad
          +step +proj=hgridshift +grids=$grid +step +proj=unitconvert +xy_in=rad +xy_out=deg"
TIMEFORMAT=%R
best() {
  local b=999999 t
  for _ in 1 2 3; do
    t=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
    b=$(awk -v a="$b" -v c="$t" 'BEGIN { print (c < a) ? c : a }')
  done
  echo "$b"
}
t_tavo=$(best "$tavo" forward -d 10 "$grid" "$work/points.txt")
t_demand=$(best "$tavo" forward --on-demand -d 10 "$grid" "$work/points.txt")
# shellcheck disable=SC2086
t_cct=$(best cct -d 10 -z 0 -t 0 $pipeline "$work/points.txt")
echo "points: $n on $(basename "$grid")"
echo "tavo forward:             ${t_tavo} s"
echo "tavo forward --on-demand: ${t_demand} s"
echo "cct:                      ${t_cct} s"
awk -v a="$t_tavo" -v c="$t_cct" -v n="$n" 'BEGIN {
  printf "tavo: %.2f million points/s, cct: %.2f million points/s, ratio %.1f\n", n / a / 1e6, n / c / 1e6, c / a
}'
