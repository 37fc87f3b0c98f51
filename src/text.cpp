// text.cpp -- text lines, tokens and numbers (first cut, being filled in).
#include "tavo_internal.h"

char *tavo_strip(char *str) { return str; }
char *tavo_strip_buf(char *str) { return str; }
int tavo_strncpy(char *buf, const char *str, int n) {
  (void)str;
  // With n of 0 or less there is no room even for the terminator, so buf is not touched.
  if (n > 0) buf[0] = '\0';
  return 0;
}
int tavo_str_tokenize(TAVO_TOKEN *ptoks, const char *line, const char *delims, int maxtoks) {
  (void)line; (void)delims; (void)maxtoks;
  // A null ptoks is accepted; otherwise num agrees with the 0 returned.
  if (ptoks) ptoks->num = 0;
  return 0;
}
char *tavo_read_line(FILE *fp, char *buf, size_t buflen) {
  (void)fp; (void)buf; (void)buflen;
  // buf is not written, so callers must test for null before reading it.
  return nullptr;
}
int tavo_read_toks(FILE *fp, TAVO_TOKEN *ptok, int maxtoks) {
  (void)fp; (void)ptok; (void)maxtoks;
  return -1;
}
double tavo_atod(char *s) {
  (void)s;
  return 0.0;
}
