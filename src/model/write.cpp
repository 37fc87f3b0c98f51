// write.cpp -- the write entry point: the checks that every form needs
// before any file is made, then the writer of the form that forms/ finds
// for the output's extension.

#include "forms/forms.h"
#include "model/model.h"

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

}  // namespace

int tavo_write_file(TAVO_HDR *hdr, const char *path, int byte_order) {
  if (hdr == nullptr) return TAVO_ERR_NULL_HDR;
  if (path == nullptr || *path == '\0') return TAVO_ERR_NULL_PATHNAME;
  if (hdr->num_recs == 0) return TAVO_ERR_HDRS_NOT_READ;
  if (!hdr->keep_orig) return TAVO_ERR_ORIG_DATA_NOT_KEPT;
  if (!all_values_read(hdr)) return TAVO_ERR_DATA_NOT_READ;
  // The writers put out the kept images.  A handle whose load failed while
  // allocating them says keep_orig but has none to write the headers from.
  if (hdr->overview == nullptr || hdr->subfiles == nullptr) return TAVO_ERR_ORIG_DATA_NOT_KEPT;

  const TAVO_FORM *form = tavo_form_of_path(path);
  if (form == nullptr) return TAVO_ERR_UNKNOWN_FILE_TYPE;
  return form->write(hdr, path, byte_order);
}
