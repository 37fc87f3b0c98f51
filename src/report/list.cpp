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
#include "base/base.h"
#include "forms/forms.h"
#include "tavo.h"

namespace {

/* A number as "%*.3f" writes it; the text holds "%f" of the largest double
 * (309 digits before the point). */
struct Fixed3 {
  char text[400];
};

const char *fixed3(Fixed3 &f, int width, double v) {
  tavo_format_double(f.text, sizeof f.text, 'f', width, 3, v, nullptr);
  return f.text;
}

}  // namespace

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
      if (rec->parent != nullptr) tavo_snprintf(par, sizeof par, "%3d", rec->parent->rec_num);

      Fixed3 t[6];
      fprintf(fp, "  %3d %-8.8s %3s %s %s %s %s %s %s %4d %4d\n", i, rec->record_name, par,
              fixed3(t[0], 8, rec->lon_min), fixed3(t[1], 8, rec->lat_min),
              fixed3(t[2], 8, rec->lon_max), fixed3(t[3], 8, rec->lat_max),
              fixed3(t[4], 6, rec->lon_inc), fixed3(t[5], 6, rec->lat_inc), rec->nrows, rec->ncols);
    }
  }

  if (summary) {
    Fixed3 t[4];
    fprintf(fp, "%-36s %3d %s %s %s %s\n", hdr->path, hdr->num_recs, fixed3(t[0], 8, hdr->lon_min),
            fixed3(t[1], 8, hdr->lat_min), fixed3(t[2], 8, hdr->lon_max),
            fixed3(t[3], 8, hdr->lat_max));
  } else {
    if (hdr->num_recs > 1) {
      Fixed3 t[4];
      fprintf(fp, "  %3s %-8s %3s %s %s %s %s\n", "tot", "--------", "   ",
              fixed3(t[0], 8, hdr->lon_min), fixed3(t[1], 8, hdr->lat_min),
              fixed3(t[2], 8, hdr->lon_max), fixed3(t[3], 8, hdr->lat_max));
    }
    fprintf(fp, "\n");
  }
}
