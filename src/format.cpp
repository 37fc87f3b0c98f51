// format.cpp -- doubles printed for people and for text grid files.
//
// tavo_dtoa prints a double in fixed notation wherever the text stays short,
// with at most 16 significant digits and no trailing zeros.  A 16-digit form
// whose 14th and 15th digits are "00" or "99" is printed with 15 digits
// instead: those two digits are nearly always the noise of a binary
// fraction, so 0.1 prints as "0.1" and not as 0.1000000000000000055.
// The decimal point is the current locale's, for what people read; the
// library never sets the locale itself.  Text grid files are written with
// tavo_dtoa_asc, the same text with '.' as the point in every locale, so
// that a file reads back the same wherever it was written.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavo_internal.h"

namespace {

constexpr int WORK_SIZE = 64;  // the work area of every formatting pass
constexpr int MAX_TEXT = 24;   // the longest text tavo_dtoa returns

// Removes the trailing '0' characters of text; when the text then ends with
// the decimal point, one '0' goes back, so a number always shows a digit
// after its point ("5." becomes "5.0").
void trim_zeros(char *text, const char *point) {
  size_t len = strlen(text);
  while (len > 0 && text[len - 1] == '0') text[--len] = '\0';
  size_t plen = strlen(point);
  if (plen > 0 && len >= plen && memcmp(text + len - plen, point, plen) == 0) {
    text[len] = '0';
    text[len + 1] = '\0';
  }
}

}  // namespace

char *tavo_dtoa(char *buf, double dnum) {
  if (buf == nullptr) return nullptr;

  // The scan for the exponent sign below needs a finite value.  NaN and the
  // infinities (a damaged binary header can hold them) print as printf's %g
  // prints them: "nan", "-nan", "inf", "-inf".
  if (!isfinite(dnum)) {
    snprintf(buf, MAX_TEXT + 1, "%g", dnum);
    return buf;
  }

  // The locale's decimal point, a string: a locale may name a multi-byte one.
  const char *point = tavo_decimal_point();

  char work[WORK_SIZE];

  // 1. The decimal exponent.  "%23.15e" of a finite value is exactly 23
  // characters; the exponent sign stands at index 20 for a two-digit exponent
  // and at 19 for a three-digit one.
  snprintf(work, sizeof work, "%*.*e", 23, 15, dnum);
  int isign = 20;
  while (isign > 0 && work[isign] != '+' && work[isign] != '-') --isign;
  int expo = atoi(work + isign);

  // 2. Significant digits.  The 14th and 15th mantissa digits stand 4 and 3
  // places left of the exponent sign.  From an exponent of 12 on the integer
  // part itself reaches those digits, which then are never noise.
  int ndigits = 16;
  if (expo <= 11 && isign >= 4) {
    char d14 = work[isign - 4];
    char d15 = work[isign - 3];
    if ((d14 == '0' && d15 == '0') || (d14 == '9' && d15 == '9')) ndigits = 15;
  }

  int decimals = ndigits - 1 - expo;
  if (expo < 0) {
    // 3. Magnitude below 1: fixed notation with the decimals that show the
    // significant digits, unless that gets long or the value is tiny.
    bool scientific = decimals + 3 > WORK_SIZE - 1;
    if (!scientific) {
      snprintf(work, sizeof work, "%*.*f", decimals + 3, decimals, dnum);
      trim_zeros(work, point);
      scientific = strlen(work) > static_cast<size_t>(MAX_TEXT) || expo < -9;
    }
    if (scientific) snprintf(work, sizeof work, "%*.*g", ndigits + 8, ndigits, dnum);
  } else if (decimals < 0) {
    // 4. 1e16 and above: scientific notation.
    snprintf(work, sizeof work, "%*.*g", ndigits + 8, ndigits, dnum);
  } else {
    // 4. 1 up to below 1e16: fixed notation, always with a decimal point.
    snprintf(work, sizeof work, "%*.*f", ndigits + 2, decimals, dnum);
    if (strstr(work, point) == nullptr) {
      size_t len = strlen(work);
      snprintf(work + len, sizeof work - len, "%s0", point);
    }
    trim_zeros(work, point);
  }

  // 5. The work area holds at most MAX_TEXT characters and blanks.
  tavo_strip_buf(work);
  memcpy(buf, work, strlen(work) + 1);
  return buf;
}

char *tavo_dtoa_asc(char *buf, double dnum) {
  if (tavo_dtoa(buf, dnum) == nullptr) return nullptr;
  const char *point = tavo_decimal_point();
  if (strcmp(point, ".") == 0) return buf;
  // The text holds the point at most once (a digit grouping is never
  // printed); it may be more than one byte.
  char *at = strstr(buf, point);
  if (at != nullptr) {
    *at = '.';
    memmove(at + 1, at + strlen(point), strlen(at + strlen(point)) + 1);
  }
  return buf;
}
