// gsa_read.cpp -- the text grid file reader.
//
// A text grid file (".gsa") holds the records of the binary file one field
// per line: 11 overview lines, then for each sub-file 11 header lines and
// GS_COUNT data lines, then a line "END".  A header line is a keyword and a
// value that is the rest of the line; the keyword is never checked (lines are
// taken by position) but kept, cut or blank-padded to 8 characters, as the
// image's name field, so that validation can report and repair it.  A data
// line holds a latitude shift, a longitude shift (positive west) and,
// optionally, their two accuracies, in the GS_TYPE unit.
//
// Every header number and node value must be a decimal number in full, with
// '.' or ',' as its decimal point in every locale, and a node value must be
// finite as a float: a line holding anything else is refused (323) rather
// than read as the number its text happens to start with.  Integer header
// values are read as atoi reads them.
//
// The loader builds the same images and records as the binary loader, and
// either returns a complete handle with its file closed or releases all it
// made and returns none.

#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <limits>

#include "base/base.h"
#include "forms/forms_internal.h"
#include "model/model.h"
#include "search/search.h"

// Data values are narrowed to float: with IEEE floats a value beyond the
// float range becomes an infinity (refused) rather than something undefined.
static_assert(std::numeric_limits<float>::is_iec559, "IEEE single precision required");

