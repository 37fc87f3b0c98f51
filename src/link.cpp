// link.cpp -- turning the parent names of the sub-files into a forest.
//
// The file stores only names: each sub-file names its parent, or "NONE" at
// the top level.  Linking rebuilds, from the names alone and over the active
// records only, the chain of top-level records (first_parent, next), each
// record's chain of children (sub, next), and the counts.  Both chains run
// in file order.  It runs after header reading and again after clipping.

#include <string.h>

#include "tavo_internal.h"

namespace {

const char BLANK_NAME[] = "        ";
const char NO_PARENT[] = "NONE    ";

bool same_name(const char *a, const char *b) { return tavo_strcmp_i(a, b) == 0; }

// The first active record other than r whose name is r's parent name.
TAVO_REC *find_parent(TAVO_HDR *hdr, const TAVO_REC *r) {
  for (int j = 0; j < hdr->num_recs; j++) {
    TAVO_REC *p = &hdr->recs[j];
    if (p == r || !p->active) continue;
    if (same_name(p->record_name, r->parent_name)) return p;
  }
  return NULL;
}

}  // namespace

extern "C" {

int tavo_fix_ptrs(TAVO_HDR *hdr) {
  hdr->num_parents = 0;
  hdr->first_parent = NULL;
  if (hdr->recs == NULL) return TAVO_ERR_NO_TOP_LEVEL_PARENT;

  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_REC *r = &hdr->recs[i];
    if (!r->active) continue;
    r->parent = r->sub = r->next = NULL;
    r->num_subs = 0;
  }

  // Parents, and the top-level chain.
  TAVO_REC *last_top = NULL;
  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_REC *r = &hdr->recs[i];
    if (!r->active) continue;
    for (;;) {
      if (same_name(r->record_name, BLANK_NAME)) hdr->fixed |= TAVO_FIX_SUBNAME_BLANK;

      if (same_name(r->parent_name, NO_PARENT)) {
        hdr->num_parents++;
        if (last_top == NULL) hdr->first_parent = r;
        else last_top->next = r;
        last_top = r;
        break;
      }
      // A record naming itself (two blank names included) can never reach
      // the top level.
      if (same_name(r->record_name, r->parent_name)) return TAVO_ERR_INV_PARENT_NAME;

      TAVO_REC *p = find_parent(hdr, r);
      if (p != NULL) {
        r->parent = p;
        p->num_subs++;
        break;
      }
      if (!same_name(r->parent_name, BLANK_NAME)) return TAVO_ERR_PARENT_NOT_FOUND;

      // A blank parent that names no record: the record is top-level.  The
      // kept image is repaired too, so a file written from this handle says
      // "NONE".
      memcpy(r->parent_name, NO_PARENT, 9);
      if (hdr->subfiles != NULL) memcpy(hdr->subfiles[r->rec_num].s_parent, NO_PARENT, 8);
      hdr->fixed |= TAVO_FIX_PARENT_BLANK;
    }
  }

  if (hdr->first_parent == NULL) return TAVO_ERR_NO_TOP_LEVEL_PARENT;

  // In a forest no chain of parents is longer than the number of records
  // that are not top-level, so only a cycle reaches this limit.
  const long max_chain = static_cast<long>(hdr->num_recs) - hdr->num_parents + 1;
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *r = &hdr->recs[i];
    if (!r->active) continue;
    long steps = 0;
    for (const TAVO_REC *p = r->parent; p != NULL; p = p->parent) {
      if (++steps > max_chain) return TAVO_ERR_PARENT_LOOP;
    }
  }

  // Children.  Records are visited in ascending index and each is appended
  // to the end of its parent's chain, so every chain runs in file order.
  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_REC *r = &hdr->recs[i];
    if (!r->active || r->parent == NULL) continue;
    TAVO_REC *p = r->parent;
    if (p->sub == NULL) {
      p->sub = r;
    } else {
      TAVO_REC *last = p->sub;
      while (last->next != NULL) last = last->next;
      last->next = r;
    }
  }
  return TAVO_ERR_OK;
}

}  // extern "C"
