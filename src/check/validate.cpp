// validate.cpp -- geometry checks of the sub-grid tree and the validation
// driver.
//
// A validation run threads one result code through every check.  Each
// failing check replaces the code with its own, so the last failure decides
// the result; 101 (a repair was needed) is taken only while nothing else is
// held.  The report's path line is printed by whichever check reports first
// (the code is 0 exactly until then), so it heads the report once and never
// appears for a clean file.

#include "base/base.h"
#include "forms/forms.h"
#include "check/check.h"
#include "tavo_test_internal.h"

namespace {

// Prints the path line when nothing has been reported yet in this run.
void report_path(const TAVO_HDR *hdr, FILE *fp, int rc) {
  if (rc == 0) fprintf(fp, "%s:\n", hdr->path);
}

// One value line: four blanks, a label padded to 12 columns, the number.
void report_value(FILE *fp, const char *label, double value) {
  char num[32];
  fprintf(fp, "    %-12s= %s\n", label, tavo_dtoa(num, value));
}

void report_count(FILE *fp, const char *label, long long value) {
  fprintf(fp, "    %-12s= %lld\n", label, value);
}

// ---- alignment of a sub-grid with its parent ----------------------------

// Opens the block of a failed alignment check.  Unlike the others, the line
// of the latitude spacing check has a blank before its first colon; the
// report texts are fixed, so it is kept.
void report_alignment(const TAVO_HDR *hdr, FILE *fp, int rc, const TAVO_REC *par,
                      const TAVO_REC *sub, const char *text, bool first_check) {
  report_path(hdr, fp, rc);
  fprintf(fp, first_check ? "  record %3d : parent %3d: %s\n" : "  record %3d: parent %3d: %s\n",
          sub->rec_num, par->rec_num, text);
}

// The parent's spacing must be a whole number of the sub-grid's.
int check_spacing(const TAVO_HDR *hdr, FILE *fp, int rc, const TAVO_REC *par, const TAVO_REC *sub,
                  bool lat) {
  const double par_inc = lat ? par->lat_inc : par->lon_inc;
  const double sub_inc = lat ? sub->lat_inc : sub->lon_inc;
  const int n = tavo_dtoi(par_inc / sub_inc);
  const double t = sub_inc * n;
  if (TAVO_EQ(t, par_inc)) return rc;
  if (fp != nullptr) {
    if (lat) {
      report_alignment(hdr, fp, rc, par, sub, "subfile LAT_INC not a multiple of parent LAT_INC",
                       true);
      report_value(fp, "sub lat_inc", sub_inc);
      report_value(fp, "par lat_inc", par_inc);
      report_count(fp, "num cells", n);
    } else {
      // The longitude block lists the count before the parent's spacing.
      report_alignment(hdr, fp, rc, par, sub, "subfile LON_INC not a multiple of parent LON_INC",
                       false);
      report_value(fp, "sub lon_inc", sub_inc);
      report_count(fp, "num cells", n);
      report_value(fp, "par lon_inc", par_inc);
    }
    report_value(fp, "should be", t);
  }
  return lat ? TAVO_ERR_INV_LAT_INC : TAVO_ERR_INV_LON_INC;
}

// An edge of the sub-grid beyond the parent's.  first/second are the two
// value lines in the order the report gives them.
int check_inside(const TAVO_HDR *hdr, FILE *fp, int rc, const TAVO_REC *par, const TAVO_REC *sub,
                 bool beyond, const char *text, const char *first_label, double first,
                 const char *second_label, double second, int code) {
  if (!beyond) return rc;
  if (fp != nullptr) {
    report_alignment(hdr, fp, rc, par, sub, text, false);
    report_value(fp, first_label, first);
    report_value(fp, second_label, second);
  }
  return code;
}

// An edge of the sub-grid must fall on a grid line of the parent: n whole
// parent cells from the parent's edge `from`, counted towards the inside
// (step +1 from a south or west edge, -1 from a north or east edge).  The
// count may be negative, so an edge outside the parent but on the
// prolongation of a grid line passes here and fails only the inside check.
int check_on_line(const TAVO_HDR *hdr, FILE *fp, int rc, const TAVO_REC *par, const TAVO_REC *sub,
                  double from, double inc, double edge, bool step_up, const char *text,
                  const char *par_label, const char *inc_label, const char *sub_label, int code) {
  const int n = tavo_dtoi(step_up ? (edge - from) / inc : (from - edge) / inc);
  const double t = step_up ? from + n * inc : from - n * inc;
  if (TAVO_EQ(t, edge)) return rc;
  if (fp != nullptr) {
    report_alignment(hdr, fp, rc, par, sub, text, false);
    report_value(fp, par_label, from);
    report_value(fp, inc_label, inc);
    report_count(fp, "num cells", n);
    report_value(fp, sub_label, edge);
    report_value(fp, "should be", t);
  }
  return code;
}

// ---- the records' own geometry -------------------------------------------

// Opens the block of a failed record check.
void report_record(const TAVO_HDR *hdr, FILE *fp, int rc, const TAVO_REC *r, const char *text) {
  report_path(hdr, fp, rc);
  fprintf(fp, "  record %3d: %s\n", r->rec_num, text);
}

// The extent must be a whole number of rows (of columns, with lat false).
// The count comes from the rounded quotient, so this catches an edge off
// the lattice.  It is taken in 64 bits: counts from a damaged header may
// sit at the int limits.
int check_range(const TAVO_HDR *hdr, FILE *fp, int rc, const TAVO_REC *r, bool lat) {
  const double min = lat ? r->lat_min : r->lon_min;
  const double max = lat ? r->lat_max : r->lon_max;
  const double inc = lat ? r->lat_inc : r->lon_inc;
  const long long n = static_cast<long long>(lat ? r->nrows : r->ncols) - 1;
  const double t = min + static_cast<double>(n) * inc;
  if (TAVO_EQ(t, max)) return rc;
  if (fp != nullptr) {
    report_record(
        hdr, fp, rc, r,
        lat ? "LAT range not a multiple of LAT_INC" : "LON range not a multiple of LON_INC");
    report_value(fp, lat ? "LAT_MIN" : "LON_MIN", min);
    report_value(fp, lat ? "LAT_MAX" : "LON_MAX", max);
    report_value(fp, "range", max - min);
    report_value(fp, lat ? "LAT_INC" : "LON_INC", inc);
    report_count(fp, "n", n);
    report_value(fp, "t", t);
  }
  return lat ? TAVO_ERR_INV_LAT_INC : TAVO_ERR_INV_LON_INC;
}

// The spacing and the bounds of one axis of a record (latitude, or
// longitude with lat false), each checked whatever the other found.  Both
// are written as "not (a > b)" so that a NaN fails them too.
int check_axis(const TAVO_HDR *hdr, FILE *fp, int rc, const TAVO_REC *r, bool lat) {
  const double min = lat ? r->lat_min : r->lon_min;
  const double max = lat ? r->lat_max : r->lon_max;
  const double inc = lat ? r->lat_inc : r->lon_inc;
  if (!(inc > 0.0)) {
    if (fp != nullptr) {
      report_record(hdr, fp, rc, r, lat ? "LAT_INC <= 0" : "LON_INC <= 0");
      report_value(fp, lat ? "LAT_INC" : "LON_INC", inc);
    }
    rc = lat ? TAVO_ERR_INV_LAT_INC : TAVO_ERR_INV_LON_INC;
  }
  if (!(max > min)) {
    if (fp != nullptr) {
      report_record(hdr, fp, rc, r, lat ? "LAT_MIN >= LAT_MAX" : "LON_MIN >= LON_MAX");
      report_value(fp, lat ? "LAT_MIN" : "LON_MIN", min);
      report_value(fp, lat ? "LAT_MAX" : "LON_MAX", max);
    }
    rc = lat ? TAVO_ERR_LAT_MIN_GE_MAX : TAVO_ERR_LON_MIN_GE_MAX;
  }
  return rc;
}

// The eight checks of one record, each run whatever the others found.
int check_record(const TAVO_HDR *hdr, FILE *fp, int rc, const TAVO_REC *r) {
  rc = check_axis(hdr, fp, rc, r, true);
  rc = check_axis(hdr, fp, rc, r, false);
  if (r->num <= 0) {
    if (fp != nullptr) {
      report_record(hdr, fp, rc, r, "GS_COUNT <= 0");
      report_count(fp, "num", r->num);
    }
    rc = TAVO_ERR_INV_GS_COUNT;
  }

  rc = check_range(hdr, fp, rc, r, true);
  rc = check_range(hdr, fp, rc, r, false);

  // GS_COUNT must match the lattice.  64-bit product: rows and columns of a
  // damaged header can make an int product overflow.
  if (static_cast<long long>(r->nrows) * r->ncols != r->num) {
    if (fp != nullptr) {
      report_record(hdr, fp, rc, r, "NROWS * NCOLS != COUNT");
      report_count(fp, "nrows", r->nrows);
      report_count(fp, "ncols", r->ncols);
      report_count(fp, "num", r->num);
    }
    rc = TAVO_ERR_INV_DELTA;
  }
  return rc;
}

// Grid p against every grid after it in its chain (top-level grids, or the
// sub-grids of one parent).  Called for each grid of a chain in turn, this
// tests every pair once, in chain order.
int check_overlaps(const TAVO_HDR *hdr, FILE *fp, int rc, const TAVO_REC *p, const char *text,
                   int code) {
  for (const TAVO_REC *q = p->next; q != nullptr; q = q->next) {
    if (!tavo_overlap(p, q)) continue;
    if (fp != nullptr) {
      report_path(hdr, fp, rc);
      fprintf(fp, "  record %d: record %3d: %s\n", p->rec_num, q->rec_num, text);
    }
    rc = code;
  }
  return rc;
}

// The lines of the load-time repairs, by bit, lowest first.
constexpr const char *FIX_LINES[] = {
    "  fix: name contains unprintable character\n",
    "  fix: name contains lowercase letter\n",
    "  fix: name contains non-alphameric character\n",
    "  fix: parent name blank\n",
    "  fix: subfile name blank\n",
    "  fix: end record not found\n",
    "  fix: end record name not all alphameric\n",
    "  fix: end record pad not all zeros\n",
};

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
  // Latitude: spacing, south edge inside and on a line, north edge likewise.
  rc = check_spacing(hdr, fp, rc, par, sub, true);
  rc = check_inside(hdr, fp, rc, par, sub, TAVO_LT(sub->lat_min, par->lat_min),
                    "subfile LAT_MIN < parent LAT_MIN", "sub lat_min", sub->lat_min, "par lat_min",
                    par->lat_min, TAVO_ERR_INV_LAT_MIN);
  rc = check_on_line(hdr, fp, rc, par, sub, par->lat_min, par->lat_inc, sub->lat_min, true,
                     "subfile LAT_MIN not on parent grid line", "par LAT_MIN", "par LAT_INC",
                     "sub LAT_MIN", TAVO_ERR_INV_LAT_MIN);
  rc = check_inside(hdr, fp, rc, par, sub, TAVO_GT(sub->lat_max, par->lat_max),
                    "subfile LAT_MAX > parent LAT_MAX", "par lat_max", par->lat_max, "sub lat_max",
                    sub->lat_max, TAVO_ERR_INV_LAT_MAX);
  rc = check_on_line(hdr, fp, rc, par, sub, par->lat_max, par->lat_inc, sub->lat_max, false,
                     "subfile LAT_MAX not on parent grid line", "par LAT_MAX", "par LAT_INC",
                     "sub LAT_MAX", TAVO_ERR_INV_LAT_MAX);

