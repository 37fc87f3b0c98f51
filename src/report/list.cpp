/*
 * list.cpp -- one line per sub-grid, or one line per file.
 *
 * The listing shows each active record in file order with its position in
 * the file, its parent's position, its extent and spacing in degrees
 * (longitude positive east) and its size.  Summary mode prints one line per
 * file instead, so that the listings of many files stack under one heading.
 * Records cut away by an extent are skipped, but every number shown is the
 * record's position in the file, and the file's own counts and extent are
 * those read from it (clipping changes neither).
 */
#include "tavo.h"

void tavo_list(const TAVO_HDR *hdr, FILE *fp, int mode, TAVO_BOOL do_hdr_line) {
  if (hdr == nullptr || fp == nullptr) return;

  /* Only the summary bit means anything here; other bits are ignored. */
  const bool summary = (mode & TAVO_LIST_SUMMARY) != 0;

  if (do_hdr_line) {
    if (summary) {
      fprintf(fp, "filename                             num  lon-min  lat-min  lon-max  lat-max\n");
      fprintf(fp, "-----------------------------------  --- -------- -------- -------- --------\n");
    } else {
      fprintf(fp, "filename\n");
      fprintf(fp,
              "  num sub-file par  lon-min  lat-min  lon-max  lat-max  d-lon  d-lat nrow ncol\n");
      fprintf(fp,
              "  --- -------- --- -------- -------- -------- -------- ------ ------ ---- ----\n");
    }
  }

  if (!summary) {
    fprintf(fp, "%s\n", hdr->path);

    /* A load that failed before the records existed leaves recs nullptr. */
    for (int i = 0; hdr->recs != nullptr && i < hdr->num_recs; i++) {
      const TAVO_REC *rec = &hdr->recs[i];
      if (!rec->active) continue;

      char par[16] = " --";
      if (rec->parent != nullptr) snprintf(par, sizeof par, "%3d", rec->parent->rec_num);

      fprintf(fp, "  %3d %-8.8s %3s %8.3f %8.3f %8.3f %8.3f %6.3f %6.3f %4d %4d\n", i,
              rec->record_name, par, rec->lon_min, rec->lat_min, rec->lon_max, rec->lat_max,
              rec->lon_inc, rec->lat_inc, rec->nrows, rec->ncols);
    }
  }

  if (summary) {
    fprintf(fp, "%-36s %3d %8.3f %8.3f %8.3f %8.3f\n", hdr->path, hdr->num_recs, hdr->lon_min,
            hdr->lat_min, hdr->lon_max, hdr->lat_max);
  } else {
    if (hdr->num_recs > 1) {
      fprintf(fp, "  %3s %-8s %3s %8.3f %8.3f %8.3f %8.3f\n", "tot", "--------", "   ",
              hdr->lon_min, hdr->lat_min, hdr->lon_max, hdr->lat_max);
    }
    fprintf(fp, "\n");
  }
}
