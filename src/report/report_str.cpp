// report_str.cpp -- the reports written into a string of their own, for
// callers that hold no FILE * (bindings to other languages, a browser).
//
// Each function runs the report on a stream that writes into a buffer that
// grows as needed (open_memstream), then hands the buffer to the caller,
// who releases it with tavo_free_str.

#include <stdio.h>
#include <stdlib.h>

#include "tavo.h"

namespace {

// A report stream and the buffer that receives it.
struct Sink {
  char *text = nullptr;
  size_t len = 0;
  FILE *fp = nullptr;
};

bool sink_open(Sink *s) {
  s->fp = open_memstream(&s->text, &s->len);
  return s->fp != nullptr;
}

// The text written, terminated; NULL, with nothing left allocated, when any
// write failed (the buffer could not grow).
char *sink_close(Sink *s) {
  bool failed = ferror(s->fp) != 0;
  if (fclose(s->fp) != 0) failed = true;
  if (failed || s->text == nullptr) {
    free(s->text);
    return nullptr;
  }
  return s->text;
}

}  // namespace

char *tavo_validate_str(TAVO_HDR *hdr, int *prc) {
  int local_rc;
  if (prc == nullptr) prc = &local_rc;
  Sink s;
  if (!sink_open(&s)) {
    *prc = TAVO_ERR_NO_MEMORY;
    return nullptr;
  }
  const int rc = tavo_validate(hdr, s.fp);
  char *text = sink_close(&s);
  *prc = text != nullptr ? rc : TAVO_ERR_NO_MEMORY;
  return text;
}

char *tavo_dump_str(const TAVO_HDR *hdr, int mode) {
  Sink s;
  if (!sink_open(&s)) return nullptr;
  tavo_dump(hdr, s.fp, mode);
  return sink_close(&s);
}

char *tavo_list_str(const TAVO_HDR *hdr, int mode, TAVO_BOOL do_hdr_line) {
  Sink s;
  if (!sink_open(&s)) return nullptr;
  tavo_list(hdr, s.fp, mode, do_hdr_line);
  return sink_close(&s);
}

// The buffer comes from the C library's malloc, inside open_memstream.
void tavo_free_str(char *str) { free(str); }
