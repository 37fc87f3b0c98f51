// validate.cpp -- geometry checks of the sub-grid tree and the validation
// driver.
//
// A validation run threads one result code through every check.  Each
// failing check replaces the code with its own, so the last failure decides
// the result; 101 (a repair was needed) is taken only while nothing else is
// held.  Each failing check hands a finding to the run's report, which
// prints it, keeps it for tavo_validate_ex, or both (findings.cpp); the path
// line is printed before whichever finding comes first (the code is 0
// exactly until then), so it heads the report once and never appears for a
// clean file.

#include "base/base.h"
#include "forms/forms.h"
#include "check/check.h"
#include "check/check_internal.h"
#include "tavo_test_internal.h"

namespace {

// ---- alignment of a sub-grid with its parent ----------------------------

// Starts the finding of a failed alignment check.  Unlike the others, the
// line of the latitude spacing check has a blank before its first colon;
// the report texts are fixed, so it is kept.
void start_alignment(TAVO_FINDING *f, int code, const TAVO_REC *par, const TAVO_REC *sub,
                     const char *text, bool first_check) {
  if (first_check) {
    tavo_finding_start(f, code, sub->rec_num, par->rec_num, "record %3d : parent %3d: %s",
                       sub->rec_num, par->rec_num, text);
  } else {
    tavo_finding_start(f, code, sub->rec_num, par->rec_num, "record %3d: parent %3d: %s",
                       sub->rec_num, par->rec_num, text);
  }
}

// The parent's spacing must be a whole number of the sub-grid's.
int check_spacing(TAVO_REPORT *rep, int rc, const TAVO_REC *par, const TAVO_REC *sub, bool lat) {
  const double par_inc = lat ? par->lat_inc : par->lon_inc;
  const double sub_inc = lat ? sub->lat_inc : sub->lon_inc;
  const int n = tavo_dtoi(par_inc / sub_inc);
  const double t = sub_inc * n;
  if (TAVO_EQ(t, par_inc)) return rc;
  const int code = lat ? TAVO_ERR_INV_LAT_INC : TAVO_ERR_INV_LON_INC;
  if (tavo_reporting(rep)) {
    TAVO_FINDING f;
    if (lat) {
      start_alignment(&f, code, par, sub, "subfile LAT_INC not a multiple of parent LAT_INC", true);
      tavo_finding_value(&f, "sub lat_inc", sub_inc);
      tavo_finding_value(&f, "par lat_inc", par_inc);
      tavo_finding_count(&f, "num cells", n);
    } else {
      // The longitude block lists the count before the parent's spacing.
      start_alignment(&f, code, par, sub, "subfile LON_INC not a multiple of parent LON_INC",
                      false);
      tavo_finding_value(&f, "sub lon_inc", sub_inc);
      tavo_finding_count(&f, "num cells", n);
      tavo_finding_value(&f, "par lon_inc", par_inc);
    }
    tavo_finding_value(&f, "should be", t);
    tavo_report_add(rep, rc, &f);
  }
  return code;
}

// An edge of the sub-grid beyond the parent's.  first/second are the two
// value lines in the order the report gives them.
int check_inside(TAVO_REPORT *rep, int rc, const TAVO_REC *par, const TAVO_REC *sub, bool beyond,
                 const char *text, const char *first_label, double first, const char *second_label,
                 double second, int code) {
  if (!beyond) return rc;
  if (tavo_reporting(rep)) {
    TAVO_FINDING f;
    start_alignment(&f, code, par, sub, text, false);
    tavo_finding_value(&f, first_label, first);
    tavo_finding_value(&f, second_label, second);
    tavo_report_add(rep, rc, &f);
  }
  return code;
}

// An edge of the sub-grid must fall on a grid line of the parent: n whole
// parent cells from the parent's edge `from`, counted towards the inside
// (step +1 from a south or west edge, -1 from a north or east edge).  The
// count may be negative, so an edge outside the parent but on the
// prolongation of a grid line passes here and fails only the inside check.
int check_on_line(TAVO_REPORT *rep, int rc, const TAVO_REC *par, const TAVO_REC *sub, double from,
                  double inc, double edge, bool step_up, const char *text, const char *par_label,
                  const char *inc_label, const char *sub_label, int code) {
  const int n = tavo_dtoi(step_up ? (edge - from) / inc : (from - edge) / inc);
  const double t = step_up ? from + n * inc : from - n * inc;
  if (TAVO_EQ(t, edge)) return rc;
  if (tavo_reporting(rep)) {
    TAVO_FINDING f;
    start_alignment(&f, code, par, sub, text, false);
    tavo_finding_value(&f, par_label, from);
    tavo_finding_value(&f, inc_label, inc);
    tavo_finding_count(&f, "num cells", n);
    tavo_finding_value(&f, sub_label, edge);
    tavo_finding_value(&f, "should be", t);
    tavo_report_add(rep, rc, &f);
  }
  return code;
}

// The ten alignment checks of a sub-grid against its parent, in order.
int check_subfile(TAVO_REPORT *rep, const TAVO_REC *par, const TAVO_REC *sub, int rc) {
  // Latitude: spacing, south edge inside and on a line, north edge likewise.
  rc = check_spacing(rep, rc, par, sub, true);
  rc = check_inside(rep, rc, par, sub, TAVO_LT(sub->lat_min, par->lat_min),
                    "subfile LAT_MIN < parent LAT_MIN", "sub lat_min", sub->lat_min, "par lat_min",
                    par->lat_min, TAVO_ERR_INV_LAT_MIN);
  rc = check_on_line(rep, rc, par, sub, par->lat_min, par->lat_inc, sub->lat_min, true,
                     "subfile LAT_MIN not on parent grid line", "par LAT_MIN", "par LAT_INC",
                     "sub LAT_MIN", TAVO_ERR_INV_LAT_MIN);
  rc = check_inside(rep, rc, par, sub, TAVO_GT(sub->lat_max, par->lat_max),
                    "subfile LAT_MAX > parent LAT_MAX", "par lat_max", par->lat_max, "sub lat_max",
                    sub->lat_max, TAVO_ERR_INV_LAT_MAX);
  rc = check_on_line(rep, rc, par, sub, par->lat_max, par->lat_inc, sub->lat_max, false,
                     "subfile LAT_MAX not on parent grid line", "par LAT_MAX", "par LAT_INC",
                     "sub LAT_MAX", TAVO_ERR_INV_LAT_MAX);

  // Longitude (positive east): the same four for the west and east edges.
  rc = check_spacing(rep, rc, par, sub, false);
  rc = check_inside(rep, rc, par, sub, TAVO_LT(sub->lon_min, par->lon_min),
                    "subfile LON_MIN < parent LON_MIN", "par lon_min", par->lon_min, "sub lon_min",
                    sub->lon_min, TAVO_ERR_INV_LON_MIN);
  rc = check_on_line(rep, rc, par, sub, par->lon_min, par->lon_inc, sub->lon_min, true,
                     "subfile LON_MIN not on parent grid line", "par LON_MIN", "par LON_INC",
                     "sub LON_MIN", TAVO_ERR_INV_LON_MIN);
  rc = check_inside(rep, rc, par, sub, TAVO_GT(sub->lon_max, par->lon_max),
                    "subfile LON_MAX > parent LON_MAX", "par lon_max", par->lon_max, "sub lon_max",
                    sub->lon_max, TAVO_ERR_INV_LON_MAX);
  rc = check_on_line(rep, rc, par, sub, par->lon_max, par->lon_inc, sub->lon_max, false,
                     "subfile LON_MAX not on parent grid line", "par LON_MAX", "par LON_INC",
                     "sub LON_MAX", TAVO_ERR_INV_LON_MAX);
  return rc;
}

// ---- the records' own geometry -------------------------------------------

// Starts the finding of a failed record check.
void start_record(TAVO_FINDING *f, int code, const TAVO_REC *r, const char *text) {
  tavo_finding_start(f, code, r->rec_num, -1, "record %3d: %s", r->rec_num, text);
}

// The extent must be a whole number of rows (of columns, with lat false).
// The count comes from the rounded quotient, so this catches an edge off
// the lattice.  It is taken in 64 bits: counts from a damaged header may
// sit at the int limits.
int check_range(TAVO_REPORT *rep, int rc, const TAVO_REC *r, bool lat) {
  const double min = lat ? r->lat_min : r->lon_min;
  const double max = lat ? r->lat_max : r->lon_max;
  const double inc = lat ? r->lat_inc : r->lon_inc;
  const long long n = static_cast<long long>(lat ? r->nrows : r->ncols) - 1;
  const double t = min + static_cast<double>(n) * inc;
  if (TAVO_EQ(t, max)) return rc;
  const int code = lat ? TAVO_ERR_INV_LAT_INC : TAVO_ERR_INV_LON_INC;
  if (tavo_reporting(rep)) {
    TAVO_FINDING f;
    start_record(
        &f, code, r,
        lat ? "LAT range not a multiple of LAT_INC" : "LON range not a multiple of LON_INC");
    tavo_finding_value(&f, lat ? "LAT_MIN" : "LON_MIN", min);
    tavo_finding_value(&f, lat ? "LAT_MAX" : "LON_MAX", max);
    tavo_finding_value(&f, "range", max - min);
    tavo_finding_value(&f, lat ? "LAT_INC" : "LON_INC", inc);
    tavo_finding_count(&f, "n", n);
    tavo_finding_value(&f, "t", t);
    tavo_report_add(rep, rc, &f);
  }
  return code;
}

// The spacing and the bounds of one axis of a record (latitude, or
// longitude with lat false), each checked whatever the other found.  Both
// are written as "not (a > b)" so that a NaN fails them too.
int check_axis(TAVO_REPORT *rep, int rc, const TAVO_REC *r, bool lat) {
  const double min = lat ? r->lat_min : r->lon_min;
  const double max = lat ? r->lat_max : r->lon_max;
  const double inc = lat ? r->lat_inc : r->lon_inc;
  if (!(inc > 0.0)) {
    const int code = lat ? TAVO_ERR_INV_LAT_INC : TAVO_ERR_INV_LON_INC;
    if (tavo_reporting(rep)) {
      TAVO_FINDING f;
      start_record(&f, code, r, lat ? "LAT_INC <= 0" : "LON_INC <= 0");
      tavo_finding_value(&f, lat ? "LAT_INC" : "LON_INC", inc);
      tavo_report_add(rep, rc, &f);
    }
    rc = code;
  }
  if (!(max > min)) {
    const int code = lat ? TAVO_ERR_LAT_MIN_GE_MAX : TAVO_ERR_LON_MIN_GE_MAX;
    if (tavo_reporting(rep)) {
      TAVO_FINDING f;
      start_record(&f, code, r, lat ? "LAT_MIN >= LAT_MAX" : "LON_MIN >= LON_MAX");
      tavo_finding_value(&f, lat ? "LAT_MIN" : "LON_MIN", min);
      tavo_finding_value(&f, lat ? "LAT_MAX" : "LON_MAX", max);
      tavo_report_add(rep, rc, &f);
    }
    rc = code;
  }
  return rc;
}

// The eight checks of one record, each run whatever the others found.
int check_record(TAVO_REPORT *rep, int rc, const TAVO_REC *r) {
  rc = check_axis(rep, rc, r, true);
  rc = check_axis(rep, rc, r, false);
  if (r->num <= 0) {
    if (tavo_reporting(rep)) {
      TAVO_FINDING f;
      start_record(&f, TAVO_ERR_INV_GS_COUNT, r, "GS_COUNT <= 0");
      tavo_finding_count(&f, "num", r->num);
      tavo_report_add(rep, rc, &f);
    }
    rc = TAVO_ERR_INV_GS_COUNT;
  }

  rc = check_range(rep, rc, r, true);
  rc = check_range(rep, rc, r, false);

  // GS_COUNT must match the lattice.  64-bit product: rows and columns of a
  // damaged header can make an int product overflow.
  if (static_cast<long long>(r->nrows) * r->ncols != r->num) {
    if (tavo_reporting(rep)) {
      TAVO_FINDING f;
      start_record(&f, TAVO_ERR_INV_DELTA, r, "NROWS * NCOLS != COUNT");
      tavo_finding_count(&f, "nrows", r->nrows);
      tavo_finding_count(&f, "ncols", r->ncols);
      tavo_finding_count(&f, "num", r->num);
      tavo_report_add(rep, rc, &f);
    }
    rc = TAVO_ERR_INV_DELTA;
  }
  return rc;
}

// Grid p against every grid after it in its chain (top-level grids, or the
// sub-grids of one parent).  Called for each grid of a chain in turn, this
// tests every pair once, in chain order.
int check_overlaps(TAVO_REPORT *rep, int rc, const TAVO_REC *p, const char *text, int code) {
  for (const TAVO_REC *q = p->next; q != nullptr; q = q->next) {
    if (!tavo_overlap(p, q)) continue;
    if (tavo_reporting(rep)) {
      TAVO_FINDING f;
      tavo_finding_start(&f, code, p->rec_num, q->rec_num, "record %d: record %3d: %s", p->rec_num,
                         q->rec_num, text);
      tavo_report_add(rep, rc, &f);
    }
    rc = code;
  }
  return rc;
}

// The lines of the load-time repairs, by bit, lowest first.
constexpr const char *FIX_LINES[] = {
    "fix: name contains unprintable character",
    "fix: name contains lowercase letter",
    "fix: name contains non-alphameric character",
    "fix: parent name blank",
    "fix: subfile name blank",
    "fix: end record not found",
    "fix: end record name not all alphameric",
    "fix: end record pad not all zeros",
};

// The whole run, reporting to rep.
int run(TAVO_HDR *hdr, TAVO_REPORT *rep) {
  int rc = tavo_check_ov(hdr, rep, 0);

  // Every record, active or not: a record cut away by clipping still came
  // from the file.  A handle returned with a load error may have no array.
  if (hdr->recs != nullptr) {
    for (int i = 0; i < hdr->num_recs; i++) {
      rc = tavo_check_sf(hdr, rep, i, rc);
      rc = check_record(rep, rc, &hdr->recs[i]);
    }
  }
  // Every record code lies above 200 and the header checks give only 101.
  // The tree checks divide by the spacings and compare the edges, so they
  // run only on sound records; the report then ends here, unclosed.
  if (rc > TAVO_ERR_FILE_NEEDS_FIXING) return rc;

  for (const TAVO_REC *p = hdr->first_parent; p != nullptr; p = p->next) {
    rc = check_overlaps(rep, rc, p, "parent overlap", TAVO_ERR_PARENT_OVERLAP);
  }

  // Only the direct sub-grids of top-level grids are examined.
  for (const TAVO_REC *p = hdr->first_parent; p != nullptr; p = p->next) {
    for (const TAVO_REC *s = p->sub; s != nullptr; s = s->next) {
      rc = check_subfile(rep, p, s, rc);
      rc = check_overlaps(rep, rc, s, "subfile overlap", TAVO_ERR_SUBFILE_OVERLAP);
    }
  }

  // The repairs the readers made while loading; fixed is never cleared, so
  // every run lists them again.
  if (hdr->fixed != 0) {
    for (int bit = 0; bit < 8 && tavo_reporting(rep); bit++) {
      if ((hdr->fixed & (1 << bit)) == 0) continue;
      TAVO_FINDING f;
      tavo_finding_start(&f, TAVO_ERR_FILE_NEEDS_FIXING, -1, -1, "%s", FIX_LINES[bit]);
      f.fix = 1 << bit;
      tavo_report_add(rep, rc, &f);
      if (rc == 0) rc = TAVO_ERR_FILE_NEEDS_FIXING;
    }
    if (rc == 0) rc = TAVO_ERR_FILE_NEEDS_FIXING;
  }

  if (rc != 0 && rep->fp != nullptr) fputc('\n', rep->fp);
  return rc;
}

}  // namespace

