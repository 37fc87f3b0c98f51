// load.cpp -- the load entry points, which ask forms/ for the form of the
// path or the type and let its loader make the handle; and what the
// loaders share: the GS_TYPE unit of a handle and the turning of a
// sub-file header image into a record.

#include <limits.h>
#include <string.h>

#include "base/base.h"
#include "forms/forms.h"
#include "model/model.h"

int tavo_set_gs_type(TAVO_HDR *hdr, const char *s_gs_type) {
  // GS_TYPE is a keyword-like text: cleaning raises lower case (and flags
  // the repair), so "seconds" names seconds.
  tavo_cleanup_str(hdr, hdr->gs_type, s_gs_type, TAVO_FALSE);
  hdr->gs_type[8] = '\0';
  // The 8 bytes are the unit's name, blank-padded: "SECONDS " and not
  // "SECONDS" with a NUL.  hdr_conv turns header angles into degrees,
  // dat_conv grid values into seconds of arc.
  const TAVO_UNIT *unit = tavo_unit_of_gs_type(hdr->gs_type, 8);
  if (unit == nullptr) return TAVO_ERR_INV_GS_TYPE;
  hdr->hdr_conv = unit->seconds / 3600.0;
  hdr->dat_conv = unit->seconds;
  return TAVO_ERR_OK;
}

int tavo_sf_to_rec(TAVO_HDR *hdr, TAVO_FILE_SF *sf, int n) {
  TAVO_REC *r = &hdr->recs[n];

  tavo_cleanup_str(hdr, r->record_name, sf->s_sub_name, 1);
  memset(r->record_name + 8, 0, sizeof r->record_name - 8);
  tavo_cleanup_str(hdr, r->parent_name, sf->s_parent, 1);
  memset(r->parent_name + 8, 0, sizeof r->parent_name - 8);

  r->active = 1;
  r->parent = nullptr;
  r->sub = nullptr;
  r->next = nullptr;
  r->num_subs = 0;
  r->rec_num = n;

  // For a binary file this is where the grid-shift records begin, right
  // after the header (and its pad).
  r->offset = hdr->fp != nullptr ? static_cast<long>(ftello(hdr->fp)) : 0L;
  r->sskip = 0;
  r->nskip = 0;
  r->wskip = 0;
  r->eskip = 0;
  r->shifts = nullptr;
  r->accurs = nullptr;

  // Files count longitudes positive west: negating turns E_LONG into the
  // larger, east-positive longitude.
  r->lat_min = sf->d_s_lat * hdr->hdr_conv;
  r->lat_max = sf->d_n_lat * hdr->hdr_conv;
  r->lat_inc = sf->d_lat_inc * hdr->hdr_conv;
  r->lon_max = sf->d_e_lon * -hdr->hdr_conv;
  r->lon_min = sf->d_w_lon * -hdr->hdr_conv;
  r->lon_inc = sf->d_lon_inc * hdr->hdr_conv;

  r->num = sf->i_gs_count;

  // Each step rounds to double before the next (no contraction).  A count
  // that saturates the rounding stays at INT_MAX rather than overflowing.
  double lat_span = r->lat_max - r->lat_min;
  double lon_span = r->lon_max - r->lon_min;
  double lat_cells = lat_span / r->lat_inc;
  double lon_cells = lon_span / r->lon_inc;
  int rows = tavo_dtoi(lat_cells);
  int cols = tavo_dtoi(lon_cells);
  r->nrows = rows < INT_MAX ? rows + 1 : INT_MAX;
  r->ncols = cols < INT_MAX ? cols + 1 : INT_MAX;

  if (hdr->lon_min > r->lon_min) hdr->lon_min = r->lon_min;
  if (hdr->lat_min > r->lat_min) hdr->lat_min = r->lat_min;
  if (r->lon_max > hdr->lon_max) hdr->lon_max = r->lon_max;
  if (r->lat_max > hdr->lat_max) hdr->lat_max = r->lat_max;
  return TAVO_ERR_OK;
}

TAVO_HDR *tavo_load_file(const char *tavofile, TAVO_BOOL keep_orig, TAVO_BOOL read_data,
                         TAVO_EXTENT *extent, int *prc) {
  int local_rc;
  if (prc == nullptr) prc = &local_rc;
  *prc = TAVO_ERR_OK;

  if (tavofile == nullptr || *tavofile == '\0') {
    *prc = TAVO_ERR_NULL_PATHNAME;
    return nullptr;
  }

  const TAVO_FORM *form = tavo_form_of_path(tavofile);
  if (form == nullptr) {
    *prc = TAVO_ERR_UNKNOWN_FILE_TYPE;
    return nullptr;
  }
  return form->load(tavofile, nullptr, keep_orig, read_data, extent, prc);
}

TAVO_HDR *tavo_load_buffer(const void *data, size_t size, int filetype, TAVO_BOOL keep_orig,
                           TAVO_BOOL read_data, TAVO_EXTENT *extent, int *prc) {
  int local_rc;
  if (prc == nullptr) prc = &local_rc;
  *prc = TAVO_ERR_OK;

  if (data == nullptr && size > 0) {
    *prc = TAVO_ERR_NULL_PATHNAME;
    return nullptr;
  }
  // Only a form that reads a stream loads from bytes.
  const TAVO_FORM *form = tavo_form_of_type(filetype);
  if (form == nullptr || !form->reads_stream) {
    *prc = TAVO_ERR_UNKNOWN_FILE_TYPE;
    return nullptr;
  }
  if (static_cast<uint64_t>(size) > static_cast<uint64_t>(LONG_MAX)) {
    *prc = TAVO_ERR_FILE_TOO_LARGE;
    return nullptr;
  }

  // The loaders read a stream over the caller's bytes, as they read a file.
  // A stream of no bytes cannot be made; an empty buffer reads as a stream
  // already at its end, which every read then finds.
  static const char EMPTY[1] = {0};
  FILE *fp = fmemopen(const_cast<void *>(size > 0 ? data : EMPTY), size > 0 ? size : 1, "rb");
  if (fp == nullptr) {
    *prc = TAVO_ERR_NO_MEMORY;
    return nullptr;
  }
  if (size == 0 && fgetc(fp) == EOF) {
    fclose(fp);
    *prc = TAVO_ERR_IOERR;
    return nullptr;
  }

  // Bytes have no name: the handle's path is the stated placeholder, so that
  // its reports name their source rather than print an empty one.
  return form->load(TAVO_BUFFER_PATH, fp, keep_orig, read_data, extent, prc);
}
