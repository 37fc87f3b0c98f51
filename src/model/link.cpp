// link.cpp -- turning the parent names of the sub-files into a forest.
//
// The file stores only names: each sub-file names its parent, or "NONE" at
// the top level.  Linking rebuilds, from the names alone and over the active
// records only, the chain of top-level records (first_parent, next), each
// record's chain of children (sub, next), and the counts.  Both chains run
// in file order.  It runs after header reading and again after clipping.
//
// Files tiled into tens of thousands of sub-files are real, and so are
// hostile ones, so every step is at most n log n: parents are looked up in a
// table of the names sorted once, the loop check walks each record once,
// and the child chains are built in one pass.

#include <ctype.h>
#include <string.h>

#include <algorithm>

#include "base/base.h"
#include "model/model.h"

namespace {

const char BLANK_NAME[] = "        ";
const char NO_PARENT[] = "NONE    ";

bool same_name(const char *a, const char *b) { return tavo_strcmp_i(a, b) == 0; }

// A name as one number: its bytes upper-cased as tavo_strcmp_i compares
// them, the first in the highest byte, zeros after the end.  Two names are
// equal under tavo_strcmp_i exactly when their keys are equal, provided
// both end within the first 9 bytes (false otherwise: the caller then
// compares the names themselves).
bool name_key(const char *name, uint64_t *key) {
  uint64_t k = 0;
  int len = 0;
  while (len < 8 && name[len] != '\0') {
    k |= static_cast<uint64_t>(toupper(static_cast<unsigned char>(name[len]))) << (56 - 8 * len);
    len++;
  }
  *key = k;
  return name[len] == '\0';
}

// One entry of the name table: the key of an active record's name and the
// record's index.  Sorted by key, then index, the first entry of a key is
// the first record in file order with that name.
struct NameEntry {
  uint64_t key;
  int index;
};

bool operator<(const NameEntry &a, const NameEntry &b) {
  return a.key != b.key ? a.key < b.key : a.index < b.index;
}

// Sorts entries[0, count) by key, then index, with scratch room for count
// entries more.  The indices differ, so the order is total and any sort
// gives this one result.  A merge sort of the runs already in order: a pass
// merges each two neighbouring runs, so a file whose names run in order,
// or in order but for each parent's place, takes a pass or a few, and any
// other at most ceil(log2(count)) + 1.  It is also a few hundred bytes of
// code, where std::sort's instantiation, with its several small sorts,
// takes some 1.8 KB of the WebAssembly module.
void sort_entries(NameEntry *entries, NameEntry *scratch, size_t count) {
  NameEntry *from = entries, *to = scratch;
  for (;;) {
    size_t runs = 0;
    for (size_t start = 0; start < count; runs++) {
      // The run [start, mid), and the one after it, [mid, end).
      size_t mid = start + 1;
      while (mid < count && !(from[mid] < from[mid - 1])) mid++;
      size_t end = mid;
      if (end < count)
        for (end++; end < count && !(from[end] < from[end - 1]);) end++;
      size_t i = start, j = mid, k = start;
      while (i < mid && j < end) to[k++] = from[j] < from[i] ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < end) to[k++] = from[j++];
      start = end;
    }
    std::swap(from, to);
    if (runs <= 1) break;
  }
  if (from != entries) memcpy(entries, from, count * sizeof *entries);
}

// The sorted names of the active records; entries is NULL when the table
// could not be built (no memory, or a name the keys cannot hold), and the
// lookups then fall back to comparing names one by one.
struct NameTable {
  NameEntry *entries;
  int count;
};

NameTable build_table(const TAVO_HDR *hdr) {
  NameTable t = {nullptr, 0};
  int active = 0;
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *r = &hdr->recs[i];
    if (!r->active) continue;
    uint64_t key;
    if (!name_key(r->record_name, &key) || !name_key(r->parent_name, &key)) return t;
    active++;
  }
  // The table, then the sort's scratch room.
  t.entries = static_cast<NameEntry *>(
      tavo_memalloc(2 * sizeof(NameEntry) * static_cast<size_t>(active > 0 ? active : 1)));
  if (t.entries == nullptr) return t;
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *r = &hdr->recs[i];
    if (!r->active) continue;
    name_key(r->record_name, &t.entries[t.count].key);
    t.entries[t.count].index = i;
    t.count++;
  }
  sort_entries(t.entries, t.entries + active, static_cast<size_t>(t.count));
  return t;
}

