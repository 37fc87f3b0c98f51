// forms/big.h -- the unsigned big integers of exact decimal conversion:
// decimal.cpp reads decimal text into the nearest double with them, and
// digits.cpp writes the exact decimal digits of a double.
#ifndef TAVO_FORMS_BIG_H
#define TAVO_FORMS_BIG_H

#include <stdint.h>

namespace tavo_big {

// Big integers in 32-bit limbs, least significant first, 4096 bits at most.
// The largest that decimal.cpp makes is the denominator 10^1125 (801 digits,
// the last of them at 10^-1125) shifted left by 54 bits, 3795 bits, or the
// numerator scaled to it; digits.cpp's are below 1400 bits.
constexpr int LIMBS = 128;

struct Big {
  uint32_t limb[LIMBS];
  int n;  // limbs in use; the top one is non-zero (n == 0 is zero)
};

inline void set_small(Big &b, uint32_t v) {
  b.limb[0] = v;
  b.n = v != 0 ? 1 : 0;
}

// b = b * m + add.
inline void mul_add(Big &b, uint32_t m, uint32_t add) {
  uint64_t carry = add;
  for (int i = 0; i < b.n; ++i) {
    const uint64_t t = static_cast<uint64_t>(b.limb[i]) * m + carry;
    b.limb[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0) b.limb[b.n++] = static_cast<uint32_t>(carry);
}

inline void mul_pow10(Big &b, long e) {
  constexpr uint32_t POW10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  for (; e >= 9; e -= 9) mul_add(b, 1000000000u, 0);
  if (e > 0) mul_add(b, POW10[e], 0);
}

inline int bit_length(const Big &b) {
  if (b.n == 0) return 0;
  return 32 * b.n - __builtin_clz(b.limb[b.n - 1]);
}

inline void shift_left(Big &b, int k) {
  if (b.n == 0 || k == 0) return;
  const int words = k / 32;
  const int bits = k % 32;
  int n = b.n + words + 1;
  b.limb[n - 1] = 0;
  for (int i = b.n - 1; i >= 0; --i) {
    const uint64_t v = static_cast<uint64_t>(b.limb[i]) << bits;
    b.limb[i + words + 1] |= static_cast<uint32_t>(v >> 32);
    b.limb[i + words] = static_cast<uint32_t>(v);
  }
  for (int i = 0; i < words; ++i) b.limb[i] = 0;
  while (n > 0 && b.limb[n - 1] == 0) --n;
  b.n = n;
}

inline void shift_right1(Big &b) {
  for (int i = 0; i < b.n; ++i) {
    const uint32_t above = i + 1 < b.n ? b.limb[i + 1] : 0;
    b.limb[i] = (b.limb[i] >> 1) | (above << 31);
  }
  if (b.n > 0 && b.limb[b.n - 1] == 0) --b.n;
}

inline int compare(const Big &a, const Big &b) {
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  for (int i = a.n - 1; i >= 0; --i) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

// a -= b, for a >= b.
inline void subtract(Big &a, const Big &b) {
  uint32_t borrow = 0;
  for (int i = 0; i < a.n; ++i) {
    const uint64_t sub = static_cast<uint64_t>(i < b.n ? b.limb[i] : 0) + borrow;
    borrow = a.limb[i] < sub ? 1 : 0;
    a.limb[i] = static_cast<uint32_t>(a.limb[i] - sub);
  }
  while (a.n > 0 && a.limb[a.n - 1] == 0) --a.n;
}

// b = b * 5^e.
inline void mul_pow5(Big &b, int e) {
  constexpr uint32_t POW5_13 = 1220703125u;  // the largest power of 5 in 32 bits
  constexpr uint32_t POW5[13] = {1,     5,      25,      125,     625,      3125,     15625,
                                 78125, 390625, 1953125, 9765625, 48828125, 244140625};
  for (; e >= 13; e -= 13) mul_add(b, POW5_13, 0);
  if (e > 0) mul_add(b, POW5[e], 0);
}

// b = b / d, returning the remainder; d non-zero.
inline uint32_t div_small(Big &b, uint32_t d) {
  uint64_t rem = 0;
  for (int i = b.n - 1; i >= 0; --i) {
    const uint64_t cur = (rem << 32) | b.limb[i];
    b.limb[i] = static_cast<uint32_t>(cur / d);
    rem = cur % d;
  }
  while (b.n > 0 && b.limb[b.n - 1] == 0) --b.n;
  return static_cast<uint32_t>(rem);
}

// Bit k of b.
inline bool bit_at(const Big &b, int k) {
  return k / 32 < b.n && ((b.limb[k / 32] >> (k % 32)) & 1u) != 0;
}

// True when a bit of b below bit k is set.
inline bool any_below(const Big &b, int k) {
  for (int i = 0; i < b.n && 32 * i < k; ++i) {
    const int bits = k - 32 * i;
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
    if ((b.limb[i] & mask) != 0) return true;
  }
  return false;
}

// b = b >> k.
inline void shift_right(Big &b, int k) {
  const int words = k / 32;
  const int bits = k % 32;
  if (words >= b.n) {
    b.n = 0;
    return;
  }
  const int n = b.n - words;
  for (int i = 0; i < n; ++i) {
    const uint64_t pair =
        static_cast<uint64_t>(b.limb[i + words]) |
        (i + words + 1 < b.n ? static_cast<uint64_t>(b.limb[i + words + 1]) << 32 : 0);
    b.limb[i] = static_cast<uint32_t>(pair >> bits);
  }
  b.n = n;
  while (b.n > 0 && b.limb[b.n - 1] == 0) --b.n;
}

}  // namespace tavo_big

#endif  // TAVO_FORMS_BIG_H
