// decimal.cpp -- the nearest double to the text of a decimal number.
//
// The numbers of text grid files are read here rather than by strtod: the
// result is the same double (the nearest one, ties to the even neighbour,
// as every correctly rounded strtod gives), but no locale is consulted and,
// in the WebAssembly build, no C library conversion is linked in (musl's
// works in 128-bit long doubles, whose software arithmetic is a fifth of
// the module's code).
//
// Nearly every number takes the first path: at most 2^53 as an integer of
// its digits and a power of ten up to 10^22, both exact doubles, so one
// multiplication or division rounds once, to the nearest.  The others are
// worked out exactly: the value num / den with big integers, scaled by a
// power of two so that the quotient has 54 bits (53 and a rounding bit),
// the remainder telling whether anything lies below; subnormal results
// keep fewer bits, the rounding bit always standing for 2^-1075.

#include <stdint.h>
#include <string.h>

#include <limits>

#include "forms/big.h"
#include "forms/forms_internal.h"

namespace {

using tavo_big::Big;
using tavo_big::bit_length;
using tavo_big::compare;
using tavo_big::mul_add;
using tavo_big::mul_pow10;
using tavo_big::set_small;
using tavo_big::shift_left;
using tavo_big::shift_right1;
using tavo_big::subtract;

// Significant digits kept.  A value halfway between two doubles has at most
// 767 of them, so the digits past these only ever matter as "something
// non-zero lies below", which one more digit 1 stands for.
constexpr int MAX_DIGITS = 800;
// A value with its leading digit at 10^309 or more is beyond the doubles;
// one below 10^-325 is nearer zero than half the smallest subnormal.
constexpr long MAX_EXP10 = 308;
constexpr long MIN_EXP10 = -325;
// The exponent's digits saturate here, far past both limits.
constexpr long EXP_CAP = 1000000;
// Rounding bit of the smallest subnormal: 2^-1075.
constexpr int MAX_SCALE = 1075;

double from_bits(uint64_t bits) {
  double v;
  memcpy(&v, &bits, sizeof v);
  return v;
}

// The nearest double to digits[0..nd) * 10^e, digits non-empty with a
// non-zero first and last digit, the leading digit at 10^MIN_EXP10 to
// 10^MAX_EXP10; the magnitude only.
double nearest_exact(const unsigned char *digits, int nd, long e) {
  // 1.5 kB of stack for the two.
  Big num, den;
  set_small(num, 0);
  for (int i = 0; i < nd; ++i) mul_add(num, 10, digits[i]);
  set_small(den, 1);
  if (e >= 0) mul_pow10(num, e);
  else mul_pow10(den, -e);

  // num / den lies in (2^(b-1), 2^(b+1)); scaled by 2^k its whole part has
  // 54 or 55 bits, or fewer where the cap keeps the rounding bit at 2^-1075.
  const int b = bit_length(num) - bit_length(den);
  int k = 54 - b;
  if (k > MAX_SCALE) k = MAX_SCALE;
  if (k >= 0) shift_left(num, k);
  else shift_left(den, -k);

  // Long division, a bit at a time: den * 2^54 down to den, compared and
  // subtracted.
  shift_left(den, 54);
  uint64_t q = 0;
  for (int bit = 54; bit >= 0; --bit) {
    if (compare(num, den) >= 0) {
      subtract(num, den);
      q |= uint64_t{1} << bit;
    }
    shift_right1(den);
  }
  bool sticky = num.n != 0;
  if (q >> 54 != 0) {
    sticky = sticky || (q & 1) != 0;
    q >>= 1;
    --k;
  }

  // q * 2^-k: 53 bits of mantissa and the rounding bit, ties to even.  The
  // exponent field is that of 2^(53 - k) less one, the mantissa's leading
  // bit adding the one back (and a carry of the rounding another); with
  // k at its cap the field is 0, a subnormal, or 1 if the leading bit is
  // there.
  uint64_t m = q >> 1;
  if ((q & 1) != 0 && (sticky || (m & 1) != 0)) ++m;
  const uint64_t bits = (static_cast<uint64_t>(53 - k + 1022) << 52) + m;
  if (bits >= 0x7FF0000000000000ull) return std::numeric_limits<double>::infinity();
  return from_bits(bits);
}

}  // namespace

double tavo_decimal_nearest(const char *s) {
  // The powers of ten that are doubles exactly.
  constexpr double EXACT_POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char *p = s;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;

  // The value is digits * 10^e: leading zeros dropped, each digit after the
  // separator lowering e, each integer digit past MAX_DIGITS raising it.
  unsigned char digits[MAX_DIGITS + 1];
  int nd = 0;
  long e = 0;
  bool below = false;  // a non-zero digit past MAX_DIGITS
  bool fraction = false;
  for (;; ++p) {
    if ((*p == '.' || *p == ',') && !fraction) {
      fraction = true;
      continue;
    }
    if (*p < '0' || *p > '9') break;
    const unsigned char digit = static_cast<unsigned char>(*p - '0');
    if (nd < MAX_DIGITS && (nd > 0 || digit != 0)) {
      digits[nd++] = digit;
      if (fraction) --e;
    } else if (nd == 0) {
      if (fraction) --e;  // a leading zero after the separator
    } else {
      below = below || digit != 0;
      if (!fraction) ++e;
    }
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    const bool exp_negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    long x = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      x = x * 10 + (*p - '0');
      if (x > EXP_CAP) x = EXP_CAP;
    }
    e += exp_negative ? -x : x;
  }
  if (below) {
    digits[nd++] = 1;
    --e;
  }
  while (nd > 0 && digits[nd - 1] == 0) {
    --nd;
    ++e;
  }

  double v = 0.0;
  const long exp10 = e + nd - 1;  // of the leading digit
  if (nd == 0 || exp10 < MIN_EXP10) {
    v = 0.0;
  } else if (exp10 > MAX_EXP10) {
    v = std::numeric_limits<double>::infinity();
  } else {
    uint64_t integer = 0;
    for (int i = 0; i < nd && i < 19; ++i) integer = integer * 10 + digits[i];
    if (nd <= 19 && integer <= (uint64_t{1} << 53) && e >= -22 && e <= 22) {
      const double whole = static_cast<double>(integer);
      v = e >= 0 ? whole * EXACT_POW10[e] : whole / EXACT_POW10[-e];
    } else {
      v = nearest_exact(digits, nd, e);
    }
  }
  return negative ? -v : v;
}
