// clip.cpp -- cutting the records of a binary file down to a window.
//
// Records outside the window are made inactive with their subtrees; records
// partly inside lose the whole cells (of their parent's grid, for a child)
// that lie entirely outside it.  A trimmed record keeps its offset and gets
// byte counts that lead from there to the kept nodes: sskip before the
// first kept row, eskip before and wskip after the kept part of each row
// (rows run east to west), nskip after the last kept row.

#include <limits.h>
#include <math.h>
#include <stdint.h>

#include "base/base.h"
#include "model/model.h"
#include "tavo_test_internal.h"

namespace {

// The cuts of one record, in its own rows and columns.
struct Cuts {
  int64_t west = 0, east = 0, south = 0, north = 0;
};

// floor(num / den) as an int, or false when the quotient is not a finite
// number within the int range (a zero or non-finite step, garbage bounds).
bool floor_cells(double num, double den, int *out) {
  if (den == 0.0 || !isfinite(den)) return false;
  double q = floor(num / den);
  if (!isfinite(q) || q < static_cast<double>(INT_MIN) || q > static_cast<double>(INT_MAX))
    return false;
  *out = static_cast<int>(q);
  return true;
}

// A cut of floor(span / step) whole steps of mul own cells each; false when
// it cannot be computed.
bool cut_cells(double span, double step, int mul, int64_t *cut) {
  int cells;
  if (!floor_cells(span, step, &cells)) return false;
  int64_t k = static_cast<int64_t>(cells) * mul;
  if (k > 0) *cut = k;
  return true;
}

bool usable_inc(double inc) { return inc != 0.0 && isfinite(inc); }

// The cuts a window asks of rec, or false when they cannot be computed (a
// zero or non-finite step) and rec is to be kept whole.
bool window_cuts(const TAVO_REC *rec, const TAVO_EXTENT *ext, Cuts *cuts) {
  if (!usable_inc(rec->lat_inc) || !usable_inc(rec->lon_inc)) return false;

  // A child is cut in whole cells of its parent, so that its new edges stay
  // on the parent's grid lines.
  double lat_step = rec->lat_inc, lon_step = rec->lon_inc;
  int lat_mul = 1, lon_mul = 1;
  if (rec->parent != nullptr) {
    lat_step = rec->parent->lat_inc;
    lon_step = rec->parent->lon_inc;
    if (!usable_inc(lat_step) || !usable_inc(lon_step)) return false;
    double lat_ratio = lat_step / rec->lat_inc;
    double lon_ratio = lon_step / rec->lon_inc;
    if (!isfinite(lat_ratio) || !isfinite(lon_ratio)) return false;
    lat_mul = tavo_dtoi(lat_ratio);
    lon_mul = tavo_dtoi(lon_ratio);
  }

  bool ok = true;
  if (TAVO_GT(ext->wlon, rec->lon_min))
    ok = ok && cut_cells(ext->wlon - rec->lon_min, lon_step, lon_mul, &cuts->west);
  if (TAVO_LT(ext->elon, rec->lon_max))
    ok = ok && cut_cells(rec->lon_max - ext->elon, lon_step, lon_mul, &cuts->east);
  if (TAVO_GT(ext->slat, rec->lat_min))
    ok = ok && cut_cells(ext->slat - rec->lat_min, lat_step, lat_mul, &cuts->south);
  if (TAVO_LT(ext->nlat, rec->lat_max))
    ok = ok && cut_cells(rec->lat_max - ext->nlat, lat_step, lat_mul, &cuts->north);
  return ok;
}

bool fits_int(int64_t v) { return v <= INT_MAX; }

}  // namespace

TAVO_BOOL tavo_extent_is_empty(const TAVO_EXTENT *extent) {
  if (extent == nullptr) return 1;
  return TAVO_EQ(extent->wlon, extent->elon) || TAVO_EQ(extent->slat, extent->nlat);
}

int tavo_inactivate(TAVO_HDR *hdr, TAVO_REC *rec, int nrecs) {
  // A record already inactive was dropped with its subtree before.
  if (!rec->active) return nrecs;
  rec->active = 0;
  nrecs--;
  for (TAVO_REC *child = rec->sub; child != nullptr; child = child->next)
    nrecs = tavo_inactivate(hdr, child, nrecs);
  return nrecs;
}

