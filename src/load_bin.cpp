// load_bin.cpp -- binary headers, data, load entry point (temporary bodies)
#include "tavo_internal.h"

int tavo_read_ov_bin(TAVO_HDR *, TAVO_FILE_OV *) { return TAVO_ERR_IOERR; }
int tavo_read_sf_bin(TAVO_HDR *, TAVO_FILE_SF *) { return TAVO_ERR_IOERR; }
int tavo_read_er_bin(TAVO_HDR *, TAVO_FILE_END *) { return TAVO_ERR_IOERR; }
int tavo_sf_to_rec(TAVO_HDR *, TAVO_FILE_SF *, int) { return 0; }
int tavo_read_hdrs_bin(TAVO_HDR *) { return TAVO_ERR_IOERR; }
int tavo_read_data_bin(TAVO_HDR *) { return TAVO_ERR_IOERR; }
// Here prc must point to an int: the code is stored without the null check that tavo_load_file
// makes.
TAVO_HDR *tavo_load_file_bin(const char *, TAVO_BOOL, TAVO_BOOL, TAVO_EXTENT *, int *prc) {
  *prc = TAVO_ERR_IOERR;
  return NULL;
}
TAVO_EXPORT TAVO_HDR *tavo_load_file(const char *, TAVO_BOOL, TAVO_BOOL, TAVO_EXTENT *, int *prc) {
  // The path is not looked at, so every call ends in this same code, stored only when prc is
  // given.
  if (prc) *prc = TAVO_ERR_UNKNOWN_FILE_TYPE;
  return NULL;
}
