// repair.cpp -- checks and repairs of the kept header images.
//
// Every text field of a header record is 8 bytes, blank-padded and not
// terminated.  A keyword field must hold exactly its keyword; a free-text
// field (names, dates, the unit and system texts) must hold no control byte
// and no byte above 0x7F.  A bad field is repaired in place, so that a file
// written from the handle afterwards is clean, and handed to the run's
// report as a finding of its own, one report line, when the run reports.
//
// The validation driver threads its running result through these checks;
// the writers call them with no stream and ignore the result, relying only
// on the repair.

#include <cstdio>
#include <cstring>

#include "forms/forms.h"
#include "check/check.h"
#include "check/check_internal.h"
#include "tavo_test_internal.h"

namespace {

constexpr int FIELD_LEN = 8;

// The one field check behind both image kinds: n < 0 selects the overview's
// report line, otherwise the sub-file line for image n.  name is the
// keyword str must hold, or NULL when str is a free-text value; row, the
// field's row in the table (NULL when not known), names the field in the
// finding.  A repaired field is the mildest finding of a run, so its 101
// never replaces a code already held.
int check_field(TAVO_HDR *hdr, TAVO_REPORT *rep, int n, char *str, const char *name,
                const TAVO_FIELD *row, int rc) {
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

  if (tavo_reporting(rep)) {
    char found[24];
    tavo_printable(found, str);
    TAVO_FINDING f;
    if (n < 0) {
      tavo_finding_start(&f, TAVO_ERR_FILE_NEEDS_FIXING, -1, -1,
                         "overview record: \"%s\" should be \"%s\"", found, expected);
    } else {
      tavo_finding_start(&f, TAVO_ERR_FILE_NEEDS_FIXING, n, -1,
                         "subfile rec %3d: \"%s\" should be \"%s\"", n, found, expected);
    }
    f.repaired = TAVO_TRUE;
    f.keyword = name != nullptr ? TAVO_TRUE : TAVO_FALSE;
    if (row != nullptr) tavo_snprintf(f.field, sizeof f.field, "%s", row->keyword);
    memcpy(f.before, str, FIELD_LEN);
    memcpy(f.after, expected, FIELD_LEN);
    tavo_report_add(rep, rc, &f);
    if (rc == 0) rc = TAVO_ERR_FILE_NEEDS_FIXING;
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
  TAVO_REPORT rep = tavo_report_on(hdr, fp);
  return check_field(hdr, &rep, -1, str, name, nullptr, rc);
}

int tavo_validate_sf_field(TAVO_HDR *hdr, FILE *fp, int n, char *str, const char *name, int rc) {
  TAVO_REPORT rep = tavo_report_on(hdr, fp);
  return check_field(hdr, &rep, n, str, name, nullptr, rc);
}

namespace {

// The keyword of field f blank-padded to its 8 bytes, in buf.
const char *padded_keyword(char *buf, const TAVO_FIELD *f) {
  memset(buf, ' ', FIELD_LEN);
  const size_t n = strlen(f->keyword);
  memcpy(buf, f->keyword, n < FIELD_LEN ? n : FIELD_LEN);
  buf[FIELD_LEN] = '\0';
  return buf;
}

// Every keyword of an image in the given order of its fields, then every
// text value in file order; check(field, keyword or NULL, row) checks one.
template <typename Check>
int check_image(void *image, const int *order, const TAVO_FIELD *fields, int rc, Check check) {
  char kw[FIELD_LEN + 1];
  for (int i = 0; i < TAVO_NUM_FIELDS; i++) {
    const TAVO_FIELD *f = &fields[order[i]];
    rc = check(tavo_field_name(image, f), padded_keyword(kw, f), f, rc);
  }
  for (int i = 0; i < TAVO_NUM_FIELDS; i++) {
    if (fields[i].kind != TAVO_FIELD_TEXT) continue;
    rc = check(static_cast<char *>(tavo_field_value(image, &fields[i])), nullptr, &fields[i], rc);
  }
  return rc;
}

// The record holds MAJOR_F, MINOR_F, MAJOR_T, MINOR_T; reports list the
// ellipsoid keywords by axis instead: both MAJORs, then both MINORs.
const int OV_REPORT_ORDER[TAVO_NUM_FIELDS] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 10};
const int SF_REPORT_ORDER[TAVO_NUM_FIELDS] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

}  // namespace

int tavo_check_ov(TAVO_HDR *hdr, TAVO_REPORT *rep, int rc) {
  TAVO_FILE_OV *ov = hdr->overview;
  if (ov == nullptr) return rc;
  return check_image(ov, OV_REPORT_ORDER, tavo_ov_fields, rc,
                     [&](char *str, const char *name, const TAVO_FIELD *row, int r) {
                       return check_field(hdr, rep, -1, str, name, row, r);
                     });
}

int tavo_check_sf(TAVO_HDR *hdr, TAVO_REPORT *rep, int n, int rc) {
  if (hdr->subfiles == nullptr) return rc;
  return check_image(&hdr->subfiles[n], SF_REPORT_ORDER, tavo_sf_fields, rc,
                     [&](char *str, const char *name, const TAVO_FIELD *row, int r) {
                       return check_field(hdr, rep, n, str, name, row, r);
                     });
}

int tavo_validate_ov(TAVO_HDR *hdr, FILE *fp, int rc) {
  TAVO_REPORT rep = tavo_report_on(hdr, fp);
  return tavo_check_ov(hdr, &rep, rc);
}

int tavo_validate_sf(TAVO_HDR *hdr, FILE *fp, int n, int rc) {
  TAVO_REPORT rep = tavo_report_on(hdr, fp);
  return tavo_check_sf(hdr, &rep, n, rc);
}
