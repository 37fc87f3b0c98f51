// fields.cpp -- the header fields of the overview and sub-file records as
// tables of offsets, made from the one list of fields in tavo.h.

#include <stddef.h>
#include <string.h>

#include "tavo_internal.h"

// Field access here is table-driven: each row pairs a keyword and kind with the byte offsets of
// its name and value, and the accessors add those offsets to the start of a record. The image is
// untyped, so nothing checks that a row belongs to the record type passed with it.
#define TAVO_OV_ROW(keyword, kind, name, value) \
  {keyword, kind, offsetof(TAVO_FILE_OV, name), offsetof(TAVO_FILE_OV, value)},
#define TAVO_SF_ROW(keyword, kind, name, value) \
  {keyword, kind, offsetof(TAVO_FILE_SF, name), offsetof(TAVO_FILE_SF, value)},

// More rows than TAVO_NUM_FIELDS would not compile, but fewer would, leaving zero-filled rows that
// put_keywords still visits.
const TAVO_FIELD tavo_ov_fields[TAVO_NUM_FIELDS] = {TAVO_OV_FIELDS(TAVO_OV_ROW)};
const TAVO_FIELD tavo_sf_fields[TAVO_NUM_FIELDS] = {TAVO_SF_FIELDS(TAVO_SF_ROW)};

#undef TAVO_OV_ROW
#undef TAVO_SF_ROW

char *tavo_field_name(void *image, const TAVO_FIELD *f) {
  return static_cast<char *>(image) + f->name_offset;
}

const char *tavo_field_cname(const void *image, const TAVO_FIELD *f) {
  return static_cast<const char *>(image) + f->name_offset;
}

void *tavo_field_value(void *image, const TAVO_FIELD *f) {
  return static_cast<char *>(image) + f->value_offset;
}

const void *tavo_field_cvalue(const void *image, const TAVO_FIELD *f) {
  return static_cast<const char *>(image) + f->value_offset;
}

namespace {

void put_keywords(void *image, const TAVO_FIELD *fields) {
  for (int i = 0; i < TAVO_NUM_FIELDS; i++) {
    char *dst = tavo_field_name(image, &fields[i]);
    const size_t n = strlen(fields[i].keyword);
    // Blanks go in first so that a shorter keyword ends up padded: 5 characters are followed by 3
    // blanks. No terminating NUL is written, and a keyword longer than 8 is cut.
    memset(dst, ' ', 8);
    memcpy(dst, fields[i].keyword, n < 8 ? n : 8);
  }
}

}  // namespace

void tavo_put_ov_keywords(TAVO_FILE_OV *ov) { put_keywords(ov, tavo_ov_fields); }

void tavo_put_sf_keywords(TAVO_FILE_SF *sf) { put_keywords(sf, tavo_sf_fields); }
