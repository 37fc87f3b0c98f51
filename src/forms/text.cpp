// text.cpp -- text lines, tokens and numbers.
//
// The primitives under the text grid-file reader: fetch the next meaningful
// line (comments and blank lines skipped), trim whitespace, cut a line into
// the tokens of a TAVO_TOKEN, and parse numbers whose decimal point is '.'
// (or, in a strict number, ',') whatever the locale.  Whitespace is what isspace() says in
// the current locale, each byte classified as an unsigned char.
//
// Nothing here keeps state: the locale's decimal point is fetched on every
// call, and the caller owns every buffer and token record.

#include <ctype.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "forms/forms_internal.h"
#include "tavo_test_internal.h"

namespace {

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Writes terminators over the whitespace that ends the text from start up to
// (not including) end, so that the text from start ends at its last
// non-whitespace character.
void trim_trailing(char *start, char *end) {
  while (end > start && is_space(end[-1])) --end;
  *end = '\0';
}

// Does c end a token?  With no delimiter set any whitespace does; otherwise
// only the first character of the set (the rest of the set is never used).
bool is_delim(char c, const char *delims) {
  return delims[0] == '\0' ? is_space(c) : c == delims[0];
}

// Skips the decimal digits (ASCII only, in every locale) at p; returns how
// many there were.
size_t skip_digits(const char *&p) {
  const char *start = p;
  while (*p >= '0' && *p <= '9') ++p;
  return static_cast<size_t>(p - start);
}

// strtod of s whose character at separator (or none) is the decimal point,
// whatever the locale: the conversion follows the locale, so a copy of s
// with the locale's point (a string: it may be more than one byte) in that
// place is converted.  *end_ok tells whether the whole copy was a number.
double strtod_at(const char *s, const char *separator, bool *end_ok) {
  const char *point = tavo_decimal_point();
  const size_t point_len = strlen(point);
  char work[2 * (TAVO_MAX_LINE + 1)];
  const size_t room = sizeof work - point_len - 1;
  size_t len = strlen(s);
  const bool cut = len > room;  // longer than any line: not a number read whole
  if (cut) len = room;
  size_t head = separator != nullptr ? static_cast<size_t>(separator - s) : len;
  if (head > len) head = len;
  memcpy(work, s, head);
  size_t at = head;
  if (separator != nullptr && head < len) {
    memcpy(work + at, point, point_len);
    at += point_len;
    ++head;
  }
  memcpy(work + at, s + head, len - head);
  work[at + len - head] = '\0';
  char *end = nullptr;
  const double v = strtod(work, &end);
  *end_ok = !cut && end != work && *end == '\0';
  return v;
}

}  // namespace

char *tavo_strip(char *str) {
  while (is_space(*str)) ++str;
  trim_trailing(str, str + strlen(str));
  return str;
}

char *tavo_strip_buf(char *str) {
  char *text = tavo_strip(str);
  if (text != str) memmove(str, text, strlen(text) + 1);
  return str;
}

char *tavo_text8(char *buf, const char *field) {
  memcpy(buf, field, 8);
  buf[8] = '\0';
  return tavo_strip(buf);
}

int tavo_strncpy(char *buf, const char *str, int n) {
  int i = 0;
  for (; i < n - 1 && str[i] != '\0'; ++i) buf[i] = str[i];
  buf[i] = '\0';
  return i;
}

int tavo_str_tokenize(TAVO_TOKEN *ptoks, const char *line, const char *delims, int maxtoks) {
  if (ptoks == nullptr) return 0;
  if (maxtoks <= 0 || maxtoks > TAVO_MAX_TOKS) maxtoks = TAVO_MAX_TOKS;
  if (line == nullptr) line = "";
  if (delims == nullptr) delims = "";

  char *buf = ptoks->buf;
  tavo_strncpy(buf, line, static_cast<int>(sizeof ptoks->buf));
  tavo_strip_buf(buf);
  ptoks->num = 0;
  if (buf[0] == '\0') return 0;

  // The terminator of the whole line stays in place however the tokens are
  // cut, so it serves as the empty string of the unused slots.
  char *line_end = buf + strlen(buf);

  char **toks = ptoks->toks;
  toks[0] = buf;
  int n = 1;
  char *pos = buf;
  while (n < maxtoks) {
    // A double quote opens and closes a span in which nothing ends the
    // token; single quotes do not protect delimiters.
    bool quoted = false;
    while (*pos != '\0') {
      if (*pos == '"') quoted = !quoted;
      else if (!quoted && is_delim(*pos, delims)) break;
      ++pos;
    }
    // No delimiter left: the last token runs to the end of the line.
    if (*pos == '\0') break;
    *pos = '\0';
    trim_trailing(toks[n - 1], pos);
    ++pos;
    while (is_space(*pos)) ++pos;
    toks[n++] = pos;  // may be empty, at the end of the line
  }

  // A token enclosed in a matching pair of quotes loses them.
  for (int i = 0; i < n; ++i) {
    char *t = toks[i];
    size_t len = strlen(t);
    if (len == 0 || (t[0] != '\'' && t[0] != '"') || t[len - 1] != t[0]) continue;
    if (len == 1) {
      t[0] = '\0';  // a lone quote character: the empty token
      continue;
    }
    t[len - 1] = '\0';
    toks[i] = tavo_strip_buf(t + 1);
  }

  for (int i = n; i < maxtoks; ++i) toks[i] = line_end;
  ptoks->num = n;
  return n;
}

