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

}  // namespace