int tavo_process_extent(TAVO_HDR *hdr, TAVO_EXTENT *extent) {
  if (tavo_extent_is_empty(extent)) return TAVO_ERR_OK;

  int nrecs = hdr->num_recs;
  for (int i = 0; hdr->recs != nullptr && i < hdr->num_recs; i++) {
    TAVO_REC *rec = &hdr->recs[i];
    if (!rec->active) continue;

    // Touching the window along an edge counts as outside.
    if (TAVO_GE(extent->wlon, rec->lon_max) || TAVO_GE(extent->slat, rec->lat_max) ||
        TAVO_LE(extent->elon, rec->lon_min) || TAVO_LE(extent->nlat, rec->lat_min)) {
      nrecs = tavo_inactivate(hdr, rec, nrecs);
      continue;
    }
    if (!TAVO_GT(extent->wlon, rec->lon_min) && !TAVO_GT(extent->slat, rec->lat_min) &&
        !TAVO_LT(extent->elon, rec->lon_max) && !TAVO_LT(extent->nlat, rec->lat_max))
      continue;

    Cuts cut;
    if (!window_cuts(rec, extent, &cut)) continue;

    const int64_t ocols = rec->ncols;
    const int64_t ncols = rec->ncols - cut.west - cut.east;
    const int64_t nrows = rec->nrows - cut.south - cut.north;
    if (ncols <= 0 || nrows <= 0) {
      nrecs = tavo_inactivate(hdr, rec, nrecs);
      continue;
    }
    if (cut.west == 0 && cut.east == 0 && cut.south == 0 && cut.north == 0) continue;

    // Only a record whose GS_COUNT is its rows times columns is trimmed:
    // the skips address its nodes by row and column, which for any other
    // record would lead outside its own values.  It is kept whole.
    if (static_cast<int64_t>(rec->nrows) * rec->ncols != rec->num) continue;

    // Skips are file byte counts held in ints; a cut they cannot express
    // leaves the record whole (it still covers the window).
    const int64_t sskip = cut.south * ocols * TAVO_GS_BYTES;
    const int64_t nskip = cut.north * ocols * TAVO_GS_BYTES;
    const int64_t wskip = cut.west * TAVO_GS_BYTES;
    const int64_t eskip = cut.east * TAVO_GS_BYTES;
    if (!fits_int(sskip) || !fits_int(nskip) || !fits_int(wskip) || !fits_int(eskip)) continue;

    // Each edge moves by its own cells only.
    rec->lon_min += static_cast<double>(cut.west) * rec->lon_inc;
    rec->lon_max -= static_cast<double>(cut.east) * rec->lon_inc;
    rec->lat_min += static_cast<double>(cut.south) * rec->lat_inc;
    rec->lat_max -= static_cast<double>(cut.north) * rec->lat_inc;
    rec->ncols = static_cast<int>(ncols);
    rec->nrows = static_cast<int>(nrows);
    rec->num = rec->ncols * rec->nrows;
    rec->sskip = static_cast<int>(sskip);
    rec->nskip = static_cast<int>(nskip);
    rec->wskip = static_cast<int>(wskip);
    rec->eskip = static_cast<int>(eskip);

    // The kept image describes the kept nodes, in the file's units and
    // with west-positive longitudes.
    if (hdr->subfiles != nullptr) {
      TAVO_FILE_SF *sf = &hdr->subfiles[rec->rec_num];
      sf->i_gs_count = rec->num;
      sf->d_s_lat = rec->lat_min / hdr->hdr_conv;
      sf->d_n_lat = rec->lat_max / hdr->hdr_conv;
      sf->d_e_lon = -(rec->lon_max / hdr->hdr_conv);
      sf->d_w_lon = -(rec->lon_min / hdr->hdr_conv);
    }
  }

  // Trimming alone leaves the tree as it was.
  if (nrecs == hdr->num_recs) return TAVO_ERR_OK;
  if (nrecs == 0) {
    // The handle comes back with the code, to be inspected.  Its tree must
    // not lead to the dropped grids: with no active record there is no
    // top-level grid, so a search finds nothing and a write is refused.
    hdr->first_parent = nullptr;
    hdr->num_parents = 0;
    return TAVO_ERR_INV_EXTENT;
  }

  if (hdr->overview != nullptr) hdr->overview->i_num_file = nrecs;
  return tavo_fix_ptrs(hdr);
}
