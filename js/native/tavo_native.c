/* tavo_native.c -- the native library beside the WebAssembly one, for the
 * package's tests and benchmark, which compare the two bit for bit and in
 * speed.  Built by scripts/ci-web.sh against the library's own sources.
 *
 *   tavo_native transform GRID forward|inverse deg|rad IN OUT [RUNS [FLAGS]]
 *       IN holds interleaved longitude, latitude as doubles in the host's
 *       byte order; OUT receives the points carried by tavo_transform_ex
 *       with FLAGS (default 0), OUT.outcome their outcomes, one byte each.
 *       Prints the count changed and the best time of RUNS runs of
 *       tavo_transform in milliseconds (each on a fresh copy of IN).
 *   tavo_native values GRID IN OUT
 *       OUT receives, per point of IN, 14 doubles: the governing record's
 *       index (-1 for none), status, outcome, has_accuracy, then dlon,
 *       dlat, lon_shift, lat_shift, east, north, lon_accuracy,
 *       lat_accuracy, east_accuracy, north_accuracy of tavo_values
 *   tavo_native load GRID RUNS
 *       prints the best time of RUNS loads (values in memory), milliseconds
 *   tavo_native report GRID list|summary|validate|dump MODE
 *       prints the report of the grid loaded from its bytes
 *       (tavo_load_buffer, as the package loads it); validate prints its
 *       code on the last line
 *   tavo_native write GRID OUT BYTE_ORDER
 *       writes the grid (loaded with its header records) to OUT */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tavo.h"

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static unsigned char *read_all(const char *path, size_t *size) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char *p = malloc(n > 0 ? (size_t)n : 1);
  if (p != NULL && fread(p, 1, (size_t)n, f) != (size_t)n) {
    free(p);
    p = NULL;
  }
  fclose(f);
  *size = (size_t)n;
  return p;
}

static int fail(const char *what) {
  fprintf(stderr, "tavo_native: %s\n", what);
  return 2;
}

static TAVO_HDR *load(const char *path, int keep) {
  int rc;
  TAVO_HDR *h = tavo_load_file(path, keep, TAVO_TRUE, NULL, &rc);
  if (rc != 0) {
    fprintf(stderr, "tavo_native: %s: %s\n", path, tavo_errmsg(rc, NULL));
    tavo_delete(h);
    return NULL;
  }
  return h;
}

static int transform(int argc, char **argv) {
  if (argc < 7) return fail("transform GRID forward|inverse deg|rad IN OUT [RUNS]");
  TAVO_HDR *h = load(argv[2], TAVO_FALSE);
  if (h == NULL) return 2;
  int direction = strcmp(argv[3], "inverse") != 0;
  double factor = strcmp(argv[4], "rad") == 0 ? 57.29577951308232 : 1.0;
  size_t size;
  double *in = (double *)read_all(argv[5], &size);
  if (in == NULL) return fail("cannot read the points");
  int n = (int)(size / 16);
  int runs = argc > 7 ? atoi(argv[7]) : 1;
  double *work = malloc(size > 0 ? size : 1);
  double best = 1e300;
  int count = 0;
  for (int r = 0; r < (runs > 0 ? runs : 1); r++) {
    memcpy(work, in, size);
    double t0 = now_ms();
    count = tavo_transform(h, factor, n, (TAVO_COORD *)work, direction);
    double t = now_ms() - t0;
    if (t < best) best = t;
  }
  unsigned flags = argc > 8 ? (unsigned)atoi(argv[8]) : 0u;
  unsigned char *outcome = malloc(n > 0 ? (size_t)n : 1);
  memcpy(work, in, size);
  int count_ex = tavo_transform_ex(h, factor, n, (TAVO_COORD *)work, direction, flags, outcome);
  if (flags == 0 && count_ex != count) return fail("tavo_transform_ex counted otherwise");
  FILE *out = fopen(argv[6], "wb");
  if (out == NULL || fwrite(work, 1, size, out) != size) return fail("cannot write the points");
  fclose(out);
  char name[4096];
  snprintf(name, sizeof name, "%s.outcome", argv[6]);
  out = fopen(name, "wb");
  if (out == NULL || fwrite(outcome, 1, (size_t)n, out) != (size_t)n)
    return fail("cannot write the outcomes");
  fclose(out);
  free(outcome);
  printf("%d %.3f\n", count_ex, best);
  free(in);
  free(work);
  tavo_delete(h);
  return 0;
}

