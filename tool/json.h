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

namespace tool {

class Json {
 public:
  Json &begin_object();
  Json &end_object();
  Json &begin_array();
  Json &end_array();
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
  void before_value();
  std::string out;
  std::vector<bool> fresh;  // per open container: no member written yet
  bool after_key = false;
};

std::string json_string(const std::string &s);

}  // namespace tool

#endif
