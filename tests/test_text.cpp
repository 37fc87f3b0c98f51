// Tests of the text primitives: trimming, bounded copy, tokenising, line
// reading and locale-proof number parsing.

#include <float.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"
#include "tavo_test_internal.h"

namespace {

std::vector<std::string> tokens_of(const TAVO_TOKEN &t) {
  return std::vector<std::string>(t.toks, t.toks + t.num);
}

TEST(Strip, TrimsBothEndsInPlace) {
  struct Case {
    const char *in;
    const char *stripped;  // tavo_strip's result
    size_t offset;         // where that result starts inside the input
  };
  const Case cases[] = {
      {"  ab c  ", "ab c", 2}, {"   ", "", 3},          {"", "", 0},
      {"x", "x", 0},           {"\t\r\nx\r\n", "x", 3}, {"a \v\f", "a", 0},
  };
  for (const Case &c : cases) {
    std::string buf = c.in;
    char *r = tavo_strip(&buf[0]);
    EXPECT_STREQ(r, c.stripped) << "input [" << c.in << "]";
    EXPECT_EQ(static_cast<size_t>(r - &buf[0]), c.offset) << "input [" << c.in << "]";

    std::string buf2 = c.in;
    EXPECT_EQ(tavo_strip_buf(&buf2[0]), &buf2[0]);
    EXPECT_STREQ(buf2.c_str(), c.stripped) << "input [" << c.in << "]";
  }
}

TEST(Strncpy, CopiesAtMostNMinusOne) {
  char buf[8];
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(tavo_strncpy(buf, "abcdef", 4), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(tavo_strncpy(buf, "abcdef", 1), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(tavo_strncpy(buf, "ab", 8), 2);
  EXPECT_STREQ(buf, "ab");
}

struct TokCase {
  const char *line;  // nullptr: an absent line
  const char *delims;
  int maxtoks;
  std::vector<std::string> want;
};

TEST(Tokenize, Table) {
  const TokCase cases[] = {
      // Header lines: a keyword and the rest of the line.
      {"GS_TYPE  SECONDS", nullptr, 2, {"GS_TYPE", "SECONDS"}},
      {"SYSTEM_F  OLD DATUM  ", nullptr, 2, {"SYSTEM_F", "OLD DATUM"}},
      {"VERSION", nullptr, 2, {"VERSION"}},
      {"END OF FILE", nullptr, 1, {"END OF FILE"}},
      // Data lines: the fourth token takes the rest.
      {"1.0 2.0 3.0 4.0 5.0", nullptr, 4, {"1.0", "2.0", "3.0", "4.0 5.0"}},
      {"1.0\t \t2.0", nullptr, 4, {"1.0", "2.0"}},
      // Quotes: double quotes protect delimiters, single quotes do not; a
      // matching pair is removed and the rest trimmed.
      {"\"A B\" C", nullptr, 0, {"A B", "C"}},
      {"'A B' C", nullptr, 0, {"'A", "B'", "C"}},
      {"'X'", nullptr, 0, {"X"}},
      {"\" X \"", nullptr, 0, {"X"}},
      {"A \" B", nullptr, 0, {"A", "\" B"}},
      {"A \"", nullptr, 0, {"A", ""}},
      {"A ' B", nullptr, 0, {"A", "", "B"}},
      {"'A\"", nullptr, 0, {"'A\""}},
      {"\"\"", nullptr, 0, {""}},
      // A delimiter set: only its first character counts.
      {"a ,b", ",", 0, {"a", "b"}},
      {"a,,b", ",", 0, {"a", "", "b"}},
      {"a,", ",", 0, {"a", ""}},
      {"a;b,c", ",;", 0, {"a;b", "c"}},
      {"a b,c", ",", 0, {"a b", "c"}},
      // Nothing to cut.
      {nullptr, nullptr, 0, {}},
      {"", nullptr, 0, {}},
      {" \t ", nullptr, 0, {}},
  };
  for (const TokCase &c : cases) {
    TAVO_TOKEN t;
    int n = tavo_str_tokenize(&t, c.line, c.delims, c.maxtoks);
    const std::string where = std::string("line [") + (c.line ? c.line : "(null)") + "]";
    EXPECT_EQ(n, static_cast<int>(c.want.size())) << where;
    EXPECT_EQ(t.num, n) << where;
    EXPECT_EQ(tokens_of(t), c.want) << where;
  }
  EXPECT_EQ(tavo_str_tokenize(nullptr, "a b", nullptr, 2), 0);
}

// Slots from num up to the limit point at an empty string; slots at or past
// the limit are not touched.
TEST(Tokenize, FillsUnusedSlotsUpToTheLimit) {
  TAVO_TOKEN t;
  char sentinel[] = "untouched";
  for (char *&p : t.toks) p = sentinel;
  ASSERT_EQ(tavo_str_tokenize(&t, "1.5 2.5", nullptr, 4), 2);
  EXPECT_STREQ(t.toks[2], "");
  EXPECT_STREQ(t.toks[3], "");
  EXPECT_EQ(t.toks[4], sentinel);
  EXPECT_EQ(t.toks[TAVO_MAX_TOKS - 1], sentinel);

  // Reusing the record overwrites the earlier line.
  ASSERT_EQ(tavo_str_tokenize(&t, "x", nullptr, 4), 1);
  EXPECT_STREQ(t.toks[0], "x");
  EXPECT_STREQ(t.toks[1], "");
}

// A limit of 0, a negative one or one above 64 means 64; 100 tokens then give
// 63 single ones and a last one holding the rest of the line.
TEST(Tokenize, TokenLimit) {
  std::string line, rest;
  for (int i = 0; i < 100; ++i) {
    const std::string tok(1, static_cast<char>('0' + i % 10));
    line += (i ? " " : "") + tok;
    if (i >= 63) rest += (i > 63 ? " " : "") + tok;
  }
  for (int limit : {0, -5, 65, 1000, 64}) {
    TAVO_TOKEN t;
    ASSERT_EQ(tavo_str_tokenize(&t, line.c_str(), nullptr, limit), TAVO_MAX_TOKS) << limit;
    EXPECT_STREQ(t.toks[0], "0") << limit;
    EXPECT_STREQ(t.toks[62], "2") << limit;
    EXPECT_EQ(t.toks[63], rest) << limit;
  }
  // At most 255 characters of a line are copied.
  const std::string longline(300, 'q');
  TAVO_TOKEN t;
  ASSERT_EQ(tavo_str_tokenize(&t, longline.c_str(), nullptr, 1), 1);
  EXPECT_EQ(strlen(t.toks[0]), static_cast<size_t>(TAVO_MAX_LINE));
}

// Every token list tavo_read_toks gives, in order, until the end of file.
std::vector<std::vector<std::string>> read_all(const std::string &content, int maxtoks) {
  std::vector<std::vector<std::string>> lines;
  const std::string path = fx::put("lines.txt", content);
  FILE *fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return lines;
  }
  TAVO_TOKEN t;
  int n;
  while ((n = tavo_read_toks(fp, &t, maxtoks)) >= 0) {
    EXPECT_GE(n, 1) << "a meaningful line always has a token";
    lines.push_back(tokens_of(t));
    if (lines.size() > 100) break;  // a reader that never ends
  }
  // End of file stays end of file.
  EXPECT_EQ(tavo_read_toks(fp, &t, maxtoks), -1);
  fclose(fp);
  return lines;
}

struct LineCase {
  const char *what;
  std::string content;
  int maxtoks;
  std::vector<std::vector<std::string>> want;
};

TEST(ReadToks, Table) {
  const std::string l300(300, 'w');
  const LineCase cases[] = {
      {"blank and comment lines are skipped",
       "\n   \n# comment\n   # indented comment\nA 1\n\n",
       2,
       {{"A", "1"}}},
      {"only skipped lines", "\n \t \n#x\n", 2, {}},
      {"empty file", "", 2, {}},
      {"a comment ends a value", "GS_TYPE  SECONDS   # units\n", 2, {{"GS_TYPE", "SECONDS"}}},
      {"# inside a value", "SUB_NAME A#B\n", 2, {{"SUB_NAME", "A"}}},
      {"# inside quotes", "SUB_NAME \"A#B\"\n", 2, {{"SUB_NAME", "\"A"}}},
      {"CR LF endings", "A 1\r\nB 2\r\n\r\n", 2, {{"A", "1"}, {"B", "2"}}},
      {"no final newline", "A 1\nB 2", 2, {{"A", "1"}, {"B", "2"}}},
      {"a NUL byte ends the visible line",
       std::string("ab\0cd\n", 6) + "ef\n",
       2,
       {{"ab"}, {"ef"}}},
      {"a line starting with NUL reads as blank", std::string("\0xy\n", 4) + "z\n", 2, {{"z"}}},
      {"a 300-character line is read as 255 + 45",
       l300 + "\n",
       2,
       {{std::string(255, 'w')}, {std::string(45, 'w')}}},
      {"the line split cuts a token",
       std::string(254, 'a') + " b c\n",
       4,
       {{std::string(254, 'a')}, {"b", "c"}}},
      // A comment runs to the end of the physical line, however long.
      {"a long comment after a value",
       "A 1 # " + std::string(300, 'c') + "\nB 2\n",
       2,
       {{"A", "1"}, {"B", "2"}}},
      {"a long comment line", "#" + std::string(600, 'c') + "\nB 2", 2, {{"B", "2"}}},
      {"a comment in the last piece of a long line",
       l300 + " #" + l300 + "\nB 2\n",
       2,
       {{std::string(255, 'w')}, {std::string(45, 'w')}, {"B", "2"}}},
      {"data line with 5 numbers", "1 2 3 4 5\n", 4, {{"1", "2", "3", "4 5"}}},
  };
  for (const LineCase &c : cases) EXPECT_EQ(read_all(c.content, c.maxtoks), c.want) << c.what;
}

TEST(ReadLine, ReturnsTrimmedTextInsideTheBuffer) {
  const std::string path = fx::put("readline.txt", "\n  key  value  # c\r\nlast");
  FILE *fp = fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  char buf[64];
  char *line = tavo_read_line(fp, buf, sizeof buf);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "key  value");
  EXPECT_GE(line, buf);
  EXPECT_LT(line, buf + sizeof buf);
  // A buffer with room for no character cannot read anything.
  EXPECT_EQ(tavo_read_line(fp, buf, 1), nullptr);
  line = tavo_read_line(fp, buf, sizeof buf);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(tavo_read_line(fp, buf, sizeof buf), nullptr);
  fclose(fp);
}

TEST(Atod, Table) {
  struct Case {
    const char *in;
    double want;
  };
  const Case cases[] = {
      {"12.5", 12.5},
      {"-0.25", -0.25},
      {"  3.75e2xyz", 375.0},
      {"abc", 0.0},
      {"", 0.0},
      {"1,5", 1.0},
      {"+7", 7.0},
      {"1.5.5", 1.5},
      {"1e-400", 0.0},
      {"6378137.0", 6378137.0},
  };
  for (const Case &c : cases) {
    std::string s = c.in;
    EXPECT_EQ(tavo_atod(&s[0]), c.want) << "text [" << c.in << "]";
  }
  EXPECT_EQ(tavo_atod(nullptr), 0.0);
  // Out of range: what the standard conversion gives, an infinity.
  char big[] = "1e999", nbig[] = "-1e999";
  EXPECT_EQ(tavo_atod(big), HUGE_VAL);
  EXPECT_EQ(tavo_atod(nbig), -HUGE_VAL);
  char nan_text[] = "nan";
  EXPECT_TRUE(std::isnan(tavo_atod(nan_text)));
}

// The reader's numbers are the doubles that strtod gives (both round to the
// nearest, ties to even), in the C locale here.  Exact halfway points
// between neighbouring doubles, and the texts just above and just below
// them, are where a conversion that is not exact goes wrong: they are made
// from the exact expansions of the two doubles, 1080 decimals each, which
// takes the long texts (past the 800 digits kept) as well.
std::string exact_fixed(double v) {
  std::vector<char> buf(1500);
  snprintf(buf.data(), buf.size(), "%.1080f", v);
  return buf.data();
}

// a + b, two non-negative texts of the same number of decimals.
std::string sum_of(std::string a, std::string b) {
  while (a.size() < b.size()) a.insert(0, "0");
  while (b.size() < a.size()) b.insert(0, "0");
  std::string sum(a.size() + 1, '0');
  int carry = 0;
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] == '.') {
      sum[i + 1] = '.';
      continue;
    }
    const int d = (a[i] - '0') + (b[i] - '0') + carry;
    sum[i + 1] = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  sum[0] = static_cast<char>('0' + carry);
  return sum;
}

