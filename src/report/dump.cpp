/*
 * dump.cpp -- a loaded grid file in readable form.
 *
 * tavo_dump prints up to five kinds of section, each chosen by the mode bits
 * and by what the handle holds:
 *
 *   overview image   0x01, the handle kept its images (0x04 does not hide it)
 *   handle summary   0x02 without 0x04
 *   sub-file image   0x01 without 0x04, per active record, images kept
 *   record           0x02 without 0x04, per active record
 *   grid values      0x10, per record whose values are in memory; with 0x20
 *                    accuracies instead of node positions where held
 *
 * With 0x01 the image sections carry the banners, so the summary and record
 * sections drop their own.  The dump only reads the handle: it may run
 * beside transformations, never beside validation or writing, which repair
 * the kept images in place.
 */
#include <string.h>

#include "forms/forms.h"
#include "tavo_test_internal.h"

namespace {

/* Every double goes through tavo_dtoa into a buffer of its own. */
constexpr int NUM_BUF = 32;

/* The record n, or nullptr when the handle has no such record. */
const TAVO_REC *record_at(const TAVO_HDR *hdr, int n) {
  if (hdr == nullptr || hdr->recs == nullptr || n < 0 || n >= hdr->num_recs) return nullptr;
  return &hdr->recs[n];
}

/*
 * One line per record of a chain (top-level grids along next, or the
 * children of one grid): the label on the first line only, then the record
 * number and name.  The chain is linked by the loaders and holds at most
 * num_recs records; the bound keeps a damaged chain from looping.
 */
void print_chain(const TAVO_HDR *hdr, FILE *fp, const char *label, const TAVO_REC *rec) {
  for (int i = 0; rec != nullptr && i < hdr->num_recs; i++, rec = rec->next) {
    fprintf(fp, "%-11s %4d [ %.8s ]\n", i == 0 ? label : "", rec->rec_num, rec->record_name);
  }
}

/* "%-8s %s\n" for an image unit holding text. */
void print_text_unit(FILE *fp, const char *name, const char *value) {
  char nbuf[9];
  char vbuf[9];
  fprintf(fp, "%-8s %s\n", tavo_text8(nbuf, name), tavo_text8(vbuf, value));
}

/* "%-8s %s\n" for an image unit holding a double. */
void print_double_unit(FILE *fp, const char *name, double value) {
  char nbuf[9];
  char vbuf[NUM_BUF];
  fprintf(fp, "%-8s %s\n", tavo_text8(nbuf, name), tavo_dtoa(vbuf, value));
}

/* A sub-file bound or increment: the value in file units, and in brackets
 * in degrees (longitudes still positive west, as the file holds them). */
void print_angle_unit(const TAVO_HDR *hdr, FILE *fp, const char *name, double value) {
  char nbuf[9];
  char fbuf[NUM_BUF];
  char dbuf[NUM_BUF];
  fprintf(fp, "%-8s %-14s [ %13s ]\n", tavo_text8(nbuf, name), tavo_dtoa(fbuf, value),
          tavo_dtoa(dbuf, value * hdr->hdr_conv));
}

/* The fields of a record image in file order, each with the image's own
 * keyword (as read or as repaired); with angles, doubles are the sub-file's
 * bounds and increments, printed also in degrees. */
void dump_fields(const TAVO_HDR *hdr, FILE *fp, const void *image, const TAVO_FIELD *fields,
                 bool angles) {
  char nbuf[9];
  for (int i = 0; i < TAVO_NUM_FIELDS; i++) {
    const TAVO_FIELD *f = &fields[i];
    const char *name = tavo_field_cname(image, f);
    const void *v = tavo_field_cvalue(image, f);
    if (f->kind == TAVO_FIELD_INT) {
      int value;
      memcpy(&value, v, sizeof value);
      fprintf(fp, "%-8s %d\n", tavo_text8(nbuf, name), value);
    } else if (f->kind == TAVO_FIELD_TEXT) {
      print_text_unit(fp, name, static_cast<const char *>(v));
    } else {
      double value;
      memcpy(&value, v, sizeof value);
      if (angles) {
        print_angle_unit(hdr, fp, name, value);
      } else {
        print_double_unit(fp, name, value);
      }
    }
  }
}

/* The overview image section (0x01). */
void dump_ov(const TAVO_HDR *hdr, FILE *fp, int mode) {
  if (hdr == nullptr || fp == nullptr) return;
  if (!(mode & TAVO_DUMP_HDRS_EXT) || hdr->overview == nullptr) return;

  const TAVO_FILE_OV *ov = hdr->overview;

  fprintf(fp, "filename %s\n", hdr->path);
  fprintf(fp, "========  hdr ===================================\n");

  dump_fields(hdr, fp, ov, tavo_ov_fields, false);

  fprintf(fp, "\n");
}

}  // namespace

