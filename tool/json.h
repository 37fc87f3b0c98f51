// json.h -- a small writer of JSON documents, for the --json outputs.
//
// Values are written as they come: the caller opens and closes objects and
// arrays in order, and the writer puts the commas, the indentation and the
// escapes.  Numbers are written in the shortest form that reads back as
// the same double; a NaN or an infinity, which JSON cannot hold, as null.
#ifndef TAVO_TOOL_JSON_H
#define TAVO_TOOL_JSON_H

#include <string>
#include <vector>

#include "tavo.h"

namespace tool {

class Json {
 public:
  Json &begin_object() { return open('{'); }
  Json &end_object() { return close('}'); }
  Json &begin_array() { return open('['); }
  Json &end_array() { return close(']'); }
  Json &key(const std::string &k);  // the next value's name in an object
  Json &value(const std::string &s);
  Json &value(const char *s);
  Json &value(double v);
  Json &value(int v);
  Json &value(long v);
  Json &value(bool v);
  Json &null();
  // The document, with a final newline.
  std::string text() const { return out + "\n"; }

 private:
  Json &open(char bracket);
  Json &close(char bracket);
  void before_value();
  std::string out;
  std::vector<bool> fresh;  // per open container: no member written yet
  bool after_key = false;
};

std::string json_string(const std::string &s);

// The members that describe a sub-grid, shared by list --json and coverage:
// index, name, parent, parent_index, depth, the extent in degrees, rows,
// columns and nodes.
void subgrid_members(Json &j, const TAVO_REC &r);

}  // namespace tool

#endif
