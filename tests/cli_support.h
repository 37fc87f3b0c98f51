// cli_support.h -- running the tavo program from a test, as a user runs it.
//
// The program under test is the one the build made, or the one named by
// the environment variable TAVO_TOOL (CI sets it to the installed program).
#ifndef TAVO_TEST_CLI_SUPPORT_H
#define TAVO_TEST_CLI_SUPPORT_H

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

namespace cli {

inline std::string tool() {
  if (const char *t = std::getenv("TAVO_TOOL")) {
    if (*t != '\0') return t;
  }
#ifdef TAVO_TOOL_PATH
  return TAVO_TOOL_PATH;
#else
  return std::string();
#endif
}

inline std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// A parent and a child in seconds, with moderate shifts (a few seconds):
// parent 40..44 N, 80..76 W at 1 degree; child 41..43 N, 79..77 W at 0.5.
inline fx::Grid seconds_grid() {
  fx::Grid g;
  g.subs.push_back(fx::make_sub("PARENT", "NONE", 144000, 158400, 273600, 288000, 3600, 3600));
  g.subs.push_back(fx::make_sub("CHILD", "PARENT", 147600, 154800, 277200, 284400, 1800, 1800));
  return g;
}

// A test of the tool, skipped when the tool was not built; the seconds grid
// is at hand in both forms.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::string gsa, gsb;
};

struct Result {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs `tavo ARGS` with the given standard input; ARGS is shell text, and
// so is ENV, variable assignments for the program.
inline Result tavo(const std::string &args, const std::string &input = std::string(),
                   const std::string &env = std::string()) {
  Result r;
  std::string in = fx::put("stdin.txt", input);
  std::string err = fx::temp_path("stderr.txt");
  r.out = fx::run(env + " " + quote(tool()) + " " + args + " <" + quote(in) + " 2>" + quote(err),
                  &r.status);
  r.err = fx::read_file(err);
  return r;
}

inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream s(text);
  std::string l;
  while (std::getline(s, l)) v.push_back(l);
  return v;
}

inline std::string fixed(double v, int decimals) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

inline void ToolTest::SetUp() {
  if (tool().empty()) GTEST_SKIP() << "the tavo tool was not built";
  gsa = fx::put("grid.gsa", fx::to_gsa(seconds_grid()));
  gsb = fx::put("grid.gsb", fx::to_gsb(seconds_grid()));
}

// ---- a small JSON reader, to check the --json and GeoJSON outputs ----

struct Json {
  enum Type { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } type = NUL;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string, or a number's own text
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  bool has(const std::string &key) const {
    for (const auto &m : members) {
      if (m.first == key) return true;
    }
    return false;
  }
  // The member named key; a null value when there is none.
  const Json &operator[](const std::string &key) const {
    static const Json NONE;
    for (const auto &m : members) {
      if (m.first == key) return m.second;
    }
    return NONE;
  }
  const Json &operator[](size_t i) const { return items.at(i); }
  size_t size() const { return type == ARRAY ? items.size() : members.size(); }
};

// Parses a whole JSON document strictly (RFC 8259); sets *ok to false, with
// the offset of the fault in *where, on any error.
class JsonReader {
 public:
  explicit JsonReader(const std::string &t) : src(t) {}
  Json parse(bool *ok, size_t *where = nullptr) {
    Json v;
    bool good = value(&v);
    blanks();
    good = good && pos == src.size();
    *ok = good;
    if (where != nullptr) *where = pos;
    return v;
  }

 private:
  void blanks() {
    while (pos < src.size() &&
           (src[pos] == ' ' || src[pos] == '\n' || src[pos] == '\t' || src[pos] == '\r'))
      ++pos;
  }
  bool literal(const char *w) {
    size_t n = std::char_traits<char>::length(w);
    if (src.compare(pos, n, w) != 0) return false;
    pos += n;
    return true;
  }
  bool string(std::string *out) {
    if (pos >= src.size() || src[pos] != '"') return false;
    ++pos;
    while (pos < src.size() && src[pos] != '"') {
      unsigned char c = static_cast<unsigned char>(src[pos]);
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++pos >= src.size()) return false;
        char e = src[pos];
        if (e == 'u') {
          if (pos + 4 >= src.size()) return false;
          unsigned long cp = std::strtoul(src.substr(pos + 1, 4).c_str(), nullptr, 16);
          *out += cp < 0x80 ? static_cast<char>(cp) : '?';
          pos += 4;
        } else {
          const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
          size_t k = from.find(e);
          if (k == std::string::npos) return false;
          *out += to[k];
        }
      } else {
        *out += static_cast<char>(c);
      }
      ++pos;
    }
    if (pos >= src.size()) return false;
    ++pos;
    return true;
  }
  bool value(Json *v) {
    blanks();
    if (pos >= src.size()) return false;
    char c = src[pos];
    if (c == '{') {
      v->type = Json::OBJECT;
      ++pos;
      blanks();
      if (pos < src.size() && src[pos] == '}') return ++pos, true;
      for (;;) {
        blanks();
        std::string key;
        if (!string(&key)) return false;
        blanks();
        if (pos >= src.size() || src[pos++] != ':') return false;
        Json m;
        if (!value(&m)) return false;
        v->members.emplace_back(key, m);
        blanks();
        if (pos < src.size() && src[pos] == ',') {
          ++pos;
          continue;
        }
        return pos < src.size() && src[pos++] == '}';
      }
    }
    if (c == '[') {
      v->type = Json::ARRAY;
      ++pos;
      blanks();
      if (pos < src.size() && src[pos] == ']') return ++pos, true;
      for (;;) {
        Json m;
        if (!value(&m)) return false;
        v->items.push_back(m);
        blanks();
        if (pos < src.size() && src[pos] == ',') {
          ++pos;
          continue;
        }
        return pos < src.size() && src[pos++] == ']';
      }
    }
    if (c == '"') {
      v->type = Json::STRING;
      return string(&v->text);
    }
    if (literal("true")) return v->type = Json::BOOL, v->boolean = true, true;
    if (literal("false")) return v->type = Json::BOOL, true;
    if (literal("null")) return true;
    // A number, in JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    size_t start = pos;
    if (src[pos] == '-') ++pos;
    auto digits = [&] {
      size_t b = pos;
      while (pos < src.size() && src[pos] >= '0' && src[pos] <= '9') ++pos;
      return pos > b;
    };
    if (pos < src.size() && src[pos] == '0') {
      ++pos;
    } else if (!digits()) {
      return false;
    }
    if (pos < src.size() && src[pos] == '.' && (++pos, !digits())) return false;
    if (pos < src.size() && (src[pos] == 'e' || src[pos] == 'E')) {
      ++pos;
      if (pos < src.size() && (src[pos] == '+' || src[pos] == '-')) ++pos;
      if (!digits()) return false;
    }
    v->type = Json::NUMBER;
    v->text = src.substr(start, pos - start);
    auto res = std::from_chars(src.data() + start, src.data() + pos, v->number);
    return res.ec == std::errc();
  }
  const std::string &src;
  size_t pos = 0;
};

// Parses text, failing the test when it is not one JSON document.
inline Json parse_json(const std::string &text) {
  bool ok = false;
  size_t where = 0;
  Json v = JsonReader(text).parse(&ok, &where);
  EXPECT_TRUE(ok) << "not JSON at offset " << where << ": " << text.substr(where, 80);
  return v;
}

}  // namespace cli

#endif
