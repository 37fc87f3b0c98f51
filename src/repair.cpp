// repair.cpp -- checks and repairs of the kept header images.
//
// Every text field of a header record is 8 bytes, blank-padded and not
// terminated.  A keyword field must hold exactly its keyword; a free-text
// field (names, dates, the unit and system texts) must hold no control byte
// and no byte above 0x7F.  A bad field is repaired in place, so that a file
// written from the handle afterwards is clean, and reported on one line of
// its own when a report stream is given.
//
// The validation driver threads its running result through these checks;
// the writers call them with no stream and ignore the result, relying only
// on the repair.

#include <cstring>

#include "tavo_internal.h"
#include "tavo_test_internal.h"

namespace {

constexpr int FIELD_LEN = 8;

// Prints the report's path line when nothing has been reported yet, and
// takes on 101: a repaired field is the mildest finding of a run, so it
// never replaces a code already held.
int start_report(const TAVO_HDR *hdr, FILE *fp, int rc) {
  if (rc == 0) {
    fprintf(fp, "%s:\n", hdr->path);
    rc = TAVO_ERR_FILE_NEEDS_FIXING;
  }
  return rc;
}

// The one field check behind both image kinds: n < 0 selects the overview's
// report line, otherwise the sub-file line for image n.
int validate_field(TAVO_HDR *hdr, FILE *fp, int n, char *str, const char *name, int rc) {
  // The expected text: the keyword, or for free text the field itself cut
  // at its first unprintable byte.  The clean-up runs (and may flag 0x01)
  // whether or not anything is reported.
  char expected[FIELD_LEN + 1];
  if (name != nullptr) {
    memcpy(expected, name, FIELD_LEN);
  } else {
    tavo_cleanup_str(hdr, expected, str, TAVO_TRUE);
  }
  expected[FIELD_LEN] = '\0';

  if (memcmp(str, expected, FIELD_LEN) == 0) return rc;

  if (fp != nullptr) {
    rc = start_report(hdr, fp, rc);
    char found[24];
    tavo_printable(found, str);
    if (n < 0) {
      fprintf(fp, "  overview record: \"%s\" should be \"%s\"\n", found, expected);
    } else {
      fprintf(fp, "  subfile rec %3d: \"%s\" should be \"%s\"\n", n, found, expected);
    }
  }
  memcpy(str, expected, FIELD_LEN);
  return rc;
}

}  // namespace

char *tavo_printable(char *buf, const char *str) {
  char *out = buf;
  for (int i = 0; i < FIELD_LEN; i++) {
    // Read as a signed byte, 0x20..0x7F is 32 or more: those stay, DEL
    // included.  Control bytes and every byte from 0x80 become a caret and
    // the byte plus 64 (0x00 "^@", 0x09 "^I", 0x80 "^" and 0xC0).
    const signed char c = static_cast<signed char>(str[i]);
    if (c >= 32) {
      *out++ = static_cast<char>(c);
    } else {
      *out++ = '^';
      *out++ = static_cast<char>(static_cast<unsigned char>(str[i]) + 64);
    }
  }
  *out = '\0';
  return buf;
}

int tavo_validate_ov_field(TAVO_HDR *hdr, FILE *fp, char *str, const char *name, int rc) {
  return validate_field(hdr, fp, -1, str, name, rc);
}

int tavo_validate_sf_field(TAVO_HDR *hdr, FILE *fp, int n, char *str, const char *name, int rc) {
  return validate_field(hdr, fp, n, str, name, rc);
}

int tavo_validate_ov(TAVO_HDR *hdr, FILE *fp, int rc) {
  TAVO_FILE_OV *ov = hdr->overview;
  if (ov == nullptr) return rc;

  // The record holds MAJOR_F, MINOR_F, MAJOR_T, MINOR_T; reports list the
  // ellipsoid keywords by system instead: both MAJORs, then both MINORs.
  rc = tavo_validate_ov_field(hdr, fp, ov->n_num_orec, "NUM_OREC", rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->n_num_srec, "NUM_SREC", rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->n_num_file, "NUM_FILE", rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->n_gs_type, "GS_TYPE ", rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->n_version, "VERSION ", rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->n_system_f, "SYSTEM_F", rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->n_system_t, "SYSTEM_T", rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->n_major_f, "MAJOR_F ", rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->n_major_t, "MAJOR_T ", rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->n_minor_f, "MINOR_F ", rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->n_minor_t, "MINOR_T ", rc);

  rc = tavo_validate_ov_field(hdr, fp, ov->s_gs_type, nullptr, rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->s_version, nullptr, rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->s_system_f, nullptr, rc);
  rc = tavo_validate_ov_field(hdr, fp, ov->s_system_t, nullptr, rc);
  return rc;
}

int tavo_validate_sf(TAVO_HDR *hdr, FILE *fp, int n, int rc) {
  if (hdr->subfiles == nullptr) return rc;
  TAVO_FILE_SF *sf = &hdr->subfiles[n];

  rc = tavo_validate_sf_field(hdr, fp, n, sf->n_sub_name, "SUB_NAME", rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->n_parent, "PARENT  ", rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->n_created, "CREATED ", rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->n_updated, "UPDATED ", rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->n_s_lat, "S_LAT   ", rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->n_n_lat, "N_LAT   ", rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->n_e_lon, "E_LONG  ", rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->n_w_lon, "W_LONG  ", rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->n_lat_inc, "LAT_INC ", rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->n_lon_inc, "LONG_INC", rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->n_gs_count, "GS_COUNT", rc);

  rc = tavo_validate_sf_field(hdr, fp, n, sf->s_sub_name, nullptr, rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->s_parent, nullptr, rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->s_created, nullptr, rc);
  rc = tavo_validate_sf_field(hdr, fp, n, sf->s_updated, nullptr, rc);
  return rc;
}
