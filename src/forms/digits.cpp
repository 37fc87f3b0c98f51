// digits.cpp -- a double written as printf's %f, %e and %g write it.
//
// Every double is a finite sum of powers of two, so its decimal expansion
// is exact and finite, and a cut at any decimal place is decided exactly:
// the text here is the C library's, digit for digit, natively and in the
// WebAssembly build, which then links only the C library's integer printf
// (its floating-point formatting works in software long doubles and is the
// module's largest part).  A value that lies exactly halfway between two
// cuts rounds to the even one, as the C library does in the default
// rounding mode.
//
// The value m * 2^e scaled by 10^p is m * 5^p * 2^(e + p): one big integer
// over another that is a power of two (a shift) or, for the few cuts left of
// the units of a large value, a power of five times one of two.  The
// integer quotient is the digits, the remainder against half the divisor
// the rounding.

#include <string.h>

#include "forms/big.h"
#include "forms/forms_internal.h"

namespace {

using tavo_big::Big;

// The longest digit string made: 309 integer digits and the largest
// precision, with room to spare.
constexpr int MAX_DIGITS = 320 + TAVO_FORMAT_MAX_PREC;

void set_u64(Big &b, uint64_t v) {
  b.limb[0] = static_cast<uint32_t>(v);
  b.limb[1] = static_cast<uint32_t>(v >> 32);
  b.n = b.limb[1] != 0 ? 2 : (b.limb[0] != 0 ? 1 : 0);
}

// q = num / den, num = the remainder; den non-zero.  A bit at a time, as
// the quotients here have at most a few hundred bits.
void divide(Big &num, Big den, Big &q) {
  q.n = 0;
  const int shift = tavo_big::bit_length(num) - tavo_big::bit_length(den);
  if (shift < 0) return;
  const int qn = shift / 32 + 1;
  for (int i = 0; i < qn; ++i) q.limb[i] = 0;
  q.n = qn;
  tavo_big::shift_left(den, shift);
  for (int bit = shift; bit >= 0; --bit) {
    if (tavo_big::compare(num, den) >= 0) {
      tavo_big::subtract(num, den);
      q.limb[bit / 32] |= 1u << (bit % 32);
    }
    tavo_big::shift_right1(den);
  }
  while (q.n > 0 && q.limb[q.n - 1] == 0) --q.n;
}

// The magnitude of the finite value of bits as m * 2^e.
void split(uint64_t bits, uint64_t *m, int *e) {
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  *m = bits & ((uint64_t{1} << 52) - 1);
  if (field != 0) *m |= uint64_t{1} << 52;
  *e = (field != 0 ? field : 1) - 1075;
}

// The decimal digits of m * 2^e * 10^p rounded to an integer, half to even,
// into out: no leading zeros, "0" for zero.  Returns their count.
int scaled_digits(uint64_t m, int e, int p, char *out) {
  Big num;
  Big den;
  Big q;
  set_u64(num, m);
  tavo_big::set_small(den, 1);
  if (p >= 0) tavo_big::mul_pow5(num, p);
  else tavo_big::mul_pow5(den, -p);
  const int k2 = e + p;
  if (k2 >= 0) tavo_big::shift_left(num, k2);

  // The remainder against half the divisor: below, equal or above.
  int half = -1;
  if (p >= 0 && k2 >= 0) {
    q = num;  // an integer: nothing to round
  } else if (p >= 0) {
    const int s = -k2;
    half = !tavo_big::bit_at(num, s - 1) ? -1 : (tavo_big::any_below(num, s - 1) ? 1 : 0);
    q = num;
    tavo_big::shift_right(q, s);
  } else {
    if (k2 < 0) tavo_big::shift_left(den, -k2);
    divide(num, den, q);
    tavo_big::shift_left(num, 1);
    half = tavo_big::compare(num, den);
  }
  if (half > 0 || (half == 0 && q.n > 0 && (q.limb[0] & 1u) != 0)) tavo_big::mul_add(q, 1, 1);

  // Nine digits at a time, from the units up.
  char rev[MAX_DIGITS + 16];
  int n = 0;
  do {
    uint32_t chunk = tavo_big::div_small(q, 1000000000u);
    for (int i = 0; i < 9; ++i) {
      rev[n++] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  } while (q.n > 0);
  while (n > 1 && rev[n - 1] == '0') --n;
  for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
  return n;
}

// The first nd significant digits of the non-zero m * 2^e, rounded, into
// out (nd of them); returns the decimal exponent of the first.
int significant_digits(uint64_t m, int e, int nd, char *out) {
  // A lower bound of the exponent: floor(log10(2^b)) for the value's
  // leading bit b, less one for the approximation of log10(2); the first
  // cut then keeps nd digits or more.
  const int b = e + 63 - __builtin_clzll(m);
  int x = ((b * 78913) >> 18) - 1;
  int len = scaled_digits(m, e, nd - 1 - x, out);
  if (len != nd) {
    x += len - nd;
    len = scaled_digits(m, e, nd - 1 - x, out);
  }
  // Rounded up to 10^nd: the digits are 1 and zeros, one place higher.
  if (len > nd) ++x;
  return x;
}

// Output that stops at the buffer's end, counting what a larger one holds.
struct Out {
  char *buf;
  size_t size;
  size_t len;
};

void put(Out &o, char c) {
  if (o.len + 1 < o.size) o.buf[o.len] = c;
  ++o.len;
}

void put_text(Out &o, const char *s, size_t n) {
  for (size_t i = 0; i < n; ++i) put(o, s[i]);
}

}  // namespace

int tavo_format_double(char *buf, size_t size, char conv, int width, int prec, double v,
                       const char *point) {
  if (point == nullptr) point = tavo_decimal_point();
  if (prec < 0) prec = 6;
  if (prec > TAVO_FORMAT_MAX_PREC) prec = TAVO_FORMAT_MAX_PREC;
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  const bool negative = (bits >> 63) != 0;

  // The text without its padding: sign, digits and point, exponent.
  char text[MAX_DIGITS + 64];
  size_t n = 0;
  if (negative) text[n++] = '-';
  if (((bits >> 52) & 0x7FF) == 0x7FF) {
    const char *word = (bits & ((uint64_t{1} << 52) - 1)) != 0 ? "nan" : "inf";
    memcpy(text + n, word, 3);
    n += 3;
  } else {
    uint64_t m;
    int e;
    split(bits, &m, &e);
    char dig[MAX_DIGITS + 16];
    int nd;     // digits in dig
    int x = 0;  // decimal exponent of dig[0] in %e and %g
    int frac;   // digits after the point
    bool expo;  // in exponent notation
    if (conv == 'f') {
      nd = scaled_digits(m, e, prec, dig);
      frac = prec;
      expo = false;
    } else {
      const int sig = conv == 'g' && prec == 0 ? 1 : (conv == 'g' ? prec : prec + 1);
      if (m == 0) memset(dig, '0', static_cast<size_t>(sig));
      else x = significant_digits(m, e, sig, dig);
      nd = sig;
      expo = conv == 'e' || !(sig > x && x >= -4);
      frac = expo ? sig - 1 : sig - 1 - x;
    }
    // In fixed notation dig is the integer round(|v| * 10^frac), written
    // with at least one digit before the point.  %g drops the trailing
    // zeros of the fraction, and the point when none is left.
    const size_t plen = strlen(point);
    if (expo) {
      text[n++] = dig[0];
      int keep = frac;
      if (conv == 'g') {
        while (keep > 0 && dig[keep] == '0') --keep;
      }
      if (keep > 0) {
        memcpy(text + n, point, plen);
        n += plen;
        memcpy(text + n, dig + 1, static_cast<size_t>(keep));
        n += static_cast<size_t>(keep);
      }
      text[n++] = 'e';
      text[n++] = x < 0 ? '-' : '+';
      const int ax = x < 0 ? -x : x;
      if (ax >= 100) text[n++] = static_cast<char>('0' + ax / 100);
      text[n++] = static_cast<char>('0' + ax / 10 % 10);
      text[n++] = static_cast<char>('0' + ax % 10);
    } else {
      char full[MAX_DIGITS + 16];
      int fl = nd;
      if (fl <= frac) {
        // Leading zeros up to one digit before the point.
        const int zeros = frac + 1 - fl;
        memset(full, '0', static_cast<size_t>(zeros));
        memcpy(full + zeros, dig, static_cast<size_t>(fl));
        fl += zeros;
      } else {
        memcpy(full, dig, static_cast<size_t>(fl));
      }
      const int whole = fl - frac;
      memcpy(text + n, full, static_cast<size_t>(whole));
      n += static_cast<size_t>(whole);
      int keep = frac;
      if (conv == 'g') {
        while (keep > 0 && full[whole + keep - 1] == '0') --keep;
      }
      if (keep > 0) {
        memcpy(text + n, point, plen);
        n += plen;
        memcpy(text + n, full + whole, static_cast<size_t>(keep));
        n += static_cast<size_t>(keep);
      }
    }
  }

  Out o{buf, size, 0};
  for (int pad = width - static_cast<int>(n); pad > 0; --pad) put(o, ' ');
  put_text(o, text, n);
  if (size > 0) buf[o.len < size ? o.len : size - 1] = '\0';
  return static_cast<int>(o.len);
}
