/*
 * base/base.h -- what every folder of the library may use: the tolerant
 * comparisons of doubles, memory and the handle's mutex, byte reversal,
 * rounding and comparison of texts, texts formatted.
 *
 * Every function of the library's internal headers is internal: the build
 * hides all symbols but the functions of tavo.h.  Each folder's header
 * declares what the other folders use; a folder's _internal.h header what
 * only its own files share; tavo_test_internal.h what only the tests call.
 * Each block names the source file that defines it.
 */
#ifndef TAVO_BASE_H
#define TAVO_BASE_H

#include "tavo.h"

#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Tolerant comparisons of doubles, epsilon 2^-50.  Every intermediate is a
 * double (the build uses -ffp-contract=off, so no fused multiply-add changes
 * the rounding).  A value within the tolerance of a bound is never strictly
 * beyond it; a NaN operand makes TAVO_GT and TAVO_LT true.
 * ------------------------------------------------------------------------ */

#define TAVO_EPSILON 8.881784197001252e-16 /* 2^-50 */

static inline TAVO_BOOL TAVO_EQ(double a, double b) {
  if (a == b) return 1;
  double diff = fabs(a - b);
  double mean = (fabs(a) + fabs(b)) / 2.0;
  double bound = (mean + 1.0) * TAVO_EPSILON;
  return diff <= bound;
}
static inline TAVO_BOOL TAVO_LE(double a, double b) { return a < b || TAVO_EQ(a, b); }
static inline TAVO_BOOL TAVO_GE(double a, double b) { return a > b || TAVO_EQ(a, b); }
static inline TAVO_BOOL TAVO_GT(double a, double b) { return !TAVO_LE(a, b); }
static inline TAVO_BOOL TAVO_LT(double a, double b) { return !TAVO_GE(a, b); }
static inline TAVO_BOOL TAVO_ZERO(double x) { return x == 0.0 || fabs(x) <= TAVO_EPSILON; }

/* Size of one grid-shift record (a node's four floats), in bytes. */
#define TAVO_GS_BYTES 16

/* ------------------------------------------------------------------------
 * utils.cpp -- memory and the handle's mutex
 * ------------------------------------------------------------------------ */

/* malloc and free for everything a handle owns; NULL on exhaustion, and
 * freeing NULL does nothing. */
void *tavo_memalloc(size_t n);
void tavo_memdealloc(void *p);

/* A mutex, not recursive: made (NULL on failure), entered, left and
 * destroyed; the last three do nothing with NULL. */
void *tavo_mutex_create(void);
void tavo_mutex_enter(void *mp);
void tavo_mutex_leave(void *mp);
void tavo_mutex_delete(void *mp);

/* ------------------------------------------------------------------------
 * support.cpp -- comparison, byte reversal, rounding
 * ------------------------------------------------------------------------ */

/* strcmp without regard to letter case (upper-cased in the current locale). */
int tavo_strcmp_i(const char *s1, const char *s2);
/* Reverse the bytes of each of ntimes values in place. */
void tavo_swap_int(int *in, int ntimes);
void tavo_swap_flt(float *in, int ntimes);
void tavo_swap_dbl(double *in, int ntimes);
/* Nearest int, halves away from zero; 0 for NaN, saturating at the int
 * limits outside the int range. */
int tavo_dtoi(double dbl);

/* ------------------------------------------------------------------------
 * utils.cpp -- texts formatted without floating-point conversions
 * ------------------------------------------------------------------------ */

/* snprintf and vsnprintf for formats with no floating-point conversion
 * (doubles are written by tavo_format_double and tavo_dtoa).  In the
 * WebAssembly build they are the C library's integer-only formatting, which
 * leaves its floating-point one, and the software long doubles it works
 * in, out of the module. */
int tavo_snprintf(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int tavo_vsnprintf(char *buf, size_t size, const char *format, va_list ap)
    __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_H */
