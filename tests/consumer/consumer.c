/* A client of the installed library, in C: loads a grid, transforms the
 * centre of its first grid forward and back, and prints what it got. */
#include <stdio.h>
#include <tavo.h>

int main(int argc, char **argv) {
  int rc = 0;
  TAVO_HDR *hdr;
  const TAVO_REC *rec;
  TAVO_COORD pt;
  int status = TAVO_STATUS_UNSET;
  double lon0, lat0;

  if (argc != 2) {
    fprintf(stderr, "usage: %s GRID\n", argv[0]);
    return 2;
  }
  hdr = tavo_load_file(argv[1], TAVO_TRUE, TAVO_TRUE, NULL, &rc);
  if (rc != TAVO_ERR_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], tavo_errmsg(rc, NULL));
    tavo_delete(hdr);
    return 1;
  }
  lon0 = (hdr->first_parent->lon_min + hdr->first_parent->lon_max) / 2.0;
  lat0 = (hdr->first_parent->lat_min + hdr->first_parent->lat_max) / 2.0;
  rec = tavo_find_rec(hdr, lon0, lat0, &status);
  pt[0] = lon0;
  pt[1] = lat0;
  if (rec == NULL || tavo_forward(hdr, 1.0, 1, &pt) != 1 || tavo_inverse(hdr, 1.0, 1, &pt) != 1) {
    fprintf(stderr, "transformation failed\n");
    tavo_delete(hdr);
    return 1;
  }
  printf("c: %s status %d, round trip error %.3g %.3g\n", rec->record_name, status, pt[0] - lon0,
         pt[1] - lat0);
  tavo_delete(hdr);
  return 0;
}
