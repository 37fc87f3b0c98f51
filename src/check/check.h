/*
 * check/check.h -- what the writers use of the checks: the repair of the
 * kept header images before they are written.
 */
#ifndef TAVO_CHECK_H
#define TAVO_CHECK_H

#include "tavo.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * repair.cpp -- header record checks and repair
 * ------------------------------------------------------------------------ */

/* Checks and repairs in place every keyword and text of the kept overview
 * image (of sub-file image n), reporting each repair on fp when it is not
 * NULL; returns the running code rc, or 101 for a reported repair while rc
 * is 0.  Does nothing without kept images. */
int tavo_validate_ov(TAVO_HDR *hdr, FILE *fp, int rc);
int tavo_validate_sf(TAVO_HDR *hdr, FILE *fp, int n, int rc);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_CHECK_H */