static int values(int argc, char **argv) {
  if (argc < 5) return fail("values GRID IN OUT");
  TAVO_HDR *h = load(argv[2], TAVO_TRUE);
  if (h == NULL) return 2;
  size_t size;
  double *in = (double *)read_all(argv[3], &size);
  if (in == NULL) return fail("cannot read the points");
  int n = (int)(size / 16);
  TAVO_VALUES *v = malloc(n > 0 ? (size_t)n * sizeof *v : 1);
  double *out = malloc(n > 0 ? (size_t)n * 14 * sizeof(double) : 1);
  tavo_values(h, 1.0, n, (const TAVO_COORD *)in, v);
  for (int i = 0; i < n; i++) {
    double row[14] = {v[i].rec != NULL ? (double)(v[i].rec - h->recs) : -1.0,
                      v[i].status,
                      v[i].outcome,
                      v[i].has_accuracy,
                      v[i].dlon,
                      v[i].dlat,
                      v[i].lon_shift,
                      v[i].lat_shift,
                      v[i].east,
                      v[i].north,
                      v[i].lon_accuracy,
                      v[i].lat_accuracy,
                      v[i].east_accuracy,
                      v[i].north_accuracy};
    memcpy(out + 14 * i, row, sizeof row);
  }
  FILE *f = fopen(argv[4], "wb");
  if (f == NULL || fwrite(out, sizeof(double), (size_t)n * 14, f) != (size_t)n * 14)
    return fail("cannot write the values");
  fclose(f);
  free(in);
  free(v);
  free(out);
  tavo_delete(h);
  return 0;
}

static int load_time(int argc, char **argv) {
  if (argc < 4) return fail("load GRID RUNS");
  double best = 1e300;
  for (int r = 0; r < atoi(argv[3]); r++) {
    double t0 = now_ms();
    TAVO_HDR *h = load(argv[2], TAVO_FALSE);
    double t = now_ms() - t0;
    if (h == NULL) return 2;
    tavo_delete(h);
    if (t < best) best = t;
  }
  printf("%.3f\n", best);
  return 0;
}

static int report(int argc, char **argv) {
  if (argc < 4) return fail("report GRID list|summary|validate|dump MODE");
  size_t size;
  unsigned char *bytes = read_all(argv[2], &size);
  if (bytes == NULL) return fail("cannot read the grid");
  int type = tavo_filetype(argv[2]);
  int rc;
  TAVO_HDR *h = tavo_load_buffer(bytes, size, type, TAVO_TRUE, TAVO_TRUE, NULL, &rc);
  if (h == NULL || rc != 0) return fail(tavo_errmsg(rc, NULL));
  char *text = NULL;
  if (strcmp(argv[3], "list") == 0) text = tavo_list_str(h, 0, TAVO_TRUE);
  else if (strcmp(argv[3], "summary") == 0) text = tavo_list_str(h, TAVO_LIST_SUMMARY, TAVO_FALSE);
  else if (strcmp(argv[3], "dump") == 0) text = tavo_dump_str(h, argc > 4 ? atoi(argv[4]) : 2);
  else text = tavo_validate_str(h, &rc);
  fputs(text != NULL ? text : "", stdout);
  if (strcmp(argv[3], "validate") == 0) printf("%d\n", rc);
  tavo_free_str(text);
  tavo_delete(h);
  free(bytes);
  return 0;
}

static int write_grid(int argc, char **argv) {
  if (argc < 5) return fail("write GRID OUT BYTE_ORDER");
  TAVO_HDR *h = load(argv[2], TAVO_TRUE);
  if (h == NULL) return 2;
  int rc = tavo_write_file(h, argv[3], atoi(argv[4]));
  tavo_delete(h);
  return rc == 0 ? 0 : fail(tavo_errmsg(rc, NULL));
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "transform") == 0) return transform(argc, argv);
  if (argc > 1 && strcmp(argv[1], "load") == 0) return load_time(argc, argv);
  if (argc > 1 && strcmp(argv[1], "values") == 0) return values(argc, argv);
  if (argc > 1 && strcmp(argv[1], "report") == 0) return report(argc, argv);
  if (argc > 1 && strcmp(argv[1], "write") == 0) return write_grid(argc, argv);
  return fail("usage: tavo_native transform|values|load|report|write ...");
}
