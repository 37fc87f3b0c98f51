// fields.cpp -- the header fields of the overview and sub-file records as
// tables of offsets, made from the one list of fields in tavo.h; and the
// one table of the units of angle the file forms name.

#include <stddef.h>
#include <string.h>

#include "forms/forms_internal.h"

#define TAVO_OV_ROW(keyword, kind, name, value) \
  {keyword, kind, offsetof(TAVO_FILE_OV, name), offsetof(TAVO_FILE_OV, value)},
#define TAVO_SF_ROW(keyword, kind, name, value) \
  {keyword, kind, offsetof(TAVO_FILE_SF, name), offsetof(TAVO_FILE_SF, value)},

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
    memset(dst, ' ', 8);
    memcpy(dst, fields[i].keyword, n < 8 ? n : 8);
  }
}

}  // namespace

void tavo_put_ov_keywords(TAVO_FILE_OV *ov) { put_keywords(ov, tavo_ov_fields); }

void tavo_put_sf_keywords(TAVO_FILE_SF *sf) { put_keywords(sf, tavo_sf_fields); }

namespace {

// GS_TYPE names the unit of a grid-shift file's header angles and grid
// values; GeoTIFF grids name the unit of each sample.  A radian has no
// GS_TYPE: such samples are converted to seconds of arc.
const TAVO_UNIT UNITS[] = {
    {"SECONDS", "arc-second", 1.0},
    {"MINUTES", "arc-minute", 60.0},
    {"DEGREES", "degree", 3600.0},
    {nullptr, "radian", 648000.0 / 3.14159265358979323846},
};

}  // namespace

const TAVO_UNIT *tavo_unit_of_gs_type(const char *text, size_t len) {
  while (len > 0 && text[len - 1] == ' ') len--;
  for (const TAVO_UNIT &u : UNITS) {
    if (u.gs_type != nullptr && strlen(u.gs_type) == len && memcmp(u.gs_type, text, len) == 0)
      return &u;
  }
  return nullptr;
}

const TAVO_UNIT *tavo_unit_of_tif_name(const char *name) {
  for (const TAVO_UNIT &u : UNITS) {
    if (strcmp(u.tif_name, name) == 0) return &u;
  }
  return nullptr;
}
