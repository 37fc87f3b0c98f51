// Memory, mutex, comparison, byte reversal and rounding helpers.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

#include "fixture.h"

// A null mutex has nothing to hold, so its count reads 0, the same as a real mutex that nobody
// holds.
TEST(Support, NullsAreAccepted) {
  tavo_memdealloc(nullptr);
  tavo_mutex_enter(nullptr);
  tavo_mutex_leave(nullptr);
  tavo_mutex_delete(nullptr);
  EXPECT_EQ(tavo_mutex_count(nullptr), 0);
}

TEST(Support, MutexCountsItsHoldAndExcludes) {
  void *m = tavo_mutex_create();
  ASSERT_NE(m, nullptr);
  tavo_mutex_enter(m);
  EXPECT_EQ(tavo_mutex_count(m), 1);
  tavo_mutex_leave(m);
  EXPECT_EQ(tavo_mutex_count(m), 0);

  // Another thread can take it once the hold is released.
#ifdef __EMSCRIPTEN__
  printf("[ note     ] the second thread is left out: this WebAssembly build has no threads\n");
#else
  // The pointer is captured by value, so the thread works on the same mutex. If the release above
  // had not freed it, the enter here would block and the join would never return.
  std::thread t([m] {
    tavo_mutex_enter(m);
    tavo_mutex_leave(m);
  });
  // The join must come before the next enter and the delete: it ensures the other thread has left
  // the mutex, so the count of 1 below is this thread's hold alone.
  t.join();
#endif

  // Deleting with the hold outstanding releases it first.
  tavo_mutex_enter(m);
  EXPECT_EQ(tavo_mutex_count(m), 1);
  tavo_mutex_delete(m);
}

TEST(Support, StrcmpIgnoresCase) {
  EXPECT_EQ(tavo_strcmp_i("gsb", "GSB"), 0);
  EXPECT_EQ(tavo_strcmp_i("NONE    ", "none    "), 0);
  EXPECT_EQ(tavo_strcmp_i("", ""), 0);
  // Only the sign of the result is checked, not its size: a string that is a prefix of another
  // sorts before it.
  EXPECT_LT(tavo_strcmp_i("ab", "abc"), 0);
  EXPECT_GT(tavo_strcmp_i("abc", "ab"), 0);
  EXPECT_NE(tavo_strcmp_i("NONE    ", "NONE"), 0);  // trailing blanks count
  // Bytes above 127 compare as unsigned values.
  EXPECT_GT(tavo_strcmp_i("\xe9", "a"), 0);
}

TEST(Support, SwapsReverseBytes) {
  unsigned char b[4] = {1, 2, 3, 4};
  int v;
  // Copying through memory shows the stored byte order itself, which comparing integer values
  // would not.
  std::memcpy(&v, b, 4);
  tavo_swap_int(&v, 1);
  std::memcpy(b, &v, 4);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(b[2], 2);
  EXPECT_EQ(b[3], 1);
  tavo_swap_int(&v, 1);
  // A second swap restores the bytes 1, 2, 3, 4, which read as 0x04030201 on a little-endian host.
  EXPECT_EQ(v, 0x04030201);

  double d = 1.0;  // 00 00 00 00 00 00 F0 3F on this host
  tavo_swap_dbl(&d, 1);
  unsigned char db[8];
  std::memcpy(db, &d, 8);
  const unsigned char expect[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(db, expect, 8), 0);
  tavo_swap_dbl(&d, 1);
  EXPECT_EQ(d, 1.0);

  float f[2] = {1.5f, -2.25f};
  tavo_swap_flt(f, 2);
  tavo_swap_flt(f, 2);
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_EQ(f[1], -2.25f);

  // A count of zero or below leaves the value as it was.
  int untouched = 7;
  tavo_swap_int(&untouched, 0);
  tavo_swap_int(&untouched, -1);
  EXPECT_EQ(untouched, 7);
}

// Results beyond the int range clamp to its nearest end, and NaN gives 0. Near the limit,
// 2147483646.6 rounds up to 2147483647, which is INT_MAX itself and still fits.
TEST(Support, DtoiRoundsHalvesAwayFromZero) {
  struct Case {
    double in;
    int out;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.5, 3},
      {-2.5, -3},
      {2.4999, 2},
      {-0.5, -1},
      {0.49999999999999994, 1},  // the sum rounds to 1.0 in double
      {1e10, INT_MAX},
      {-1e10, INT_MIN},
      {INFINITY, INT_MAX},
      {-INFINITY, INT_MIN},
      {NAN, 0},
      {2147483646.6, INT_MAX},
      {-2147483648.4, INT_MIN},
  };
  for (const Case &c : cases) EXPECT_EQ(tavo_dtoi(c.in), c.out) << c.in;
}
