// json.cpp -- the JSON writer of json.h.

#include "json.h"

#include <cstdio>

#include "tool.h"

namespace tool {

// Builds a JSON document by appending to one string. Each key, opening bracket and scalar first
// goes through before_value, which reads a stack of flags, one per open container, to decide on a
// comma, a line break and an indent. A key sets after_key, so that its value stays on the same
// line. Nothing checks the nesting: callers must pair keys with values and opens with closes.
std::string json_string(const std::string &s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        q += "\\\"";
        break;
      case '\\':
        q += "\\\\";
        break;
      case '\n':
        q += "\\n";
        break;
      case '\t':
        q += "\\t";
        break;
      case '\r':
        q += "\\r";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          // Header texts are bytes, not necessarily UTF-8: each byte that
          // is no printable ASCII is written as the code point of its value.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          q += buf;
        } else {
          q += static_cast<char>(c);
        }
    }
  }
  return q + "\"";
}

// The value after a key takes none of the punctuation, as the key already did. For a second member
// at depth 1 this appends a comma, a line break and two blanks.
void Json::before_value() {
  if (after_key) {
    after_key = false;
    return;
  }
  if (!fresh.empty()) {
    if (!fresh.back()) out += ",";
    fresh.back() = false;
    out += "\n" + std::string(2 * fresh.size(), ' ');
  }
}

// The bracket is placed as a member of the parent, so its own flag is pushed only afterwards.
Json &Json::open(char bracket) {
  before_value();
  out += bracket;
  fresh.push_back(true);
  return *this;
}

// Needs an open container. The flag is popped before indenting, so the bracket lines up with the
// parent's members; an empty container closes at once, as {}.
Json &Json::close(char bracket) {
  bool empty = fresh.back();
  fresh.pop_back();
  if (!empty) out += "\n" + std::string(2 * fresh.size(), ' ');
  out += bracket;
  return *this;
}

Json &Json::key(const std::string &k) {
  before_value();
  out += json_string(k) + ": ";
  after_key = true;
  return *this;
}

Json &Json::value(const std::string &s) {
  before_value();
  out += json_string(s);
  return *this;
}

// Without this overload a string literal would convert to bool and be written as true.
Json &Json::value(const char *s) { return value(std::string(s)); }

// An integral 12 becomes 12.0, while 1e+30 is left as it is because of its e.
Json &Json::value(double v) {
  before_value();
  std::string t = shortest(v);
  // An integral value keeps a ".0", so that readers take it as a real.
  if (t != "nan" && t.find_first_of(".e") == std::string::npos) t += ".0";
  out += t == "nan" ? "null" : t;
  return *this;
}

Json &Json::value(int v) { return value(static_cast<long>(v)); }

Json &Json::value(long v) {
  before_value();
  out += std::to_string(v);
  return *this;
}

Json &Json::value(bool v) {
  before_value();
  out += v ? "true" : "false";
  return *this;
}

Json &Json::null() {
  before_value();
  out += "null";
  return *this;
}

// The caller must have opened an object. A top-level grid still gets both parent keys, as null, so
// that the set of members is constant.
void subgrid_members(Json &j, const TAVO_REC &r) {
  j.key("index").value(r.rec_num).key("name").value(trimmed(r.record_name));
  if (r.parent != nullptr) {
    j.key("parent").value(trimmed(r.parent->record_name));
    j.key("parent_index").value(r.parent->rec_num);
  } else {
    j.key("parent").null().key("parent_index").null();
  }
  j.key("depth").value(depth_of(&r));
  j.key("lon_min").value(r.lon_min).key("lat_min").value(r.lat_min);
  j.key("lon_max").value(r.lon_max).key("lat_max").value(r.lat_max);
  j.key("rows").value(r.nrows).key("columns").value(r.ncols).key("nodes").value(r.num);
}

}  // namespace tool
