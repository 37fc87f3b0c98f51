// findings.cpp -- the report of a validation run: each finding printed as
// the report's lines, kept in an array for tavo_validate_ex, or both.
//
// The report's text comes only from here, and only from the findings, so
// the printed report and the array a caller receives say the same.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "base/base.h"
#include "check/check_internal.h"
#include "forms/forms.h"

TAVO_REPORT tavo_report_on(const TAVO_HDR *hdr, FILE *fp) {
  TAVO_REPORT rep;
  memset(&rep, 0, sizeof rep);
  rep.hdr = hdr;
  rep.fp = fp;
  return rep;
}

TAVO_BOOL tavo_reporting(const TAVO_REPORT *rep) {
  return rep->fp != nullptr || rep->keep ? TAVO_TRUE : TAVO_FALSE;
}

void tavo_report_free(TAVO_REPORT *rep) {
  tavo_memdealloc(rep->items);
  rep->items = nullptr;
  rep->count = 0;
  rep->cap = 0;
}

void tavo_finding_start(TAVO_FINDING *f, int code, int rec, int other, const char *format, ...) {
  memset(f, 0, sizeof *f);
  f->code = code;
  f->severity = code == TAVO_ERR_FILE_NEEDS_FIXING ? TAVO_FINDING_REPAIR : TAVO_FINDING_FAULT;
  f->rec = rec;
  f->other = other;
  va_list ap;
  va_start(ap, format);
  tavo_vsnprintf(f->line, sizeof f->line, format, ap);
  va_end(ap);
}

namespace {

TAVO_FINDING_VALUE *next_value(TAVO_FINDING *f, const char *label) {
  if (f->num_values >= TAVO_FINDING_MAX_VALUES) return nullptr;
  TAVO_FINDING_VALUE *v = &f->values[f->num_values++];
  tavo_snprintf(v->label, sizeof v->label, "%s", label);
  return v;
}

// Room for one more finding: the array doubles when full.
bool grow(TAVO_REPORT *rep) {
  if (rep->count < rep->cap) return true;
  const int cap = rep->cap == 0 ? 16 : rep->cap * 2;
  if (cap <= rep->cap) return false;
  auto *items = static_cast<TAVO_FINDING *>(tavo_memalloc(sizeof(TAVO_FINDING) * size_t(cap)));
  if (items == nullptr) return false;
  if (rep->count > 0) memcpy(items, rep->items, sizeof(TAVO_FINDING) * size_t(rep->count));
  tavo_memdealloc(rep->items);
  rep->items = items;
  rep->cap = cap;
  return true;
}

}  // namespace

void tavo_finding_value(TAVO_FINDING *f, const char *label, double value) {
  TAVO_FINDING_VALUE *v = next_value(f, label);
  if (v != nullptr) tavo_dtoa(v->text, value);
}

void tavo_finding_count(TAVO_FINDING *f, const char *label, long long value) {
  TAVO_FINDING_VALUE *v = next_value(f, label);
  if (v != nullptr) tavo_snprintf(v->text, sizeof v->text, "%lld", value);
}

void tavo_report_add(TAVO_REPORT *rep, int rc, const TAVO_FINDING *f) {
  if (rep->fp != nullptr) {
    // The path line heads the report: nothing has been found before it.
    if (rc == 0) fprintf(rep->fp, "%s:\n", rep->hdr->path);
    fprintf(rep->fp, "  %s\n", f->line);
    for (int i = 0; i < f->num_values; i++)
      fprintf(rep->fp, "    %-12s= %s\n", f->values[i].label, f->values[i].text);
  }
  if (!rep->keep || rep->no_memory) return;
  if (!grow(rep)) {
    rep->no_memory = TAVO_TRUE;
    return;
  }
  rep->items[rep->count++] = *f;
}
