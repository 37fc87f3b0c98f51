/*
 * search/search.h -- what the rest of the library asks of the search: the
 * index over the grids of a handle's long chains, built once its records
 * are linked and clipped, and released with the handle.  The search itself
 * (tavo_find_rec, the transforms, the values at a point) is in tavo.h.
 */
#ifndef TAVO_SEARCH_H
#define TAVO_SEARCH_H

#include "tavo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * index.cpp -- the search's index over the grids of the long chains
 * ------------------------------------------------------------------------ */

/* Builds the index of the handle's top-level chain and of each long child
 * chain into hdr->grid_index, replacing any earlier one.  Called once the
 * tree is final (after linking and clipping); on a shortage of memory the
 * handle simply has less index (the search then walks those chains). */
void tavo_index_build(TAVO_HDR *hdr);
/* Releases hdr->grid_index and sets it to NULL. */
void tavo_index_free(TAVO_HDR *hdr);

/* ------------------------------------------------------------------------
 * transform.cpp -- the forward over two arrays, for the Python package
 * ------------------------------------------------------------------------ */

/* tavo_transform_ex's forward (direction 1) of the n points (lon[i],
 * lat[i]), their images written to (lon_out[i], lat_out[i]) (a point left
 * as it is copied there): the same count, outcomes and bits as on the
 * interleaved pairs.  Each output array is an input element for element or
 * meets neither.  Over a lone grid in memory the kernel reads and writes
 * the arrays themselves; otherwise the points go through pairs a chunk at
 * a time. */
int tavo_forward_arrays(const TAVO_HDR *hdr, double deg_factor, int n, const double *lon,
                        const double *lat, double *lon_out, double *lat_out, unsigned int flags,
                        unsigned char *outcome);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_SEARCH_H */
