// write.cpp -- the write entry point: the checks before any file is made,
// the choice of writer by the output's extension, and what both writers
// share: opening the output, and the error check and close at the end.

#include <math.h>
#include <string.h>

#include "forms/forms.h"
#include "model/model.h"
#include "tavo_test_internal.h"

namespace {

// Every active record must have its values in memory: a handle that came
// back from a failed binary load can hold values for its first records only.
bool all_values_read(const TAVO_HDR *hdr) {
  if (hdr->first_parent == nullptr || hdr->recs == nullptr) return false;
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *rec = &hdr->recs[i];
    if (rec->active && rec->shifts == nullptr) return false;
  }
  return true;
}

// Whether every number that a text file would hold is finite: the four
// overview doubles, the six of each active sub-file, and the values of its
// nodes.  A damaged binary file can hold a NaN or an infinity, which the
// text writer could only print as a word that the text reader refuses.
bool all_finite_for_text(const TAVO_HDR *hdr) {
  const TAVO_FILE_OV *ov = hdr->overview;
  if (!isfinite(ov->d_major_f) || !isfinite(ov->d_minor_f) || !isfinite(ov->d_major_t) ||
      !isfinite(ov->d_minor_t))
    return false;
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *rec = &hdr->recs[i];
    if (!rec->active) continue;
    const TAVO_FILE_SF *sf = &hdr->subfiles[rec->rec_num];
    const double bounds[] = {sf->d_s_lat, sf->d_n_lat,   sf->d_e_lon,
                             sf->d_w_lon, sf->d_lat_inc, sf->d_lon_inc};
    for (double v : bounds)
      if (!isfinite(v)) return false;
    for (int k = 0; k < rec->num; k++) {
      if (!isfinite(rec->shifts[k][0]) || !isfinite(rec->shifts[k][1])) return false;
      if (rec->accurs != nullptr && (!isfinite(rec->accurs[k][0]) || !isfinite(rec->accurs[k][1])))
        return false;
    }
  }
  return true;
}

// Opens path ("wb" for binary, "w" for text), writes the whole file with
// the writer of its kind, and closes it.  The stream's sticky error
// indicator collects every failed write; the close flushes the last buffer,
// whose failure counts the same.  A file cut short by an error stays as far
// as it was written.
int write_to_path(TAVO_HDR *hdr, const char *path, int file_type, int byte_order) {
  // A path the handle could not hold is refused, as on loading.
  if (strlen(path) > TAVO_MAX_PATH) return TAVO_ERR_CANNOT_OPEN_FILE;
  FILE *fp = fopen(path, file_type == TAVO_FILE_TYPE_BIN ? "wb" : "w");
  if (fp == nullptr) return TAVO_ERR_CANNOT_OPEN_FILE;

  if (file_type == TAVO_FILE_TYPE_BIN) {
    tavo_write_bin(fp, hdr, byte_order);
  } else {
    tavo_write_asc(fp, hdr);
  }

  int rc = ferror(fp) ? TAVO_ERR_IOERR : TAVO_ERR_OK;
  if (fclose(fp) != 0 && rc == TAVO_ERR_OK) rc = TAVO_ERR_IOERR;
  return rc;
}

}  // namespace

int tavo_write_file_bin(TAVO_HDR *hdr, const char *path, int byte_order) {
  return write_to_path(hdr, path, TAVO_FILE_TYPE_BIN, byte_order);
}

int tavo_write_file_asc(TAVO_HDR *hdr, const char *path) {
  return write_to_path(hdr, path, TAVO_FILE_TYPE_ASC, TAVO_ENDIAN_INPUT_FILE);
}

int tavo_write_file(TAVO_HDR *hdr, const char *path, int byte_order) {
  if (hdr == nullptr) return TAVO_ERR_NULL_HDR;
  if (path == nullptr || *path == '\0') return TAVO_ERR_NULL_PATHNAME;
  if (hdr->num_recs == 0) return TAVO_ERR_HDRS_NOT_READ;
  if (!hdr->keep_orig) return TAVO_ERR_ORIG_DATA_NOT_KEPT;
  if (!all_values_read(hdr)) return TAVO_ERR_DATA_NOT_READ;
  // The writers put out the kept images.  A handle whose load failed while
  // allocating them says keep_orig but has none to write the headers from.
  if (hdr->overview == nullptr || hdr->subfiles == nullptr) return TAVO_ERR_ORIG_DATA_NOT_KEPT;

  // byte_order plays no part in a text file.
  const int file_type = tavo_filetype(path);
  if (file_type == TAVO_FILE_TYPE_TIF) return tavo_write_file_tif(hdr, path, byte_order);
  if (file_type != TAVO_FILE_TYPE_BIN && file_type != TAVO_FILE_TYPE_ASC)
    return TAVO_ERR_UNKNOWN_FILE_TYPE;
  if (file_type == TAVO_FILE_TYPE_ASC && !all_finite_for_text(hdr)) return TAVO_ERR_NOT_FINITE;
  return write_to_path(hdr, path, file_type, byte_order);
}
