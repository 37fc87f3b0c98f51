/*
 * check/check_internal.h -- what the header checks (repair.cpp) and the
 * validation driver (validate.cpp) share: the report of a run, to which
 * every check hands what it found as a TAVO_FINDING (tavo.h), and which
 * prints it, keeps it, or both (findings.cpp).
 */
#ifndef TAVO_CHECK_INTERNAL_H
#define TAVO_CHECK_INTERNAL_H

#include "tavo.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The report of one validation run.  fp prints each finding as it comes,
 * under the path line; keep appends it to items, grown as needed.  A run
 * with neither only checks (and repairs the header images silently). */
typedef struct tavo_report {
  const TAVO_HDR *hdr; /* its path heads the printed report  */
  FILE *fp;            /* NULL: nothing printed              */
  TAVO_BOOL keep;      /* keep the findings in items         */
  TAVO_FINDING *items; /* count findings, room for cap        */
  int count;
  int cap;
  TAVO_BOOL no_memory; /* a finding could not be kept         */
} TAVO_REPORT;

/* A report that prints on fp (NULL: none) and keeps nothing. */
TAVO_REPORT tavo_report_on(const TAVO_HDR *hdr, FILE *fp);
/* True when the run's findings go anywhere: on fp or into items. */
TAVO_BOOL tavo_reporting(const TAVO_REPORT *rep);
/* Releases the kept findings. */
void tavo_report_free(TAVO_REPORT *rep);

/* Starts finding f: its code (101 is a repair, any other a fault), the
 * record it is about and the other record it names (-1 for none), and
 * its item line, formatted as printf would. */
void tavo_finding_start(TAVO_FINDING *f, int code, int rec, int other, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 5, 6)))
#endif
    ;
/* Adds a value line to f: a number as tavo_dtoa() writes it, or a count. */
void tavo_finding_value(TAVO_FINDING *f, const char *label, double value);
void tavo_finding_count(TAVO_FINDING *f, const char *label, long long value);

/* Hands finding f to the report: prints it (after the path line when rc,
 * the run's code so far, is still 0) and keeps a copy. */
void tavo_report_add(TAVO_REPORT *rep, int rc, const TAVO_FINDING *f);

/* repair.cpp: the checks of tavo_validate_ov() and tavo_validate_sf(),
 * reporting to rep. */
int tavo_check_ov(TAVO_HDR *hdr, TAVO_REPORT *rep, int rc);
int tavo_check_sf(TAVO_HDR *hdr, TAVO_REPORT *rep, int n, int rc);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_CHECK_INTERNAL_H */
