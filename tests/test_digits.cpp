// test_digits.cpp -- tavo_format_double against the C library's printf:
// the same bytes on a table of hard cases and on millions of random
// doubles, for each format the library writes with it.

#include <float.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "fixture.h"
#include "forms/forms.h"

namespace {

std::string ours(char conv, int width, int prec, double v) {
  char buf[1200];
  memset(buf, 'x', sizeof buf);
  const int n = tavo_format_double(buf, sizeof buf, conv, width, prec, v, ".");
  EXPECT_EQ(n, static_cast<int>(strlen(buf)));
  return buf;
}

std::string theirs(char conv, int width, int prec, double v) {
  char buf[1200];
  switch (conv) {
    case 'f':
      snprintf(buf, sizeof buf, "%*.*f", width, prec, v);
      break;
    case 'e':
      snprintf(buf, sizeof buf, "%*.*e", width, prec, v);
      break;
    default:
      snprintf(buf, sizeof buf, "%*.*g", width, prec, v);
      break;
  }
  return buf;
}

double from_bits(uint64_t bits) {
  double v;
  memcpy(&v, &bits, sizeof v);
  return v;
}

struct Known {
  char conv;
  int width;
  int prec;
  double value;
  const char *text;
};

// The text written, fixed here: ties to even, carries, the exponent's
// digits, %g's choice of notation and its trailing zeros.
TEST(FormatDouble, KnownTexts) {
  const Known rows[] = {
      {'f', 0, 2, 0.125, "0.12"},
      {'f', 0, 2, 0.375, "0.38"},
      {'f', 0, 0, 0.5, "0"},
      {'f', 0, 0, 1.5, "2"},
      {'f', 0, 0, 2.5, "2"},
      {'f', 0, 0, 3.5, "4"},
      {'f', 0, 1, 0.25, "0.2"},
      {'f', 0, 1, 0.35, "0.3"},  // 0.34999999999999997779...
      {'f', 0, 0, 1e22, "10000000000000000000000"},
      {'f', 0, 0, 1e23, "99999999999999991611392"},
      {'f', 0, 9, 0.9999999995, "0.999999999"},  // 0.99999999949999996...
      {'f', 0, 9, 0.99999999950000007, "1.000000000"},
      {'f', 8, 3, -0.0, "  -0.000"},
      {'f', 8, 3, -0.0004, "  -0.000"},
      {'f', 8, 3, 0.0, "   0.000"},
      {'f', 14, 8, 5e-324, "    0.00000000"},
      {'f', 6, 3, 0.0005, " 0.001"},      // 0.000500000000000000010...
      {'f', 6, 3, 0.0625, " 0.062"},      // a tie
      {'f', 6, 3, 999.9995, "1000.000"},  // 999.99950000000001182...
      {'e', 0, 3, 5e-324, "4.941e-324"},
      {'e', 0, 16, DBL_MAX, "1.7976931348623157e+308"},
      {'e', 23, 15, 1.0, "  1.000000000000000e+00"},
      {'e', 0, 1, 9.96, "1.0e+01"},
      {'e', 0, 0, 2.5, "2e+00"},
      {'e', 0, 0, 0.0, "0e+00"},
      {'e', 0, 2, -0.0, "-0.00e+00"},
      {'e', 0, 15, 9.9999999999999995, "1.000000000000000e+01"},
      {'g', 0, 6, 0.0001, "0.0001"},
      {'g', 0, 6, 0.00001, "1e-05"},
      {'g', 0, 6, 0.000099999995, "0.0001"},  // rounds up into fixed notation
      {'g', 0, 6, 123456.0, "123456"},
      {'g', 0, 6, 999999.5, "1e+06"},
      {'g', 0, 6, 1234567.0, "1.23457e+06"},
      {'g', 0, 6, 0.5, "0.5"},
      {'g', 0, 6, 100.0, "100"},
      {'g', 0, 0, 25.0, "2e+01"},
      {'g', 0, 16, 1e16, "1e+16"},
      {'g', 0, 16, 1e15, "1000000000000000"},
      {'g', 0, 6, 0.0, "0"},
      {'g', 0, 6, -0.0, "-0"},
      {'g', 24, 15, 1.5e-12, "                 1.5e-12"},
      {'g', 0, 17, 0.1, "0.10000000000000001"},
      {'g', 0, 6, std::numeric_limits<double>::infinity(), "inf"},
      {'g', 0, 6, -std::numeric_limits<double>::infinity(), "-inf"},
      {'f', 14, 8, std::numeric_limits<double>::quiet_NaN(), "           nan"},
      {'f', 8, 3, -std::numeric_limits<double>::quiet_NaN(), "    -nan"},
      {'e', 6, 3, -std::numeric_limits<double>::infinity(), "  -inf"},
  };
  for (const Known &k : rows) {
    EXPECT_EQ(ours(k.conv, k.width, k.prec, k.value), k.text)
        << "%" << k.width << "." << k.prec << k.conv << " of " << k.value;
  }
}

// The C library on the same table, and on the precisions and widths around
// every power of ten, the largest and smallest doubles.
TEST(FormatDouble, HardCasesAsPrintf) {
  std::vector<double> values = {0.125,
                                2.5,
                                0.5,
                                1.5,
                                1e22,
                                1e23,
                                5e-324,
                                DBL_MAX,
                                DBL_MIN,
                                2.2250738585072009e-308,
                                0.9999999995,
                                9.5,
                                0.05,
                                648000.0,
                                -648000.0,
                                180.0,
                                -180.0,
                                1e-5,
                                10.0,
                                1.0 / 3.0,
                                2.0 / 3.0,
                                0.0,
                                -0.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  // Each power of ten, its neighbours, and the values halfway to a cut.
  for (int x = -330; x <= 309; ++x) {
    const double p = std::pow(10.0, x);
    if (!std::isfinite(p)) continue;
    values.push_back(p);
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, std::numeric_limits<double>::infinity()));
    values.push_back(p * 0.5);
    values.push_back(-p * 9.5);
  }
  for (int q = -40; q <= 40; ++q) values.push_back(std::ldexp(1.0, q) * 3.0);
  const char convs[] = {'f', 'e', 'g'};
  const int precs[] = {0, 1, 2, 3, 5, 6, 8, 9, 14, 15, 16, 17, 20, 40, 60};
  const int widths[] = {0, 6, 8, 14, 23, 25};
  for (double v : values) {
    for (char conv : convs) {
      for (int prec : precs) {
        for (int width : widths) {
          ASSERT_EQ(ours(conv, width, prec, v), theirs(conv, width, prec, v))
              << "%" << width << "." << prec << conv << " of " << v;
        }
      }
    }
  }
}

