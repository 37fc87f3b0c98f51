// forms.cpp -- the table of file forms and its lookups, the file type of a
// path that tavo_filetype gives from it, and the opening and closing of an
// output file that the binary and text writers share.
//
// A form's extensions are written here and nowhere else: tavo_filetype,
// the load and write entry points and the handle's mutex all ask this
// table.  A build without libtiff keeps the GeoTIFF entry, whose loader
// and writer (tif_off.cpp) then say why they cannot.

#include <string.h>

#include "base/base.h"
#include "forms/forms_internal.h"
#include "model/model.h"

namespace {

// Each entry: type, extensions, reads_stream, reads_on_demand, load, write.
const TAVO_FORM FORMS[] = {
    {TAVO_FILE_TYPE_BIN,
     {".gsb", nullptr, nullptr},
     /* reads_stream */ TAVO_TRUE,
     /* reads_on_demand */ TAVO_TRUE,
     tavo_load_file_bin,
     tavo_write_file_bin},
    // A text file always loads whole.
    {TAVO_FILE_TYPE_ASC,
     {".gsa", nullptr, nullptr},
     /* reads_stream */ TAVO_TRUE,
     /* reads_on_demand */ TAVO_FALSE,
     tavo_load_file_asc,
     tavo_write_file_text},
    // libtiff opens the file by its path.
    {TAVO_FILE_TYPE_TIF,
     {".tif", ".tiff", nullptr},
     /* reads_stream */ TAVO_FALSE,
     /* reads_on_demand */ TAVO_TRUE,
     tavo_load_file_tif,
     tavo_write_file_tif},
};

}  // namespace

const TAVO_FORM *tavo_form_of_type(int type) {
  for (const TAVO_FORM &form : FORMS)
    if (form.type == type) return &form;
  return nullptr;
}

// The whole text from the last dot must be an extension: "x.gsb.bak" and
// "a.gsb/x" name no form.
const TAVO_FORM *tavo_form_of_path(const char *path) {
  if (path == nullptr || *path == '\0') return nullptr;
  const char *dot = strrchr(path, '.');
  if (dot == nullptr) return nullptr;
  for (const TAVO_FORM &form : FORMS)
    for (const char *ext : form.extensions)
      if (ext != nullptr && tavo_strcmp_i(dot, ext) == 0) return &form;
  return nullptr;
}

TAVO_EXPORT int tavo_filetype(const char *tavofile) {
  const TAVO_FORM *form = tavo_form_of_path(tavofile);
  return form != nullptr ? form->type : TAVO_FILE_TYPE_UNKNOWN;
}

int tavo_write_stream_file(TAVO_HDR *hdr, const char *path, const char *mode,
                           void (*put)(FILE *fp, TAVO_HDR *hdr, int byte_order), int byte_order) {
  // A path the handle could not hold is refused, as on loading.
  if (strlen(path) > TAVO_MAX_PATH) return TAVO_ERR_CANNOT_OPEN_FILE;
  FILE *fp = fopen(path, mode);
  if (fp == nullptr) return TAVO_ERR_CANNOT_OPEN_FILE;
  put(fp, hdr, byte_order);
  int rc = ferror(fp) ? TAVO_ERR_IOERR : TAVO_ERR_OK;
  if (fclose(fp) != 0 && rc == TAVO_ERR_OK) rc = TAVO_ERR_IOERR;
  return rc;
}