// The first active record other than r whose name is r's parent name.
TAVO_REC *find_parent(TAVO_HDR *hdr, const NameTable &table, const TAVO_REC *r) {
  if (table.entries == nullptr) {
    for (int j = 0; j < hdr->num_recs; j++) {
      TAVO_REC *p = &hdr->recs[j];
      if (p == r || !p->active) continue;
      if (same_name(p->record_name, r->parent_name)) return p;
    }
    return nullptr;
  }
  NameEntry probe;
  name_key(r->parent_name, &probe.key);
  probe.index = -1;
  NameEntry *end = table.entries + table.count;
  const NameEntry *e = std::lower_bound(table.entries, end, probe);
  // r itself is passed over, as the search by name does; a record that
  // bears its own parent's name is refused before any lookup, so this only
  // guards the rule.
  for (; e != end && e->key == probe.key; e++) {
    if (&hdr->recs[e->index] != r) return &hdr->recs[e->index];
  }
  return nullptr;
}

// Links every active record to its parent and chains the top-level records;
// 0 or the code of the first naming error.  Repairs blank parent names.
int link_parents(TAVO_HDR *hdr, const NameTable &table) {
  TAVO_REC *last_top = nullptr;
  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_REC *r = &hdr->recs[i];
    if (!r->active) continue;
    for (;;) {
      if (same_name(r->record_name, BLANK_NAME)) hdr->fixed |= TAVO_FIX_SUBNAME_BLANK;

      if (same_name(r->parent_name, NO_PARENT)) {
        hdr->num_parents++;
        if (last_top == nullptr) hdr->first_parent = r;
        else last_top->next = r;
        last_top = r;
        break;
      }
      // A record naming itself (two blank names included) can never reach
      // the top level.
      if (same_name(r->record_name, r->parent_name)) return TAVO_ERR_INV_PARENT_NAME;

      TAVO_REC *p = find_parent(hdr, table, r);
      if (p != nullptr) {
        r->parent = p;
        p->num_subs++;
        break;
      }
      if (!same_name(r->parent_name, BLANK_NAME)) return TAVO_ERR_PARENT_NOT_FOUND;

      // A blank parent that names no record: the record is top-level.  The
      // kept image is repaired too, so a file written from this handle says
      // "NONE".  The name table holds record names only, so it stays valid.
      memcpy(r->parent_name, NO_PARENT, 9);
      if (hdr->subfiles != nullptr) memcpy(hdr->subfiles[r->rec_num].s_parent, NO_PARENT, 8);
      hdr->fixed |= TAVO_FIX_PARENT_BLANK;
    }
  }
  return TAVO_ERR_OK;
}

// True when following parents from some active record never reaches the
// top level.  Each walk climbs from a record until it meets a top-level
// record or one an earlier walk has passed (which reaches the top), and
// marks the records it passes with its starting record, borrowing their sub
// field (still NULL here, and cleared again before returning): meeting its
// own mark again means the walk runs in a circle.  So every record is
// passed once, however deep the forest.
bool has_loop(TAVO_HDR *hdr) {
  bool loop = false;
  for (int i = 0; i < hdr->num_recs && !loop; i++) {
    TAVO_REC *r = &hdr->recs[i];
    if (!r->active) continue;
    TAVO_REC *p = r;
    while (p->parent != nullptr && p->sub == nullptr) {
      p->sub = r;
      p = p->parent;
    }
    loop = p->sub == r;
  }
  for (int i = 0; i < hdr->num_recs; i++) {
    if (hdr->recs[i].active) hdr->recs[i].sub = nullptr;
  }
  return loop;
}

}  // namespace

int tavo_fix_ptrs(TAVO_HDR *hdr) {
  hdr->num_parents = 0;
  hdr->first_parent = nullptr;
  if (hdr->recs == nullptr) return TAVO_ERR_NO_TOP_LEVEL_PARENT;

  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_REC *r = &hdr->recs[i];
    if (!r->active) continue;
    r->parent = r->sub = r->next = nullptr;
    r->num_subs = 0;
  }

  // Parents, and the top-level chain.
  NameTable table = build_table(hdr);
  int rc = link_parents(hdr, table);
  tavo_memdealloc(table.entries);
  if (rc != TAVO_ERR_OK) return rc;

  if (hdr->first_parent == nullptr) return TAVO_ERR_NO_TOP_LEVEL_PARENT;
  if (has_loop(hdr)) return TAVO_ERR_PARENT_LOOP;

  // Children.  Records are visited in descending index and each is put at
  // the front of its parent's chain, so every chain runs in file order.
  for (int i = hdr->num_recs - 1; i >= 0; i--) {
    TAVO_REC *r = &hdr->recs[i];
    if (!r->active || r->parent == nullptr) continue;
    r->next = r->parent->sub;
    r->parent->sub = r;
  }
  return TAVO_ERR_OK;
}

TAVO_REC *tavo_next_in_tree(TAVO_REC *rec, const TAVO_REC *root, TAVO_BOOL descend) {
  if (descend && rec->sub != nullptr) return rec->sub;
  // Climb until a record has a next sibling; the root's own siblings lie
  // outside its subtree.
  while (rec != root && rec != nullptr) {
    if (rec->next != nullptr) return rec->next;
    rec = rec->parent;
  }
  return nullptr;
}