// The buffer's end: the text cut short and terminated, the whole length
// returned, as from snprintf.
TEST(FormatDouble, ShortBuffer) {
  char buf[6];
  EXPECT_EQ(tavo_format_double(buf, sizeof buf, 'f', 0, 3, 1234.5678, "."), 8);
  EXPECT_STREQ(buf, "1234.");
  EXPECT_EQ(tavo_format_double(buf, 1, 'e', 0, 3, 1.0, "."), 9);
  EXPECT_STREQ(buf, "");
  char wide[16];
  EXPECT_EQ(tavo_format_double(wide, sizeof wide, 'f', 0, 2, 1.25, ",,"), 5);
  EXPECT_STREQ(wide, "1,,25");
}

// The formats the library writes: tavo_dtoa's fixed and exponent passes,
// the dump's node values, the listing's extents and spacings.
struct Format {
  const char *name;
  char conv;
  int width;
  int prec;  // below 0: each number a precision from 0 to 60
};

class RandomDoubles : public ::testing::TestWithParam<Format> {};

// Doubles of every magnitude (random bits), and random decimals of the
// grids' magnitudes: degrees, seconds up to 648000, shifts of 1e-5 to 10.
TEST_P(RandomDoubles, AsPrintf) {
  const Format f = GetParam();
#ifdef __EMSCRIPTEN__
  // In node the module runs several times slower: its printf checked on a
  // share of the native count.
  constexpr long COUNT = 250000;
#else
  constexpr long COUNT = 2500000;
#endif
  std::mt19937_64 rng(0x7461766f + static_cast<unsigned>(f.conv) * 131 + f.width * 7 + f.prec);
  std::uniform_real_distribution<double> degrees(-180.0, 180.0);
  std::uniform_real_distribution<double> seconds(-648000.0, 648000.0);
  std::uniform_real_distribution<double> log_shift(-5.0, 1.0);
  const double scale[] = {1e4, 1e6, 1e8, 1e10};
  long failures = 0;
  for (long i = 0; i < COUNT && failures < 10; ++i) {
    double v[4];
    do v[0] = from_bits(rng());
    while (!std::isfinite(v[0]));
    // Decimals of a few places, as the files hold them, rounded to doubles.
    const double s = scale[rng() % 4];
    v[1] = std::round(degrees(rng) * s) / s;
    v[2] = std::round(seconds(rng) * s) / s;
    v[3] = std::pow(10.0, log_shift(rng)) * (rng() % 2 != 0 ? -1.0 : 1.0);
    for (double x : v) {
      const int prec = f.prec >= 0 ? f.prec : static_cast<int>(rng() % 61);
      const std::string a = ours(f.conv, f.width, prec, x);
      const std::string b = theirs(f.conv, f.width, prec, x);
      if (a != b) {
        ++failures;
        ADD_FAILURE() << "%" << f.width << "." << prec << f.conv << " of " << std::hexfloat << x
                      << ": " << a << " where printf writes " << b;
      }
    }
  }
}

const Format FORMATS[] = {
    {"fixed_14_8", 'f', 14, 8}, {"fixed_8_3", 'f', 8, 3},       {"fixed_6_3", 'f', 6, 3},
    {"fixed_any", 'f', 0, -1},  {"exp_23_15", 'e', 23, 15},     {"exp_15", 'e', 0, 15},
    {"exp_16", 'e', 0, 16},     {"general_24_15", 'g', 24, 15}, {"general_25_16", 'g', 25, 16},
    {"general_17", 'g', 0, 17}, {"general_6", 'g', 0, 6},
};

INSTANTIATE_TEST_SUITE_P(Formats, RandomDoubles, ::testing::ValuesIn(FORMATS),
                         [](const ::testing::TestParamInfo<Format> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