void tavo_dump(const TAVO_HDR *hdr, FILE *fp, int mode) {
  if (hdr == nullptr || fp == nullptr) return;

  dump_ov(hdr, fp, mode);
  tavo_dump_hdr(hdr, fp, mode);

  /* A load that failed before the records existed leaves recs nullptr. */
  if (hdr->recs == nullptr) return;
  for (int n = 0; n < hdr->num_recs; n++) {
    tavo_dump_sf(hdr, fp, n, mode);
    tavo_dump_rec(hdr, fp, n, mode);
    if (mode & TAVO_DUMP_DATA) tavo_dump_data(hdr, fp, n, mode);
  }
}

void tavo_dump_hdr(const TAVO_HDR *hdr, FILE *fp, int mode) {
  if (hdr == nullptr || fp == nullptr) return;
  if (!(mode & TAVO_DUMP_HDRS_INT) || (mode & TAVO_DUMP_SUMMARY)) return;

  if (!(mode & TAVO_DUMP_HDRS_EXT)) {
    fprintf(fp, "filename    %s\n", hdr->path);
    fprintf(fp, "========  overview ==============\n");
  }

  fprintf(fp, "num-recs    %6d\n", hdr->num_recs);
  fprintf(fp, "num-parents %6d\n", hdr->num_parents);
  if (hdr->num_parents > 0) print_chain(hdr, fp, "parents  ", hdr->first_parent);

  /* gs_type is printed whole, trailing blank included: "[ SECONDS  ]". */
  char cbuf[NUM_BUF];
  fprintf(fp, "conversion  %s  [ %.8s ]\n", tavo_dtoa(cbuf, hdr->hdr_conv), hdr->gs_type);
  fprintf(fp, "\n");
}

void tavo_dump_sf(const TAVO_HDR *hdr, FILE *fp, int n, int mode) {
  if (fp == nullptr) return;
  if (!(mode & TAVO_DUMP_HDRS_EXT) || (mode & TAVO_DUMP_SUMMARY)) return;
  const TAVO_REC *rec = record_at(hdr, n);
  if (rec == nullptr || !rec->active || hdr->subfiles == nullptr) return;

  const TAVO_FILE_SF *sf = &hdr->subfiles[n];

  fprintf(fp, "======== %4d ===================================\n", n);

  dump_fields(hdr, fp, sf, tavo_sf_fields, true);
  fprintf(fp, "\n");
}

void tavo_dump_rec(const TAVO_HDR *hdr, FILE *fp, int n, int mode) {
  if (fp == nullptr) return;
  if (!(mode & TAVO_DUMP_HDRS_INT) || (mode & TAVO_DUMP_SUMMARY)) return;
  const TAVO_REC *rec = record_at(hdr, n);
  if (rec == nullptr || !rec->active) return;

  if (!(mode & TAVO_DUMP_HDRS_EXT)) fprintf(fp, "======== sub-file %d ==============\n", n);

  /* Names as the record holds them: 8 characters, trailing blanks kept. */
  fprintf(fp, "name        %.8s\n", rec->record_name);
  fprintf(fp, "parent      %.8s", rec->parent_name);
  if (rec->parent != nullptr) fprintf(fp, "  [ %d ]", rec->parent->rec_num);
  fprintf(fp, "\n");

  fprintf(fp, "num subs    %d\n", rec->num_subs);
  if (rec->sub != nullptr) print_chain(hdr, fp, "sub files", rec->sub);

  fprintf(fp, "num recs    %d\n", rec->num);
  fprintf(fp, "num cols    %d\n", rec->ncols);
  fprintf(fp, "num rows    %d\n", rec->nrows);

  char buf[NUM_BUF];
  fprintf(fp, "lat min     %s\n", tavo_dtoa(buf, rec->lat_min));
  fprintf(fp, "lat max     %s\n", tavo_dtoa(buf, rec->lat_max));
  fprintf(fp, "lat inc     %s\n", tavo_dtoa(buf, rec->lat_inc));
  fprintf(fp, "lon min     %s\n", tavo_dtoa(buf, rec->lon_min));
  fprintf(fp, "lon max     %s\n", tavo_dtoa(buf, rec->lon_max));
  fprintf(fp, "lon inc     %s\n", tavo_dtoa(buf, rec->lon_inc));
  fprintf(fp, "\n");
}