// (a + b) / 2, with one more decimal (halving may need it).
std::string halfway(const std::string &a, const std::string &b) {
  std::string half;
  int rem = 0;
  for (char c : sum_of(a, b) + "0") {
    if (c == '.') {
      half += '.';
      continue;
    }
    const int d = rem * 10 + (c - '0');
    half += static_cast<char>('0' + d / 2);
    rem = d % 2;
  }
  return half;
}

// The text less one unit of its last decimal (not zero).
std::string just_below(std::string s) {
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == '.') continue;
    if (s[i] != '0') {
      --s[i];
      break;
    }
    s[i] = '9';
  }
  return s;
}

void expect_as_strtod(const std::string &text) {
  // strtod's point in the C locale is '.': the reader takes ',' as well.
  // The sign is applied to the magnitude's double, as the C standard reads
  // a negative text: musl's strtod (the WebAssembly build's) gives +0 for
  // a negative text that rounds to zero.
  std::string c_text = text;
  for (char &c : c_text) c = c == ',' ? '.' : c;
  const bool negative = c_text[0] == '-';
  double got = -1.0;
  const double magnitude = strtod(c_text.c_str() + (negative ? 1 : 0), nullptr);
  const double want = negative ? -magnitude : magnitude;
  if (!std::isfinite(want)) {
    EXPECT_FALSE(tavo_parse_decimal(text.c_str(), &got)) << text;
    return;
  }
  ASSERT_TRUE(tavo_parse_decimal(text.c_str(), &got)) << text;
  EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << text.substr(0, 60) << "... (" << text.size()
                                                << " characters): " << got << " against " << want;
}

