// gsa_write.cpp -- the text grid file writer (the checks that every form
// needs are model/write.cpp's, the opening and closing of the file
// forms.cpp's).
//
// The text writer puts out the layout the text reader takes back: the 11
// overview lines, then per sub-file a blank line, its 11 header lines, a
// blank line and one line of four values per node, then a blank line and
// "END".  Header numbers are the images' own values (GS_TYPE units,
// longitudes positive west), printed with the digits that bring each double
// back bit for bit; node values are floats, which tavo_dtoa_asc's 15 or 16
// digits always bring back.  Every number has '.' as the decimal point
// whatever the locale, so that a file written in one locale reads back bit
// for bit in any other.

#include <math.h>
#include <string.h>

#include "forms/forms_internal.h"
#include "model/model.h"
#include "check/check.h"
#include "tavo_test_internal.h"

namespace {

// Width of the field of each of the first three values of a data line.
constexpr int VALUE_FIELD = 16;

// One value of a data line, left-justified in its field.  A text that fills
// the field or overflows it is followed by one blank, so that consecutive
// values stay apart.
void put_value(FILE *fp, float value) {
  char num[32];
  tavo_dtoa_asc(num, value);
  if (strlen(num) >= static_cast<size_t>(VALUE_FIELD)) {
    fprintf(fp, "%s ", num);
  } else {
    fprintf(fp, "%-*s", VALUE_FIELD, num);
  }
}

// A header number, written so that it reads back as the very same double.
// tavo_write_file_text has refused a handle holding one that is not finite.
const char *hdr_number(char *buf, double value) {
  buf[0] = '\0';
  tavo_dtoa_exact(buf, value);
  return buf;
}

// The header lines of an image, one "KEYWORD value" line per field in file
// order: the keyword left-justified in 8 columns and one blank, whatever the
// image's own keyword bytes (they come from the format), and the value.
void write_fields_asc(FILE *fp, const void *image, const TAVO_FIELD *fields) {
  for (int i = 0; i < TAVO_NUM_FIELDS; i++) {
    const TAVO_FIELD *f = &fields[i];
    const void *v = tavo_field_cvalue(image, f);
    char buf[32];
    if (f->kind == TAVO_FIELD_INT) {
      int value;
      memcpy(&value, v, sizeof value);
      fprintf(fp, "%-8s %d\n", f->keyword, value);
    } else if (f->kind == TAVO_FIELD_TEXT) {
      fprintf(fp, "%-8s %s\n", f->keyword, tavo_text8(buf, static_cast<const char *>(v)));
    } else {
      double value;
      memcpy(&value, v, sizeof value);
      fprintf(fp, "%-8s %s\n", f->keyword, hdr_number(buf, value));
    }
  }
}

// One active sub-file: a blank line, its repaired header, a blank line and
// its nodes.
void write_one_sf_asc(FILE *fp, TAVO_HDR *hdr, const TAVO_REC *rec) {
  tavo_validate_sf(hdr, nullptr, rec->rec_num, 0);

  fprintf(fp, "\n");
  write_fields_asc(fp, &hdr->subfiles[rec->rec_num], tavo_sf_fields);
  fprintf(fp, "\n");

  // One node per line, its four values in file order.  Floats are widened
  // to double for printing; 16 significant digits bring every float back
  // exactly.
  for (int i = 0; i < rec->num; i++) {
    float v[4];
    tavo_node_to_file(rec, i, v);
    char last[32];
    put_value(fp, v[0]);
    put_value(fp, v[1]);
    put_value(fp, v[2]);
    fprintf(fp, "%s\n", tavo_dtoa_asc(last, v[3]));
  }
}

// The 11 overview lines of the repaired overview image.
void write_ov_asc(FILE *fp, TAVO_HDR *hdr) {
  tavo_validate_ov(hdr, nullptr, 0);
  write_fields_asc(fp, hdr->overview, tavo_ov_fields);
}

// The whole text file onto fp (byte_order not used).
void write_asc(FILE *fp, TAVO_HDR *hdr, int) {
  write_ov_asc(fp, hdr);
  // Each grid is followed by its sub-grids, depth first, as in binary
  // files.  A record cut away by an extent is left out with all its
  // descendants.
  for (TAVO_REC *r = hdr->first_parent; r != nullptr; r = tavo_next_in_tree(r, nullptr, r->active))
    if (r->active) write_one_sf_asc(fp, hdr, r);
  fprintf(fp, "\nEND\n");
}

// Whether every double of a header image, as the field table gives its
// kinds, is finite.
bool doubles_finite(const void *image, const TAVO_FIELD *fields) {
  for (int i = 0; i < TAVO_NUM_FIELDS; i++) {
    if (fields[i].kind != TAVO_FIELD_DOUBLE) continue;
    double d;
    memcpy(&d, tavo_field_cvalue(image, &fields[i]), sizeof d);
    if (!isfinite(d)) return false;
  }
  return true;
}

// Whether every number that a text file would hold is finite: the doubles
// of the overview and of each active sub-file, and the values of its nodes.  A damaged binary file can hold a NaN or an infinity, which the
// text writer could only print as a word that the text reader refuses.
bool all_finite_for_text(const TAVO_HDR *hdr) {
  if (!doubles_finite(hdr->overview, tavo_ov_fields)) return false;
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *rec = &hdr->recs[i];
    if (!rec->active) continue;
    if (!doubles_finite(&hdr->subfiles[rec->rec_num], tavo_sf_fields)) return false;
    for (int k = 0; k < rec->num; k++) {
      float v[4];
      tavo_node_to_file(rec, k, v);
      for (float x : v)
        if (!isfinite(x)) return false;
    }
  }
  return true;
}

}  // namespace

int tavo_write_file_asc(TAVO_HDR *hdr, const char *path) {
  return tavo_write_stream_file(hdr, path, "w", write_asc, TAVO_ENDIAN_INPUT_FILE);
}

int tavo_write_file_text(TAVO_HDR *hdr, const char *path, int) {
  if (!all_finite_for_text(hdr)) return TAVO_ERR_NOT_FINITE;
  return tavo_write_file_asc(hdr, path);
}