  // Longitude (positive east): the same four for the west and east edges.
  rc = check_spacing(hdr, fp, rc, par, sub, false);
  rc = check_inside(hdr, fp, rc, par, sub, TAVO_LT(sub->lon_min, par->lon_min),
                    "subfile LON_MIN < parent LON_MIN", "par lon_min", par->lon_min, "sub lon_min",
                    sub->lon_min, TAVO_ERR_INV_LON_MIN);
  rc = check_on_line(hdr, fp, rc, par, sub, par->lon_min, par->lon_inc, sub->lon_min, true,
                     "subfile LON_MIN not on parent grid line", "par LON_MIN", "par LON_INC",
                     "sub LON_MIN", TAVO_ERR_INV_LON_MIN);
  rc = check_inside(hdr, fp, rc, par, sub, TAVO_GT(sub->lon_max, par->lon_max),
                    "subfile LON_MAX > parent LON_MAX", "par lon_max", par->lon_max, "sub lon_max",
                    sub->lon_max, TAVO_ERR_INV_LON_MAX);
  rc = check_on_line(hdr, fp, rc, par, sub, par->lon_max, par->lon_inc, sub->lon_max, false,
                     "subfile LON_MAX not on parent grid line", "par LON_MAX", "par LON_INC",
                     "sub LON_MAX", TAVO_ERR_INV_LON_MAX);
  return rc;
}

