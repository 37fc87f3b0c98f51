#!/bin/sh
# Writes data/sample.gsa, the sample grid that ships with tavo: a made-up
# shift field on a parent grid with one nested, finer child grid.
#
#   data/make_sample.sh > data/sample.gsa
#
# PARENT  45..48 N, 5..10 E, 0.25 degree spacing (900"), 13 rows x 21 columns
# CHILD   46..47 N, 7..8.5 E, 0.125 degree spacing (450"), 9 rows x 13 columns
#
# The parent's shifts, in seconds of arc, are a bilinear function of
# latitude and longitude, so that interpolating the parent reproduces it
# exactly.  The child carries the same function plus a bump that is zero on
# the child's edges, so the shift field is continuous where the grids meet
# and visibly different inside the child.  The numbers are printed with six
# decimals; the reader narrows them to single precision.
#
# The file follows the format's conventions: angles in seconds, longitudes
# (and longitude shifts) positive west, nodes row by row from south to north
# and within a row from east to west.
LC_ALL=C awk '
function header(name, parent, s, n, e, w, inc,   rows, cols) {
  rows = (n - s) / inc + 1
  cols = (w - e) / inc + 1
  printf "\nSUB_NAME %s\nPARENT   %s\nCREATED  20261220\nUPDATED  20261220\n", name, parent
  printf "S_LAT    %.1f\nN_LAT    %.1f\nE_LONG   %.1f\nW_LONG   %.1f\n", s, n, e, w
  printf "LAT_INC  %.1f\nLONG_INC %.1f\nGS_COUNT %d\n\n", inc, inc, rows * cols
}
# The smooth field at (lat, lon) in degrees, longitude positive east; dlon
# is the longitude shift as the file holds it, positive west.
function dlat(lat, lon) { return 2.0 + 0.30 * (lat - 45) - 0.20 * (lon - 5) + 0.05 * (lat - 45) * (lon - 5) }
function dlon(lat, lon) { return -3.0 + 0.25 * (lon - 5) + 0.10 * (lat - 45) - 0.02 * (lat - 45) * (lon - 5) }
# Nodes of a grid given in seconds (file units), with the bump inside the
# child scaled by amp.
function nodes(s, n, e, w, inc, amp, acc_lat, acc_lon,   r, c, rows, cols, lat, lon, u, v, b) {
  rows = (n - s) / inc + 1
  cols = (w - e) / inc + 1
  for (r = 0; r < rows; r++) {
    for (c = 0; c < cols; c++) {
      lat = (s + r * inc) / 3600
      lon = -(e + c * inc) / 3600
      u = r / (rows - 1)
      v = c / (cols - 1)
      b = amp * sin(PI * u) * sin(PI * v)
      printf "%.6f %.6f %.3f %.3f\n", dlat(lat, lon) + b, dlon(lat, lon) - 0.6 * b, acc_lat, acc_lon
    }
  }
}
BEGIN {
  PI = atan2(0, -1)
  print "# A sample grid for tavo, made by data/make_sample.sh; not a real datum shift."
  print "NUM_OREC 11\nNUM_SREC 11\nNUM_FILE 2\nGS_TYPE  SECONDS\nVERSION  NTv2.0"
  print "SYSTEM_F SAMPLEA\nSYSTEM_T SAMPLEB"
  print "MAJOR_F  6377397.155\nMINOR_F  6356078.963\nMAJOR_T  6378137.0\nMINOR_T  6356752.314"
  header("PARENT", "NONE", 162000, 172800, -36000, -18000, 900)
  nodes(162000, 172800, -36000, -18000, 900, 0.0, 0.050, 0.060)
  header("CHILD", "PARENT", 165600, 169200, -30600, -25200, 450)
  nodes(165600, 169200, -30600, -25200, 450, 0.5, 0.020, 0.025)
  print "\nEND"
}'
