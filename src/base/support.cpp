// support.cpp -- case-insensitive comparison, byte reversal, rounding.

#include <ctype.h>
#include <limits.h>
#include <string.h>

#include "base/base.h"

// Compares byte by byte after toupper; stops at the first difference or at
// the end of either string.  Callers only test the result against 0.
int tavo_strcmp_i(const char *s1, const char *s2) {
  const unsigned char *a = reinterpret_cast<const unsigned char *>(s1);
  const unsigned char *b = reinterpret_cast<const unsigned char *>(s2);
  for (;; a++, b++) {
    int ca = toupper(*a);
    int cb = toupper(*b);
    int rc = ca - cb;
    if (rc != 0 || ca == 0 || cb == 0) return rc;
  }
}

void tavo_swap_int(int *in, int ntimes) {
  for (int i = 0; i < ntimes; i++) {
    uint32_t v;
    memcpy(&v, &in[i], 4);
    v = ((v & 0x000000FFu) << 24) | ((v & 0x0000FF00u) << 8) | ((v & 0x00FF0000u) >> 8) |
        ((v & 0xFF000000u) >> 24);
    memcpy(&in[i], &v, 4);
  }
}

// A float is reversed as its bit pattern; no numeric conversion happens.
void tavo_swap_flt(float *in, int ntimes) {
  for (int i = 0; i < ntimes; i++) {
    int v;
    memcpy(&v, &in[i], 4);
    tavo_swap_int(&v, 1);
    memcpy(&in[i], &v, 4);
  }
}

// A double is reversed as two 32-bit words: each word's bytes are reversed,
// then the words change places, which is the full 8-byte reversal.
void tavo_swap_dbl(double *in, int ntimes) {
  for (int i = 0; i < ntimes; i++) {
    int w[2];
    memcpy(w, &in[i], 8);
    tavo_swap_int(w, 2);
    int t = w[0];
    w[0] = w[1];
    w[1] = t;
    memcpy(&in[i], w, 8);
  }
}

// Halves round away from zero: x + 0.5 (or x - 0.5), rounded to a double,
// then truncated.  Converting a NaN or an out-of-range double to int is
// undefined, and counts derived from damaged headers can be anything, so NaN
// gives 0 and values beyond the int range saturate at its limits.
int tavo_dtoi(double dbl) {
  if (dbl == 0.0) return 0;
  if (dbl != dbl) return 0;
  double r = (dbl < 0.0) ? dbl - 0.5 : dbl + 0.5;
  if (r >= 2147483648.0) return INT_MAX;
  if (r <= -2147483649.0) return INT_MIN;
  return static_cast<int>(r);
}
