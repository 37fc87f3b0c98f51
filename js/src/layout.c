/* layout.c -- prints, as JSON, where the fields of the handle, of a record
 * and of a point's values lie in the WebAssembly build, for the package's JavaScript, which
 * reads them from the module's memory.  Built and run by the package build
 * (js/scripts/build.mjs), never shipped. */
#include <stddef.h>
#include <stdio.h>

#include "tavo.h"

#define HDR(f) printf("    \"%s\": %u,\n", #f, (unsigned)offsetof(TAVO_HDR, f))
#define REC(f) printf("    \"%s\": %u,\n", #f, (unsigned)offsetof(TAVO_REC, f))
#define VAL(f) printf("    \"%s\": %u,\n", #f, (unsigned)offsetof(TAVO_VALUES, f))

int main(void) {
  printf("{\n  \"hdr\": {\n");
  HDR(file_type);
  HDR(num_recs);
  HDR(num_parents);
  HDR(keep_orig);
  HDR(fixed);
  HDR(gs_type);
  HDR(lat_min);
  HDR(lat_max);
  HDR(lon_min);
  HDR(lon_max);
  HDR(recs);
  printf("    \"size\": %u\n  },\n  \"rec\": {\n", (unsigned)sizeof(TAVO_HDR));
  REC(record_name);
  REC(parent_name);
  REC(parent);
  REC(active);
  REC(num_subs);
  REC(rec_num);
  REC(num);
  REC(nrows);
  REC(ncols);
  REC(lat_min);
  REC(lat_max);
  REC(lat_inc);
  REC(lon_min);
  REC(lon_max);
  REC(lon_inc);
  REC(shifts);
  printf("    \"size\": %u\n  },\n  \"values\": {\n", (unsigned)sizeof(TAVO_REC));
  VAL(rec);
  VAL(status);
  VAL(outcome);
  VAL(has_accuracy);
  VAL(dlon);
  VAL(dlat);
  VAL(lon_shift);
  VAL(lat_shift);
  VAL(east);
  VAL(north);
  VAL(lon_accuracy);
  VAL(lat_accuracy);
  VAL(east_accuracy);
  VAL(north_accuracy);
  printf("    \"size\": %u\n  }\n}\n", (unsigned)sizeof(TAVO_VALUES));
  return 0;
}
