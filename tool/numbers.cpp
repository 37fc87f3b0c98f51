// numbers.cpp -- exact, locale-independent number texts for the tool.
//
// std::from_chars and std::to_chars neither consult the locale nor round
// twice: a coordinate read and printed with enough digits comes back as the
// same double, whatever LC_NUMERIC says.

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "tool.h"

namespace tool {

bool parse_number(const char *first, const char *last, double *value) {
  // from_chars takes no leading '+'; coordinate files often have one.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '-' || *first == '+')) return false;
  }
  if (first == last) return false;
  double v = 0.0;
  auto res = std::from_chars(first, last, v, std::chars_format::general);
  // The whole text must be the number; an out-of-range value is no
  // coordinate, nor are the infinities and NaNs that from_chars accepts.
  if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool parse_extent(const std::string &text, TAVO_EXTENT *extent) {
  double v[4];
  const char *p = text.data();
  const char *end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    const char *comma =
        static_cast<const char *>(std::memchr(p, ',', static_cast<size_t>(end - p)));
    const char *stop = (i < 3) ? comma : end;
    if (stop == nullptr || (i == 3 && comma != nullptr)) return false;
    if (!parse_number(p, stop, &v[i])) return false;
    p = stop + (i < 3 ? 1 : 0);
  }
  extent->wlon = v[0];
  extent->slat = v[1];
  extent->elon = v[2];
  extent->nlat = v[3];
  return true;
}

char *format_fixed(char *first, double value, int decimals) {
  auto res = std::to_chars(first, first + FIXED_MAX, value, std::chars_format::fixed, decimals);
  // FIXED_MAX holds the longest finite double (309 digits) with 17 decimals,
  // its sign and point; only a larger precision could fail here.
  if (res.ec != std::errc()) {
    std::memcpy(first, "nan", 3);
    return first + 3;
  }
  return res.ptr;
}

std::string shortest(double value) {
  if (!std::isfinite(value)) return "nan";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string fixed_text(double value, int decimals) {
  char buf[FIXED_MAX];
  return std::string(buf, format_fixed(buf, value, decimals));
}

}  // namespace tool