/*
 * The values of record n, row by row from the south, each row east to west
 * (column 0 is the east edge), in file units as held.  The driver calls this
 * only under 0x10; here 0x20 selects the accuracies where the record holds
 * them.
 *
 * The lattice has nrows x ncols nodes but the arrays hold num (GS_COUNT)
 * entries, and nothing makes a damaged file agree.  Only nodes below num are
 * printed: the walk ends with the last row that holds one, and a short count
 * is noted in a line of its own after the last row printed.
 */
/* A node's line: its row and column, then the four values as "%14.8f"
 * writes them ("%f" of the largest double has 309 digits before the
 * point). */
static void put_node_line(FILE *fp, int r, int c, const double v[4]) {
  char text[4][400];
  for (int i = 0; i < 4; i++)
    tavo_format_double(text[i], sizeof text[i], 'f', 14, 8, v[i], nullptr);
  fprintf(fp, "%6d  %6d  %s  %s  %s  %s\n", r, c, text[0], text[1], text[2], text[3]);
}

void tavo_dump_data(const TAVO_HDR *hdr, FILE *fp, int n, int mode) {
  if (fp == nullptr) return;
  const TAVO_REC *rec = record_at(hdr, n);
  if (rec == nullptr || rec->shifts == nullptr) return;

  const bool acc_mode =
      (mode & TAVO_DUMP_DATA) && (mode & TAVO_DUMP_DATA_ACC) && rec->accurs != nullptr;
  const int nrows = rec->nrows;
  const int ncols = rec->ncols;
  /* 64 bits: a damaged header can make rows x columns overflow an int. */
  const long long lattice = (nrows > 0 && ncols > 0) ? (long long)nrows * ncols : 0;
  const long long held = rec->num > 0 ? rec->num : 0;
  const long long nodes = lattice < held ? lattice : held;

  for (int r = 0; r < nrows && (long long)r * ncols < nodes; r++) {
    if (acc_mode) {
      fprintf(fp,
              "   row     col       lat-shift       lon-shift    lat-accuracy    lon-accuracy\n");
    } else {
      fprintf(fp,
              "   row     col        latitude       longitude       lat-shift       lon-shift\n");
    }
    fprintf(fp, "------  ------  --------------  --------------  --------------  --------------\n");

    for (int c = 0; c < ncols; c++) {
      const long long k = (long long)r * ncols + c;
      if (k >= nodes) break;
      const float *shift = rec->shifts[k];
      if (acc_mode) {
        const float *acc = rec->accurs[k];
        const double v[4] = {shift[1], shift[0], acc[1], acc[0]};
        put_node_line(fp, r, c, v);
      } else {
        const double lat = rec->lat_min + rec->lat_inc * r;
        const double lon = rec->lon_max - rec->lon_inc * c;
        const double v[4] = {lat, lon, shift[1], shift[0]};
        put_node_line(fp, r, c, v);
      }
    }
    fprintf(fp, "\n");
  }

  if (held < lattice) {
    fprintf(fp, "GS_COUNT %d short of %d rows x %d cols: %lld nodes not printed\n\n", rec->num,
            nrows, ncols, lattice - held);
  }
}
