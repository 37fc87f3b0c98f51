// test_format.cpp -- tavo_dtoa, the number text of reports and text files.

#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "fixture.h"

namespace {

std::string dtoa(double v) {
  char buf[32];
  memset(buf, 'x', sizeof buf);
  const char *r = tavo_dtoa(buf, v);
  EXPECT_EQ(r, buf);
  return std::string(buf);
}

struct Row {
  const char *what;
  double value;
  const char *text;
};

TEST(Dtoa, ExampleTable) {
  const Row rows[] = {
      {"0.0", 0.0, "0.0"},
      {"-0.0", -0.0, "-0.0"},
      {"0.1", 0.1, "0.1"},
      {"0.1 + 0.2", 0.1 + 0.2, "0.3"},
      {"1/3", 1.0 / 3.0, "0.3333333333333333"},
      {"1.9999999999999991", 1.9999999999999991, "2.0"},
      {"5.0", 5.0, "5.0"},
      {"-45.5", -45.5, "-45.5"},
      {"6378137.0", 6378137.0, "6378137.0"},
      {"1234567890123.456", 1234567890123.456, "1234567890123.456"},
      {"1234567890123456.0", 1234567890123456.0, "1234567890123456.0"},
      {"1e16", 1e16, "1e+16"},
      {"12345678901234567890.0", 12345678901234567890.0, "1.234567890123457e+19"},
      {"1/60", 1.0 / 60.0, "0.01666666666666667"},
      {"1/3600", 1.0 / 3600.0, "0.0002777777777777778"},
      {"1.2345e-05", 1.2345e-05, "0.000012345"},
      {"-2.5e-05", -2.5e-05, "-0.000025"},
      {"1e-09", 1e-09, "0.000000001"},
      {"1.234567890123e-07", 1.234567890123e-07, "0.0000001234567890123"},
      {"1.2345678901234567e-07", 1.2345678901234567e-07, "1.234567890123457e-07"},
      {"1.234567890123456e-09", 1.234567890123456e-09, "1.234567890123456e-09"},
      {"1e-10", 1e-10, "1e-10"},
      {"-1.5e-12", -1.5e-12, "-1.5e-12"},
      {"999999.9999999995", 999999.9999999995, "1000000.0"},
      {"float 0.1", static_cast<double>(0.1f), "0.1000000014901161"},
      {"float -1.2345678", static_cast<double>(-1.2345678f), "-1.234567761421204"},
      {"5e-324", 5e-324, "4.940656458412465e-324"},
      // An exponent of 12 to 15 keeps all 16 digits even when two of them
      // are zeros.
      {"1e12", 1000000000000.0, "1000000000000.0"},
      // The longest text there is.
      {"-1.234567890123456e-100", -1.234567890123456e-100, "-1.234567890123456e-100"},
      // What a damaged binary header can hold: printf's own texts.
      {"nan", std::numeric_limits<double>::quiet_NaN(), "nan"},
      {"-nan", -std::numeric_limits<double>::quiet_NaN(), "-nan"},
      {"inf", HUGE_VAL, "inf"},
      {"-inf", -HUGE_VAL, "-inf"},
  };
  for (const Row &r : rows) EXPECT_EQ(dtoa(r.value), r.text) << r.what;
}

// Every text fits the 25 characters the callers are promised to need, and
// reads back to a value within the printed digits.
TEST(Dtoa, TextsStayShortAndReadBack) {
  const double values[] = {-1.7976931348623157e308, -2.2250738585072014e-308,
                           -9.999999999999999e-10,  -0.9999999999999999,
                           -123456789.12345678,     9999999999999998.0,
                           99999999999999.99,       4.9e-324};
  for (double v : values) {
    std::string t = dtoa(v);
    EXPECT_LE(t.size(), 24u) << t;
    EXPECT_EQ(t.find(' '), std::string::npos) << t;
    // Read in long double: the largest double printed with 16 digits lies
    // beyond the double range.
    long double back = std::strtold(t.c_str(), nullptr);
    EXPECT_LE(std::fabs(back - static_cast<long double>(v)),
              std::fabs(static_cast<long double>(v)) * 1e-15L)
        << t;
  }
}

TEST(Dtoa, NullBuffer) { EXPECT_EQ(tavo_dtoa(nullptr, 1.0), nullptr); }

// The decimal point is the locale's; the "0" after a bare point follows
// that character.
TEST(Dtoa, CommaLocale) {
  fx::CommaLocale loc;
  if (!loc.ok()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  std::string five = dtoa(5.0), half = dtoa(0.5), big = dtoa(1234567890123456.0),
              third = dtoa(1.0 / 3.0), tiny = dtoa(-1.5e-12), sci = dtoa(1e16);
  loc.restore();
  EXPECT_EQ(five, "5,0");
  EXPECT_EQ(half, "0,5");
  EXPECT_EQ(big, "1234567890123456,0");
  EXPECT_EQ(third, "0,3333333333333333");
  EXPECT_EQ(tiny, "-1,5e-12");
  EXPECT_EQ(sci, "1e+16");
}

// ---- header numbers of text files: read back bit for bit ----

std::string exact(double v) {
  char buf[32];
  memset(buf, 'x', sizeof buf);
  EXPECT_TRUE(tavo_dtoa_exact(buf, v)) << v;
  return std::string(buf);
}

// The short form where it reads back; more digits only where it does not.
TEST(DtoaExact, FewestDigitsThatReadBack) {
  const Row rows[] = {
      {"short form reads back", 0.1, "0.1"},
      {"ellipsoid", 6378137.0, "6378137.0"},
      {"-0.0 keeps its sign", -0.0, "-0.0"},
      {"seconds of a bound", -36000.0, "-36000.0"},
      {"1/3600", 1.0 / 3600.0, "0.0002777777777777778"},
      {"1e16", 1e16, "1e+16"},
      // The 15-digit rule would give 3012.5 and 0.3, other doubles.
      {"3012.4999999999995", 3012.4999999999995, "3012.4999999999995"},
      {"0.1 + 0.2", 0.1 + 0.2, "0.30000000000000004"},
      {"1.9999999999999991", 1.9999999999999991, "1.9999999999999991"},
      // 16 digits are enough here, with no noise rule.
      {"6356752.314140356", 6356752.314140356, "6356752.314140356"},
      {"-1.0000000000000002", -1.0000000000000002, "-1.0000000000000002"},
      // 16 digits overflow to infinity.
      {"largest double", 1.7976931348623157e308, "1.7976931348623157e+308"},
      {"smallest subnormal", 5e-324, "4.940656458412465e-324"},
      {"tiny, 17 digits", -1.2345678901234567e-100, "-1.2345678901234567e-100"},
  };
  for (const Row &r : rows) EXPECT_EQ(exact(r.value), r.text) << r.what;
}

// Many doubles of every magnitude: each text reads back as its double, bit
// for bit, through the text reader's own parser, fits 24 characters, and is
// the short form whenever that one reads back.
TEST(DtoaExact, EveryDoubleReadsBack) {
  unsigned long long seed = 88172645463325252ull;
  int longer = 0;
  for (int i = 0; i < 40000; i++) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    double v;
    memcpy(&v, &seed, sizeof v);
    if (!std::isfinite(v)) continue;
    int e = 0;
    if (i % 2 == 0) v = std::ldexp(std::frexp(v, &e), static_cast<int>(seed % 120) - 60);
    char buf[32];
    ASSERT_TRUE(tavo_dtoa_exact(buf, v));
    ASSERT_LE(strlen(buf), 24u) << buf;
    double back = 0.0;
    ASSERT_TRUE(tavo_parse_decimal(buf, &back)) << buf;
    ASSERT_EQ(memcmp(&back, &v, sizeof v), 0) << buf;
    char asc[32];
    tavo_dtoa_asc(asc, v);
    double short_back = 0.0;
    if (tavo_parse_decimal(asc, &short_back) && short_back == v) {
      ASSERT_STREQ(buf, asc);
    } else {
      ++longer;
    }
  }
  EXPECT_GT(longer, 0);  // the longer forms were taken
}

TEST(DtoaExact, NotFiniteIsRefused) {
  char buf[32] = "untouched";
  EXPECT_FALSE(tavo_dtoa_exact(buf, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(tavo_dtoa_exact(buf, HUGE_VAL));
  EXPECT_FALSE(tavo_dtoa_exact(buf, -HUGE_VAL));
  EXPECT_STREQ(buf, "untouched");
  EXPECT_FALSE(tavo_dtoa_exact(nullptr, 1.0));
}

// A text grid file's number has '.' in every locale, the long forms too.
TEST(DtoaExact, CommaLocaleWritesPoints) {
  fx::CommaLocale loc;
  if (!loc.ok()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  std::string a = exact(3012.4999999999995), b = exact(0.5), c = exact(0.1 + 0.2);
  loc.restore();
  EXPECT_EQ(a, "3012.4999999999995");
  EXPECT_EQ(b, "0.5");
  EXPECT_EQ(c, "0.30000000000000004");
}

}  // namespace