TEST(ParseDecimal, NearestDoubleAsStrtod) {
  const char *table[] = {
      "0",
      "-0",
      "0.0",
      "-0.000e-5",
      "1",
      "0.1",
      "-0.1",
      "0.3",
      "1e23",
      "8.98846567431158e307",
      "9007199254740992",
      "9007199254740993",
      "9007199254740995",
      "90071992547409921",
      "123456789012345678901234567890",
      "2.2250738585072011e-308",
      "2.2250738585072012e-308",
      "2.2250738585072014e-308",
      "4.9406564584124654e-324",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "1e-324",
      "3e-324",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.7976931348623159e308",
      "1e309",
      "-1e400",
      "1e-400",
      "0,5",
      "12,",
      ",25",
      "+.5e+1",
      "00000000000000000000001.5",
      "1.000000000000000000000000000000000001",
      "0.000000000000000000000000000000000000000000000001e48",
      "1e0000000000000000000000000000000000010",
      "1e-99999999999999999999",
      "1e99999999999999999999",
      "0e99999999999999999999",
      "4503599627370496.5",
      "4503599627370497.5",
      "1.5e22",
      "9007199254740993e22",
      "3.0e-23",
  };
  for (const char *t : table) expect_as_strtod(t);

  // Halfway points, and one unit of the 1081st decimal either side, between
  // doubles of every magnitude: subnormals, the smallest normals, around 1,
  // the largest, and above the largest by half its unit in the last place
  // (the tie rounds to infinity, the text below it to the largest).
  const double picks[] = {0.0,
                          5e-324,
                          1e-320,
                          2.2250738585072009e-308,
                          2.2250738585072014e-308,
                          1e-300,
                          1e-100,
                          0.1,
                          0.5,
                          1.0,
                          3.0,
                          1e15,
                          9007199254740992.0,
                          1e22,
                          1e23,
                          1e100,
                          1e300,
                          1.7976931348623155e308};
  for (double x : picks) {
    const double next = std::nextafter(x, HUGE_VAL);
    const std::string h = halfway(exact_fixed(x), exact_fixed(next));
    expect_as_strtod(h);
    expect_as_strtod(h + "1");
    expect_as_strtod(just_below(h));
    expect_as_strtod("-" + h);
  }
  const std::string top = sum_of(exact_fixed(DBL_MAX), exact_fixed(std::ldexp(1.0, 970)));
  expect_as_strtod(top);
  expect_as_strtod(just_below(top + "0"));

  // Random texts: 1 to 25 digits with the separator anywhere, exponents
  // across the whole range and past it, and random doubles printed with 17
  // digits and with their exact halfway points.
  unsigned long long seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 100000; ++i) {
    std::string t = next() % 2 ? "-" : "";
    const int nd = 1 + static_cast<int>(next() % 25);
    const int point = static_cast<int>(next() % (nd + 1));
    for (int k = 0; k < nd; ++k) {
      if (k == point && k > 0) t += '.';
      t += static_cast<char>('0' + next() % 10);
    }
    if (next() % 4 != 0) t += "e" + std::to_string(static_cast<int>(next() % 700) - 350);
    expect_as_strtod(t);
  }
  for (int i = 0; i < 2000; ++i) {
    double v;
    const unsigned long long bits = next() & 0x7FEFFFFFFFFFFFFFull;
    memcpy(&v, &bits, sizeof v);
    char buf[40];
    snprintf(buf, sizeof buf, "%.16e", v);
    expect_as_strtod(buf);
    if (i % 20 == 0)
      expect_as_strtod(halfway(exact_fixed(v), exact_fixed(std::nextafter(v, HUGE_VAL))));
  }
}

TEST(Atod, PointIsTheDecimalPointInACommaLocale) {
  fx::CommaLocale loc;
  if (!loc.ok()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  char a[] = "12.5", b[] = "-0.000125", c[] = "1,5", d[] = "6378137.0";
  EXPECT_EQ(tavo_atod(a), 12.5);
  EXPECT_EQ(tavo_atod(b), -0.000125);
  // The locale's own character is accepted too.
  EXPECT_EQ(tavo_atod(c), 1.5);
  EXPECT_EQ(tavo_atod(d), 6378137.0);
  // The text was changed in place: its point became the locale's.
  EXPECT_STREQ(a, "12,5");
}

}  // namespace
