/*
 * example.c -- a complete client of the tavo library, as the user guide
 * (docs/guide.md) walks through it.
 *
 *   cc -std=c99 example.c $(pkg-config --cflags --libs tavo) -o example
 *   ./example data/sample.gsa
 *
 * It loads a grid file, asks which sub-grid governs a point, carries an
 * array of points forward and back, validates the file, and shows how a
 * failed load reports its error.  Exit status 0 when everything behaved as
 * described, 1 otherwise.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <tavo.h>

#define NPOINTS 3

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "data/sample.gsa";
  TAVO_COORD points[NPOINTS] = {
      {7.4474, 46.9480}, /* longitude (positive east), latitude, degrees */
      {6.1432, 46.2044},
      {12.0, 46.0} /* outside the sample grid */
  };
  TAVO_COORD start[NPOINTS];
  const TAVO_REC *rec;
  TAVO_HDR *grid;
  int rc = 0;
  int status = 0;
  int where = TAVO_STATUS_NOT_FOUND;
  int moved, back, i;
  char msg[32];

  /* Load the whole file into memory.  keep_orig FALSE: no header images and
   * no accuracies (enough to transform); read_data TRUE: every value read
   * now and the file closed.  NULL extent: no clipping. */
  grid = tavo_load_file(path, TAVO_FALSE, TAVO_TRUE, NULL, &rc);
  if (rc != TAVO_ERR_OK) {
    fprintf(stderr, "%s: %s\n", path, tavo_errmsg(rc, msg));
    tavo_delete(grid); /* a failed binary load may still return a handle */
    return 1;
  }
  /* gs_type is the unit name blank-padded to 8: "SECONDS ", "MINUTES " or
   * "DEGREES ". */
  printf("%s: %d sub-grids in %.7s, %.3f..%.3f E, %.3f..%.3f N\n", path, grid->num_recs,
         grid->gs_type, grid->lon_min, grid->lon_max, grid->lat_min, grid->lat_max);

  /* Which sub-grid governs the first point?  The record belongs to the
   * handle: never free it, and do not use it after tavo_delete(). */
  rec = tavo_find_rec(grid, points[0][0], points[0][1], &where);
  if (rec == NULL) {
    fprintf(stderr, "no grid governs the first point\n");
    status = 1;
  } else {
    printf("point 0 lies in %.8s (status %d, %s)\n", rec->record_name, where,
           where == TAVO_STATUS_INSIDE ? "inside" : "on an edge or near");
  }

  /* Forward, in place, the whole array in one call; deg_factor 1.0 because
   * the coordinates are degrees (180/pi would take radians). */
  for (i = 0; i < NPOINTS; ++i) {
    start[i][0] = points[i][0];
    start[i][1] = points[i][1];
  }
  moved = tavo_forward(grid, 1.0, NPOINTS, points);
  for (i = 0; i < NPOINTS; ++i) {
    printf("forward %d: %.10f %.10f -> %.10f %.10f\n", i, start[i][0], start[i][1], points[i][0],
           points[i][1]);
  }
  /* The outside point is left as it was and not counted. */
  if (moved != NPOINTS - 1) status = 1;

  /* And back: the inverse iterates the forward shift. */
  back = tavo_inverse(grid, 1.0, NPOINTS, points);
  for (i = 0; i < NPOINTS; ++i) {
    double err = fabs(points[i][0] - start[i][0]) + fabs(points[i][1] - start[i][1]);
    printf("inverse %d: %.10f %.10f (off by %.1e degrees)\n", i, points[i][0], points[i][1], err);
    if (err > 1e-12) status = 1;
  }
  if (back != moved) status = 1;

  /* Validation needs the header images: load again with keep_orig.  The
   * report goes to the stream given; a clean file prints nothing and
   * returns 0. */
  tavo_delete(grid);
  grid = tavo_load_file(path, TAVO_TRUE, TAVO_TRUE, NULL, &rc);
  if (rc == TAVO_ERR_OK) {
    rc = tavo_validate(grid, stdout);
    printf("validate: %s\n", rc == 0 ? "clean" : tavo_errmsg(rc, msg));
  } else {
    status = 1;
  }
  tavo_delete(grid);

  /* Errors are values: a missing file gives a code and no handle. */
  grid = tavo_load_file("no-such-file.gsb", TAVO_FALSE, TAVO_TRUE, NULL, &rc);
  printf("loading no-such-file.gsb: %d, %s\n", rc, tavo_errmsg(rc, NULL));
  if (grid != NULL || rc != TAVO_ERR_CANNOT_OPEN_FILE) status = 1;
  tavo_delete(grid); /* NULL is fine */

  return status;
}