int tavo_validate(TAVO_HDR *hdr, FILE *fp) {
  if (hdr == nullptr) return TAVO_ERR_NULL_HDR;

  int rc = tavo_validate_ov(hdr, fp, 0);

  // Every record, active or not: a record cut away by clipping still came
  // from the file.  A handle returned with a load error may have no array.
  if (hdr->recs != nullptr) {
    for (int i = 0; i < hdr->num_recs; i++) {
      rc = tavo_validate_sf(hdr, fp, i, rc);
      rc = check_record(hdr, fp, rc, &hdr->recs[i]);
    }
  }
  // Every record code lies above 200 and the header checks give only 101.
  // The tree checks divide by the spacings and compare the edges, so they
  // run only on sound records; the report then ends here, unclosed.
  if (rc > TAVO_ERR_FILE_NEEDS_FIXING) return rc;

  for (const TAVO_REC *p = hdr->first_parent; p != nullptr; p = p->next) {
    rc = check_overlaps(hdr, fp, rc, p, "parent overlap", TAVO_ERR_PARENT_OVERLAP);
  }

  // Only the direct sub-grids of top-level grids are examined.
  for (const TAVO_REC *p = hdr->first_parent; p != nullptr; p = p->next) {
    for (const TAVO_REC *s = p->sub; s != nullptr; s = s->next) {
      rc = tavo_validate_subfile(hdr, p, s, fp, rc);
      rc = check_overlaps(hdr, fp, rc, s, "subfile overlap", TAVO_ERR_SUBFILE_OVERLAP);
    }
  }

  // The repairs the readers made while loading; fixed is never cleared, so
  // every run lists them again.
  if (hdr->fixed != 0) {
    if (fp != nullptr) {
      report_path(hdr, fp, rc);
      for (int bit = 0; bit < 8; bit++) {
        if (hdr->fixed & (1 << bit)) fputs(FIX_LINES[bit], fp);
      }
    }
    if (rc == 0) rc = TAVO_ERR_FILE_NEEDS_FIXING;
  }

  if (rc != 0 && fp != nullptr) fputc('\n', fp);
  return rc;
}
