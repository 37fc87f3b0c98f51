/*
 * model/model_internal.h -- what only the files of model/ share: the size
 * of a cached block and the release of a cache.
 */
#ifndef TAVO_MODEL_INTERNAL_H
#define TAVO_MODEL_INTERNAL_H

#include "model/model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * cache.cpp -- the block cache
 * ------------------------------------------------------------------------ */

/* Bytes per cached block of the file. */
#define TAVO_CACHE_BLOCK 4096
/* Releases a cache, its slots and any GeoTIFF blocks it owns; NULL does
 * nothing. */
void tavo_cache_delete(struct tavo_cache *cache);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_MODEL_INTERNAL_H */