TAVO_BOOL tavo_overlap(const TAVO_REC *r1, const TAVO_REC *r2) {
  // Rectangles that only touch, exactly or within the tolerance, are apart.
  if (TAVO_GE(r1->lat_min, r2->lat_max)) return TAVO_FALSE;
  if (TAVO_GE(r2->lat_min, r1->lat_max)) return TAVO_FALSE;
  if (TAVO_GE(r1->lon_min, r2->lon_max)) return TAVO_FALSE;
  if (TAVO_GE(r2->lon_min, r1->lon_max)) return TAVO_FALSE;
  return TAVO_TRUE;
}

int tavo_validate_subfile(TAVO_HDR *hdr, const TAVO_REC *par, const TAVO_REC *sub, FILE *fp,
                          int rc) {
  TAVO_REPORT rep = tavo_report_on(hdr, fp);
  return check_subfile(&rep, par, sub, rc);
}

int tavo_validate(TAVO_HDR *hdr, FILE *fp) { return tavo_validate_ex(hdr, fp, nullptr, nullptr); }

int tavo_validate_ex(TAVO_HDR *hdr, FILE *fp, TAVO_FINDING **pfindings, int *pcount) {
  if (pfindings != nullptr) *pfindings = nullptr;
  if (pcount != nullptr) *pcount = 0;
  if (hdr == nullptr) return TAVO_ERR_NULL_HDR;
  TAVO_REPORT rep = tavo_report_on(hdr, fp);
  rep.keep = pfindings != nullptr ? TAVO_TRUE : TAVO_FALSE;
  const int rc = run(hdr, &rep);
  if (rep.no_memory) {
    tavo_report_free(&rep);
    return TAVO_ERR_NO_MEMORY;
  }
  if (pfindings != nullptr) *pfindings = rep.items;
  if (pcount != nullptr) *pcount = rep.count;
  return rc;
}

void tavo_free_findings(TAVO_FINDING *findings) { tavo_memdealloc(findings); }
