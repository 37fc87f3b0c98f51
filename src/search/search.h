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

#ifdef __cplusplus
}
#endif

#endif /* TAVO_SEARCH_H */