char *tavo_read_line(FILE *fp, char *buf, size_t buflen) {
  // fgets takes an int; with room for no character nothing can be read.
  int len = buflen > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(buflen);
  if (len < 2) return nullptr;
  // A physical line longer than len - 1 comes back in pieces, each of which
  // is a line of its own.
  for (;;) {
    // Cleared first, so that a newline in buf can only come from this read,
    // even when the line holds NUL bytes.
    memset(buf, 0, static_cast<size_t>(len));
    if (fgets(buf, len, fp) == nullptr) return nullptr;  // end of file or read error
    // Everything from '#' on is a comment, wherever it stands, up to the end
    // of the physical line: when this piece stops short of the newline, the
    // rest of a long comment is dropped rather than read as a line.
    char *hash = strchr(buf, '#');
    if (hash != nullptr) {
      if (memchr(buf, '\n', static_cast<size_t>(len - 1)) == nullptr) {
        int c;
        while ((c = getc(fp)) != EOF && c != '\n') {}
      }
      *hash = '\0';
    }
    char *text = tavo_strip(buf);
    if (*text != '\0') return text;
  }
}

int tavo_read_toks(FILE *fp, TAVO_TOKEN *ptok, int maxtoks) {
  char line[TAVO_MAX_LINE + 1];
  const char *text = tavo_read_line(fp, line, sizeof line);
  if (text == nullptr) return -1;
  // The tokens are copied into ptok->buf, so they outlive line.
  return tavo_str_tokenize(ptok, text, nullptr, maxtoks);
}

const char *tavo_decimal_point(void) {
  const struct lconv *lc = localeconv();
  if (lc == nullptr || lc->decimal_point == nullptr || lc->decimal_point[0] == '\0') return ".";
  return lc->decimal_point;
}

double tavo_atod(char *s) {
  if (s == nullptr || s[0] == '\0') return 0.0;
  // Text grid files write '.' whatever the locale, while the conversion
  // follows the locale: the locale's decimal point takes the place of the
  // first '.'.  A one-byte point is put there in s itself; a longer one
  // does not fit, and a copy is converted.
  const char *point = tavo_decimal_point();
  char *dot = strchr(s, '.');
  if (dot != nullptr && point[0] != '.') {
    if (point[1] != '\0') {
      bool whole;
      return strtod_at(s, dot, &whole);
    }
    *dot = point[0];
  }
  // strtod, not atof: atof leaves a value out of range undefined, while
  // strtod gives +-HUGE_VAL (infinity) or a denormal/zero.
  return strtod(s, nullptr);
}

TAVO_BOOL tavo_parse_decimal(const char *s, double *value) {
  if (s == nullptr) return TAVO_FALSE;
  // The whole text must be: an optional sign, digits with at most one
  // decimal separator ('.' or ',') and at least one digit, then optionally
  // 'e' or 'E', an optional sign and digits.  Anything else (blanks, a
  // Fortran 'D' exponent, a second point, hexadecimal, "nan", "inf") is no
  // number of a text grid file.
  const char *p = s;
  if (*p == '+' || *p == '-') ++p;
  size_t digits = skip_digits(p);
  if (*p == '.' || *p == ',') {
    ++p;
    digits += skip_digits(p);
  }
  if (digits == 0) return TAVO_FALSE;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (skip_digits(p) == 0) return TAVO_FALSE;
  }
  if (*p != '\0') return TAVO_FALSE;

  // Beyond the range of a double the nearest is an infinity: refused.  A
  // value below the smallest double becomes a subnormal or zero, as the
  // nearest double to its text.
  const double v = tavo_decimal_nearest(s);
  if (!isfinite(v)) return TAVO_FALSE;
  *value = v;
  return TAVO_TRUE;
}
