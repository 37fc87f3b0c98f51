// load_asc.cpp -- the text grid file reader (first cut, being filled in).
#include "tavo_internal.h"

void tavo_strcpy_pad(char *tgt, const char *src) {
  (void)src;
  // Exactly eight blanks are written with no terminating NUL, so tgt needs room for eight bytes
  // and cannot be read as a C string afterwards.
  for (int i = 0; i < 8; i++) tgt[i] = ' ';
}
int tavo_read_ov_asc(TAVO_HDR *hdr, TAVO_FILE_OV *ov) {
  (void)hdr; (void)ov;
  return TAVO_ERR_UNEXPECTED_EOF;
}
int tavo_read_sf_asc(TAVO_HDR *hdr, TAVO_FILE_SF *sf) {
  (void)hdr; (void)sf;
  return TAVO_ERR_UNEXPECTED_EOF;
}
int tavo_read_data_asc(TAVO_HDR *hdr, TAVO_REC *rec, TAVO_BOOL read_data) {
  (void)hdr; (void)rec; (void)read_data;
  return TAVO_ERR_UNEXPECTED_EOF;
}
int tavo_read_er_asc(TAVO_HDR *hdr) {
  (void)hdr;
  return 0;
}
TAVO_HDR *tavo_load_file_asc(const char *tavofile, TAVO_BOOL keep_orig, TAVO_BOOL read_data,
                             TAVO_EXTENT *extent, int *prc) {
  (void)tavofile; (void)keep_orig; (void)read_data; (void)extent;
  // A caller may pass a null prc; the null return is then its only sign of failure, and there is
  // no handle to delete.
  if (prc) *prc = TAVO_ERR_UNEXPECTED_EOF;
  return nullptr;
}
