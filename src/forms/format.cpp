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
// that a file reads back the same wherever it was written.  Their header
// numbers must come back as the very doubles written (a bound that moves in
// its last bit can change a verdict of validation), so tavo_dtoa_exact adds
// the digits that the short form dropped when they matter.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/base.h"
#include "forms/forms_internal.h"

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

// Formats the finite dnum with ndigits significant digits into buf, with the
// locale's decimal point: fixed notation for magnitudes from 1e-9 up to the
// last whole-number digit, scientific beyond, no trailing zeros.  At 17
// digits the text still holds at most MAX_TEXT characters.
void format_digits(char *buf, double dnum, int expo, int ndigits, const char *point) {
  char work[WORK_SIZE];
  int decimals = ndigits - 1 - expo;
  if (expo < 0) {
    // Magnitude below 1: fixed notation with the decimals that show the
    // significant digits, unless that gets long or the value is tiny.
    bool scientific = decimals + 3 > WORK_SIZE - 1;
    if (!scientific) {
      tavo_format_double(work, sizeof work, 'f', decimals + 3, decimals, dnum, point);
      trim_zeros(work, point);
      scientific = strlen(work) > static_cast<size_t>(MAX_TEXT) || expo < -9;
    }
    if (scientific) tavo_format_double(work, sizeof work, 'g', ndigits + 8, ndigits, dnum, point);
  } else if (decimals < 0) {
    // The integer part needs more digits than ndigits: scientific notation
    // (1e16 and above at 16 digits).
    tavo_format_double(work, sizeof work, 'g', ndigits + 8, ndigits, dnum, point);
  } else {
    // Fixed notation, always with a decimal point.
    tavo_format_double(work, sizeof work, 'f', ndigits + 2, decimals, dnum, point);
    if (strstr(work, point) == nullptr) {
      size_t len = strlen(work);
      tavo_snprintf(work + len, sizeof work - len, "%s0", point);
    }
    trim_zeros(work, point);
  }

  // The work area holds at most MAX_TEXT characters and blanks.
  tavo_strip_buf(work);
  memcpy(buf, work, strlen(work) + 1);
}

// The decimal exponent of the finite dnum as its 16-digit mantissa rounds.
// "%23.15e" of a finite value is exactly 23 characters; the exponent sign
// stands at index 20 for a two-digit exponent and at 19 for a three-digit
// one.  *isign receives that index, work the text.
int decimal_exponent(double dnum, char *work, int *isign) {
  tavo_format_double(work, WORK_SIZE, 'e', 23, 15, dnum, nullptr);
  int i = 20;
  while (i > 0 && work[i] != '+' && work[i] != '-') --i;
  *isign = i;
  return atoi(work + i);
}

// Puts '.' in the place of the locale's decimal point (one or more bytes).
// The text holds the point at most once (a digit grouping is never printed).
void point_to_dot(char *buf) {
  const char *point = tavo_decimal_point();
  if (strcmp(point, ".") == 0) return;
  char *at = strstr(buf, point);
  if (at != nullptr) {
    *at = '.';
    memmove(at + 1, at + strlen(point), strlen(at + strlen(point)) + 1);
  }
}

}  // namespace

char *tavo_dtoa(char *buf, double dnum) {
  if (buf == nullptr) return nullptr;

  // The scan for the exponent sign below needs a finite value.  NaN and the
  // infinities (a damaged binary header can hold them) print as printf's %g
  // prints them: "nan", "-nan", "inf", "-inf".
  if (!isfinite(dnum)) {
    tavo_format_double(buf, MAX_TEXT + 1, 'g', 0, 6, dnum, nullptr);
    return buf;
  }

  // 1. The decimal exponent.
  char work[WORK_SIZE];
  int isign = 0;
  const int expo = decimal_exponent(dnum, work, &isign);

  // 2. Significant digits.  The 14th and 15th mantissa digits stand 4 and 3
  // places left of the exponent sign.  From an exponent of 12 on the integer
  // part itself reaches those digits, which then are never noise.
  int ndigits = 16;
  if (expo <= 11 && isign >= 4) {
    char d14 = work[isign - 4];
    char d15 = work[isign - 3];
    if ((d14 == '0' && d15 == '0') || (d14 == '9' && d15 == '9')) ndigits = 15;
  }

  // 3 to 5. The text, with the locale's decimal point.
  format_digits(buf, dnum, expo, ndigits, tavo_decimal_point());
  return buf;
}

char *tavo_dtoa_asc(char *buf, double dnum) {
  if (tavo_dtoa(buf, dnum) == nullptr) return nullptr;
  point_to_dot(buf);
  return buf;
}

TAVO_BOOL tavo_dtoa_exact(char *buf, double dnum) {
  if (buf == nullptr || !isfinite(dnum)) return TAVO_FALSE;
  tavo_dtoa_asc(buf, dnum);
  // The short form drops digits that are nearly always noise, but not
  // always: 3012.4999999999995 prints as "3012.5", another double.  Then
  // 16 digits, and else 17, which bring every double back.  The text is
  // read back as the text reader reads it.
  double back = 0.0;
  if (tavo_parse_decimal(buf, &back) && memcmp(&back, &dnum, sizeof back) == 0) return TAVO_TRUE;
  char work[WORK_SIZE];
  for (int ndigits = 16; ndigits <= 17; ndigits++) {
    // The exponent as the mantissa of these digits rounds: 9.9999999999999995
    // is 1e+01 at 16 digits but keeps exponent 0 at 17.
    tavo_format_double(work, sizeof work, 'e', 0, ndigits - 1, dnum, nullptr);
    const int expo = atoi(strchr(work, 'e') + 1);
    format_digits(buf, dnum, expo, ndigits, tavo_decimal_point());
    point_to_dot(buf);
    if (tavo_parse_decimal(buf, &back) && memcmp(&back, &dnum, sizeof back) == 0) break;
  }
  return TAVO_TRUE;
}