namespace {

// Token limits: a header line is a keyword and the rest of the line; a data
// line is at most 4 numbers, the fourth token taking whatever follows.
constexpr int HDR_TOKS = 2;
constexpr int DATA_TOKS = 4;

// Lower bounds on the bytes that the lines a count announces take.  A data
// line has two numbers, a separator and a newline ("1 2\n"); a header line
// at least a keyword character and a newline.  A sub-file is 11 header lines
// and at least one data line.  The last line of the file may lack its
// newline, so n lines of at least m bytes need at least n * m - 1 bytes.
constexpr long long DATA_LINE_MIN = 4;
constexpr long long SUBFILE_MIN = 11 * 2 + DATA_LINE_MIN;

// Bytes left between the file position and the end of the file, or -1 when
// the size cannot be known (not a regular file).
long long bytes_left(FILE *fp) {
  const int64_t size = tavo_stream_size(fp);
  if (size < 0) return -1;
  long pos = ftell(fp);
  if (pos < 0) return -1;
  long long left = static_cast<long long>(size) - pos;
  return left < 0 ? 0 : left;
}

// Can the rest of the file hold count items of at least min_bytes each?  A
// count from a damaged header must never justify an allocation beyond what
// the file can hold; such a count ends in the error its lines meet first.
bool fits_in_file(FILE *fp, long long count, long long min_bytes) {
  long long left = bytes_left(fp);
  return left < 0 || count * min_bytes - 1 <= left;
}

// An integer value as atoi reads it (leading whitespace, sign, digits up to
// the first other character, 0 without digits), except that a value beyond
// the int range saturates instead of being undefined.
int read_int(const char *s) {
  long v = strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Copies src into the 8 bytes of tgt, cut at 8 or padded with blanks; no
// terminator.  An absent src gives 8 blanks.
void strcpy_pad(char *tgt, const char *src) {
  int i = 0;
  if (src != nullptr)
    for (; i < 8 && src[i] != '\0'; ++i) tgt[i] = src[i];
  for (; i < 8; ++i) tgt[i] = ' ';
}

// Reads the next header line: stores its keyword in name (8 characters, no
// terminator) and leaves the value in tok->toks[1].  Once a line gave a
// token, both slots are filled: the tokeniser points an absent value at an
// empty string.  Without a token (end of file) no slot may be read.
int read_hdr_line(TAVO_HDR *hdr, TAVO_TOKEN *tok, char *name) {
  if (tavo_read_toks(hdr->fp, tok, HDR_TOKS) < 1) return TAVO_ERR_UNEXPECTED_EOF;
  strcpy_pad(name, tok->toks[0]);
  return TAVO_ERR_OK;
}

int read_text(TAVO_HDR *hdr, char *name, char *text) {
  TAVO_TOKEN tok;
  int rc = read_hdr_line(hdr, &tok, name);
  if (rc == TAVO_ERR_OK) strcpy_pad(text, tok.toks[1]);
  return rc;
}

// A header number: the whole value must be a decimal number.
int read_number(TAVO_HDR *hdr, char *name, double *value) {
  TAVO_TOKEN tok;
  int rc = read_hdr_line(hdr, &tok, name);
  if (rc == TAVO_ERR_OK && !tavo_parse_decimal(tok.toks[1], value)) rc = TAVO_ERR_INVALID_LINE;
  return rc;
}

int read_integer(TAVO_HDR *hdr, char *name, int *value) {
  TAVO_TOKEN tok;
  int rc = read_hdr_line(hdr, &tok, name);
  if (rc == TAVO_ERR_OK) *value = read_int(tok.toks[1]);
  return rc;
}

// One node value: a decimal number in full that is finite once narrowed
// to the float it is stored as.
bool read_node_value(const char *text, float *value) {
  double v;
  if (!tavo_parse_decimal(text, &v)) return false;
  *value = static_cast<float>(v);
  return isfinite(*value);
}

// Reads the next data line into values (latitude shift, longitude shift,
// latitude accuracy, longitude accuracy).  The line must hold 2 or 4
// numbers; of a line of 5 or more the fourth token holds the rest of the
// line, and the longitude accuracy is read from the start of it, the rest
// being ignored.  A line of 2 numbers gives accuracies of 0.  Every line is
// checked in full, whether or not its values are kept.
int read_data_line(TAVO_HDR *hdr, float values[4]) {
  TAVO_TOKEN tok;
  int ntoks = tavo_read_toks(hdr->fp, &tok, DATA_TOKS);
  if (ntoks < 0) return TAVO_ERR_UNEXPECTED_EOF;
  if (ntoks != 2 && ntoks != 4) return TAVO_ERR_INVALID_LINE;
  if (ntoks == 4) {
    char *rest = tok.toks[3];
    while (*rest != '\0' && !isspace(static_cast<unsigned char>(*rest))) ++rest;
    *rest = '\0';
  }
  values[2] = values[3] = 0.0f;
  for (int k = 0; k < ntoks; ++k)
    if (!read_node_value(tok.toks[k], &values[k])) return TAVO_ERR_INVALID_LINE;
  return TAVO_ERR_OK;
}

// A count that the rest of the file cannot hold ends the load with an
// error whatever is stored, so nothing is allocated for it.  The lines that
// are there are still read as the count asks, for the error they meet first
// (a bad line, a bad header value, or the end of the file).
int skip_data_lines(TAVO_HDR *hdr, int count) {
  float values[4];
  for (int i = 0; i < count; ++i) {
    int rc = read_data_line(hdr, values);
    if (rc != TAVO_ERR_OK) return rc;
  }
  return TAVO_ERR_OK;
}

// Header fields first to last - 1 of fields, one line each, into the
// image: the value read as the field's kind says.
int read_fields(TAVO_HDR *hdr, void *image, const TAVO_FIELD *fields, int first, int last) {
  for (int i = first; i < last; i++) {
    const TAVO_FIELD *f = &fields[i];
    char *name = tavo_field_name(image, f);
    void *value = tavo_field_value(image, f);
    int rc;
    if (f->kind == TAVO_FIELD_INT) {
      rc = read_integer(hdr, name, static_cast<int *>(value));
    } else if (f->kind == TAVO_FIELD_TEXT) {
      rc = read_text(hdr, name, static_cast<char *>(value));
    } else {
      rc = read_number(hdr, name, static_cast<double *>(value));
    }
    if (rc != TAVO_ERR_OK) return rc;
  }
  return TAVO_ERR_OK;
}

// The 11 overview lines into ov; sets num_recs, gs_type and the unit
// factors of hdr.
int read_ov_asc(TAVO_HDR *hdr, TAVO_FILE_OV *ov) {
  memset(ov, 0, sizeof *ov);  // the pad fields stay 0

  // Each count (NUM_OREC, NUM_SREC, NUM_FILE) is checked before the next
  // line is read.
  int rc = read_fields(hdr, ov, tavo_ov_fields, 0, 1);
  if (rc != TAVO_ERR_OK) return rc;
  if (ov->i_num_orec != 11) return TAVO_ERR_INV_NUM_OREC;

  rc = read_fields(hdr, ov, tavo_ov_fields, 1, 2);
  if (rc != TAVO_ERR_OK) return rc;
  if (ov->i_num_srec != 11) return TAVO_ERR_INV_NUM_SREC;

  rc = read_fields(hdr, ov, tavo_ov_fields, 2, 3);
  if (rc != TAVO_ERR_OK) return rc;
  if (ov->i_num_file < 1) return TAVO_ERR_INV_NUM_FILE;
  hdr->num_recs = ov->i_num_file;

  rc = read_fields(hdr, ov, tavo_ov_fields, 3, TAVO_NUM_FIELDS);
  if (rc != TAVO_ERR_OK) return rc;

  return tavo_set_gs_type(hdr, ov->s_gs_type);
}

// The 11 header lines of a sub-file into sf.
int read_sf_asc(TAVO_HDR *hdr, TAVO_FILE_SF *sf) {
  memset(sf, 0, sizeof *sf);  // the pad field stays 0

  // Coordinates and increments in the GS_TYPE unit, longitudes positive
  // west, as in the binary file.
  int rc = read_fields(hdr, sf, tavo_sf_fields, 0, TAVO_NUM_FIELDS);
  if (rc != TAVO_ERR_OK) return rc;
  if (sf->i_gs_count < 1) return TAVO_ERR_INV_GS_COUNT;
  return TAVO_ERR_OK;
}

// The GS_COUNT data lines of rec, stored when read_data (the accuracies too
// when the handle keeps its images), checked in any case.
int read_data_asc(TAVO_HDR *hdr, TAVO_REC *rec, TAVO_BOOL read_data) {
  const int num = rec->num;
  if (!fits_in_file(hdr->fp, num, DATA_LINE_MIN)) {
    int rc = skip_data_lines(hdr, num);
    return rc != TAVO_ERR_OK ? rc : TAVO_ERR_UNEXPECTED_EOF;
  }

  if (read_data) {
    int rc = tavo_alloc_values(hdr, rec);
    if (rc != TAVO_ERR_OK) return rc;
  }

  // One line per node, in file order: rows south to north, each row east to
  // west.
  for (int i = 0; i < num; ++i) {
    float values[4];
    int rc = read_data_line(hdr, values);
    if (rc != TAVO_ERR_OK) return rc;
    if (!read_data) continue;
    tavo_node_from_file(rec, i, values);
  }
  return TAVO_ERR_OK;
}

// The end line; a missing or wrong one sets TAVO_FIX_END_MISSING.
int read_er_asc(TAVO_HDR *hdr) {
  // The whole line is one token, so "END OF FILE" is not an end line.  A
  // missing or wrong end line is repaired, not an error.
  TAVO_TOKEN tok;
  if (tavo_read_toks(hdr->fp, &tok, 1) < 1 || tavo_strcmp_i(tok.toks[0], "END") != 0)
    hdr->fixed |= TAVO_FIX_END_MISSING;
  return TAVO_ERR_OK;
}

int first_subfile_error(TAVO_HDR *hdr, int count) {
  for (int i = 0; i < count; ++i) {
    TAVO_FILE_SF sf;
    int rc = read_sf_asc(hdr, &sf);
    if (rc == TAVO_ERR_OK) rc = skip_data_lines(hdr, sf.i_gs_count);
    if (rc != TAVO_ERR_OK) return rc;
  }
  return TAVO_ERR_UNEXPECTED_EOF;
}

// Everything of the load after the handle exists; returns the first error.
int load_asc(TAVO_HDR *hdr, TAVO_BOOL read_data) {
  TAVO_FILE_OV ov;
  int rc = read_ov_asc(hdr, &ov);
  if (rc != TAVO_ERR_OK) return rc;

  const int n = hdr->num_recs;
  if (!fits_in_file(hdr->fp, n, SUBFILE_MIN)) return first_subfile_error(hdr, n);

  hdr->num_parents = 0;
  rc = tavo_alloc_recs(hdr, n, &ov);
  if (rc != TAVO_ERR_OK) return rc;

  for (int i = 0; i < n; ++i) {
    TAVO_FILE_SF sf;
    rc = read_sf_asc(hdr, &sf);
    if (rc != TAVO_ERR_OK) return rc;
    if (hdr->subfiles != nullptr) hdr->subfiles[i] = sf;
    // The record's offset is the file position here, after the header lines.
    rc = tavo_sf_to_rec(hdr, &sf, i);
    if (rc != TAVO_ERR_OK) return rc;
    rc = read_data_asc(hdr, &hdr->recs[i], read_data);
    if (rc != TAVO_ERR_OK) return rc;
  }

  read_er_asc(hdr);
  return tavo_fix_ptrs(hdr);
}

}  // namespace

TAVO_HDR *tavo_load_file_asc(const char *tavofile, FILE *fp, TAVO_BOOL keep_orig,
                             TAVO_BOOL read_data, TAVO_EXTENT *extent, int *prc) {
  // A text file always loads whole: the extent is not used.
  (void)extent;
  int rc = TAVO_ERR_OK;
  TAVO_HDR *hdr = fp != nullptr ? tavo_create_stream(tavofile, fp, TAVO_FILE_TYPE_ASC, &rc)
                                : tavo_create(tavofile, TAVO_FILE_TYPE_ASC, &rc);
  if (hdr != nullptr) {
    hdr->keep_orig = keep_orig ? TAVO_TRUE : TAVO_FALSE;
    rc = load_asc(hdr, read_data);
    if (rc == TAVO_ERR_OK) {
      // A text handle is never read on demand: it keeps no open file.
      fclose(hdr->fp);
      hdr->fp = nullptr;
      tavo_index_build(hdr);
    } else {
      tavo_delete(hdr);  // also releases the arrays of sub-files read so far
      hdr = nullptr;
    }
  }
  if (prc != nullptr) *prc = rc;
  return hdr;
}
