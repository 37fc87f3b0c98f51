// clip.cpp -- extent clipping (temporary bodies, being implemented)
#include "tavo_internal.h"

TAVO_BOOL tavo_extent_is_empty(const TAVO_EXTENT *extent) { return extent == NULL; }
int tavo_inactivate(TAVO_HDR *, TAVO_REC *, int nrecs) { return nrecs; }
int tavo_process_extent(TAVO_HDR *, TAVO_EXTENT *) { return 0; }
