// write_asc.cpp -- the text grid file writer (the path, the checks before
// writing and the closing are write.cpp's).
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

#include <string.h>

#include "tavo_internal.h"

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
// tavo_write_file has refused a handle holding one that is not finite.
const char *hdr_number(char *buf, double value) {
  buf[0] = '\0';
  tavo_dtoa_exact(buf, value);
  return buf;
}

// One active sub-file: a blank line, its repaired header, a blank line and
// its nodes.
void write_one_sf_asc(FILE *fp, TAVO_HDR *hdr, const TAVO_REC *rec) {
  tavo_validate_sf(hdr, nullptr, rec->rec_num, 0);

  const TAVO_FILE_SF *sf = &hdr->subfiles[rec->rec_num];
  char t[4][16];
  char d[6][32];
  fprintf(fp, "\n");
  fprintf(fp, "SUB_NAME %s\n", tavo_text8(t[0], sf->s_sub_name));
  fprintf(fp, "PARENT   %s\n", tavo_text8(t[1], sf->s_parent));
  fprintf(fp, "CREATED  %s\n", tavo_text8(t[2], sf->s_created));
  fprintf(fp, "UPDATED  %s\n", tavo_text8(t[3], sf->s_updated));
  fprintf(fp, "S_LAT    %s\n", hdr_number(d[0], sf->d_s_lat));
  fprintf(fp, "N_LAT    %s\n", hdr_number(d[1], sf->d_n_lat));
  fprintf(fp, "E_LONG   %s\n", hdr_number(d[2], sf->d_e_lon));
  fprintf(fp, "W_LONG   %s\n", hdr_number(d[3], sf->d_w_lon));
  fprintf(fp, "LAT_INC  %s\n", hdr_number(d[4], sf->d_lat_inc));
  fprintf(fp, "LONG_INC %s\n", hdr_number(d[5], sf->d_lon_inc));
  fprintf(fp, "GS_COUNT %d\n", sf->i_gs_count);
  fprintf(fp, "\n");

  // One node per line, in file order, latitude first: the arrays hold the
  // longitude value in element 0.  Floats are widened to double for
  // printing; 16 significant digits bring every float back exactly.
  for (int i = 0; i < rec->num; i++) {
    const float lat_acc = rec->accurs != nullptr ? rec->accurs[i][1] : 0.0f;
    const float lon_acc = rec->accurs != nullptr ? rec->accurs[i][0] : 0.0f;
    char last[32];
    put_value(fp, rec->shifts[i][1]);
    put_value(fp, rec->shifts[i][0]);
    put_value(fp, lat_acc);
    fprintf(fp, "%s\n", tavo_dtoa_asc(last, lon_acc));
  }
}

// The 11 overview lines of the repaired overview image.
void write_ov_asc(FILE *fp, TAVO_HDR *hdr) {
  tavo_validate_ov(hdr, nullptr, 0);

  const TAVO_FILE_OV *ov = hdr->overview;
  char t1[16], t2[16], t3[16], t4[16];
  char d1[32], d2[32], d3[32], d4[32];
  // The keywords come from the formats, not from the image's name fields.
  fprintf(fp, "NUM_OREC %d\n", ov->i_num_orec);
  fprintf(fp, "NUM_SREC %d\n", ov->i_num_srec);
  fprintf(fp, "NUM_FILE %d\n", ov->i_num_file);
  fprintf(fp, "GS_TYPE  %s\n", tavo_text8(t1, ov->s_gs_type));
  fprintf(fp, "VERSION  %s\n", tavo_text8(t2, ov->s_version));
  fprintf(fp, "SYSTEM_F %s\n", tavo_text8(t3, ov->s_system_f));
  fprintf(fp, "SYSTEM_T %s\n", tavo_text8(t4, ov->s_system_t));
  fprintf(fp, "MAJOR_F  %s\n", hdr_number(d1, ov->d_major_f));
  fprintf(fp, "MINOR_F  %s\n", hdr_number(d2, ov->d_minor_f));
  fprintf(fp, "MAJOR_T  %s\n", hdr_number(d3, ov->d_major_t));
  fprintf(fp, "MINOR_T  %s\n", hdr_number(d4, ov->d_minor_t));
}

}  // namespace

void tavo_write_asc(FILE *fp, TAVO_HDR *hdr) {
  write_ov_asc(fp, hdr);
  // Each grid is followed by its sub-grids, depth first, as in binary
  // files.  A record cut away by an extent is left out with all its
  // descendants.
  for (TAVO_REC *r = hdr->first_parent; r != nullptr; r = tavo_next_in_tree(r, nullptr, r->active))
    if (r->active) write_one_sf_asc(fp, hdr, r);
  fprintf(fp, "\nEND\n");
}
