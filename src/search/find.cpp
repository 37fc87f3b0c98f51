// find.cpp -- which sub-grid governs a point.
//
// The search walks the record tree that linking built: the top-level grids
// chained from hdr->first_parent through next, the children of a grid from
// its sub through next, each chain in file order.  Only active records are
// linked, so grids cut away by clipping are never seen here.  A long chain
// has an index (index.cpp) that leaves out the grids far from the point;
// the rules run on the grids it gives as they would on the whole chain.
//
// A grid's closed rectangle splits into four disjoint parts, each with its
// own status: the inside (east and south edges included), the north edge,
// the west edge, and the north-west corner.  The south-west corner belongs
// to the west edge and the north-east corner to the north edge.  Every bound
// is compared with the library's tolerant comparisons, so a point a few
// units in the last place off a bound counts as on it.

#include <cmath>
#include <cstddef>

#include "base/base.h"
#include "search/search_internal.h"

namespace {

// Within the grid's longitudes: the east edge itself counts, the west edge
// does not (a point on it has a status of its own).  Likewise the south
// edge counts for the latitudes and the north edge does not.
inline bool lon_inside(const TAVO_REC *r, double lon) {
  return TAVO_LE(lon, r->lon_max) && TAVO_GT(lon, r->lon_min);
}

inline bool lat_inside(const TAVO_REC *r, double lat) {
  return TAVO_GE(lat, r->lat_min) && TAVO_LT(lat, r->lat_max);
}

// The status of the point on the closed rectangle of r, 1 to 4, or
// TAVO_STATUS_UNSET when the point lies outside it.
inline int position_in(const TAVO_REC *r, double lon, double lat) {
  bool lon_in = lon_inside(r, lon);
  if (lon_in && lat_inside(r, lat)) return TAVO_STATUS_INSIDE;
  bool on_north = TAVO_EQ(lat, r->lat_max);
  if (lon_in && on_north) return TAVO_STATUS_NORTH_EDGE;
  if (TAVO_EQ(lon, r->lon_min)) {
    if (on_north) return TAVO_STATUS_NW_CORNER;
    if (lat_inside(r, lat)) return TAVO_STATUS_WEST_EDGE;
  }
  return TAVO_STATUS_UNSET;
}

// Less than one cell increment outside the grid in each direction.  Each
// widened bound is rounded to a double before the tolerant comparison.
inline bool near_to(const TAVO_REC *r, double lon, double lat) {
  double west = r->lon_min - r->lon_inc;
  double east = r->lon_max + r->lon_inc;
  double south = r->lat_min - r->lat_inc;
  double north = r->lat_max + r->lat_inc;
  return TAVO_GT(lon, west) && TAVO_LT(lon, east) && TAVO_GT(lat, south) && TAVO_LT(lat, north);
}

// The grids of one chain (the top-level grids, or one grid's children) in
// chain order: all of them, or, when the chain has an index, those of the
// point's bucket.  The grids left out are those on which every test of the
// search fails, so the rules below choose the same grid either way.
// A grid whose node count does not match its lattice is left out of both,
// and with it its subtree (tavo_rec_governs).
struct ChainGrids {
  ChainGrids(const TAVO_HDR *hdr, const TAVO_REC *parent, const TAVO_REC *first, double lon,
             double lat)
      : ix(tavo_index_of(hdr, parent)), following(first), lon(lon), lat(lat) {
    if (ix != nullptr) bucket = tavo_index_bucket(ix, lon, lat);
  }
  // The grid the rules surely take with status 1, from the index alone
  // (the first grid of the chain holding the point inside); or NULL.
  const TAVO_REC *sure() const {
    return ix != nullptr ? tavo_index_sure(ix, bucket, lon, lat) : nullptr;
  }
  const TAVO_REC *next() {
    if (ix != nullptr) {
      if (!started) tavo_index_candidates(ix, bucket, &cands);
      started = true;
      return tavo_next_candidate(&cands);
    }
    const TAVO_REC *r = following;
    while (r != nullptr && !tavo_rec_governs(r)) r = r->next;
    if (r != nullptr) following = r->next;
    return r;
  }

  const TAVO_CHAIN_INDEX *ix;  // the chain's index, or NULL
  const TAVO_REC *following;   // without an index: the next grid of the chain
  double lon, lat;
  size_t bucket = 0;      // with one: the point's bucket,
  bool started = false;   // whether its candidates were taken up,
  TAVO_CANDIDATES cands;  // and what is left of them
};

// The descent, one generation of children at a time, from the record
// accepted last (taken, with its status) and the status of the child
// accepted last (child_status; 6 before any, and not reset between
// generations).  Inside a child always wins and ends the generation.  A
// child on an edge is taken when its status is no worse than child_status,
// so on equal status the later sibling wins.
//   next_gen  whether the last generation accepted a child
__attribute__((noinline)) const TAVO_REC *descend(const TAVO_HDR *hdr, const TAVO_REC *taken,
                                                  int taken_status, int child_status, double lon,
                                                  double lat, int *pstatus) {
  bool next_gen = true;
  while (taken->sub != nullptr && next_gen) {
    next_gen = false;
    const TAVO_REC *parent = taken;
    const TAVO_CHILD_MAP *map = tavo_map_of(hdr, parent);
    const TAVO_REC *mapped;
    const int step = map != nullptr ? tavo_map_step(map, lon, lat, &mapped) : TAVO_MAP_UNSURE;
    if (step == TAVO_MAP_NONE) break;
    if (step == TAVO_MAP_CHILD) {
      taken = mapped;
      taken_status = child_status = TAVO_STATUS_INSIDE;
      next_gen = true;
      continue;
    }
    ChainGrids children(hdr, parent, parent->sub, lon, lat);
    const TAVO_REC *sure_child = children.sure();
    if (sure_child != nullptr) {
      taken = sure_child;
      taken_status = child_status = TAVO_STATUS_INSIDE;
      next_gen = true;
      continue;
    }
    for (const TAVO_REC *child = children.next(); child != nullptr; child = children.next()) {
      int where = position_in(child, lon, lat);
      if (where == TAVO_STATUS_UNSET || where > child_status) continue;
      taken = child;
      taken_status = child_status = where;
      next_gen = true;
      if (where == TAVO_STATUS_INSIDE) break;
    }
  }
  *pstatus = taken_status;
  return taken;
}

// The whole search: the scan of the top-level grids, then the descent.
// Kept out of line, so that the common case pays for none of its registers.
__attribute__((noinline)) const TAVO_REC *find_in_forest(const TAVO_HDR *hdr, double lon,
                                                         double lat, int *pstatus) {
  // Top level: the first grid holding the point inside ends the scan; among
  // edge candidates the better status wins and, on equal status, the
  // earlier grid.  Among near grids the one whose fade keeps most of its
  // edge value at the point (tavo_near_weight) and, on weights equal within
  // the tolerance, the later grid: grids whose bands overlap then hand over to each other
  // without a jump at their edges.  An edge status always beats a near one.
  //   best              the best top-level candidate so far
  //   best_status       its status (6, unset, before the first)
  //   best_near_weight  the weight of the current near candidate (-1: none)
  const TAVO_REC *best = nullptr;
  int best_status = TAVO_STATUS_UNSET;
  double best_near_weight = -1.0;
  ChainGrids top(hdr, nullptr, hdr->first_parent, lon, lat);
  const TAVO_REC *sure = top.sure();
  if (sure != nullptr) {
    best = sure;
    best_status = TAVO_STATUS_INSIDE;
  }
  for (const TAVO_REC *ps = sure ? nullptr : top.next(); ps != nullptr; ps = top.next()) {
    int where = position_in(ps, lon, lat);
    if (where == TAVO_STATUS_INSIDE) {
      best = ps;
      best_status = TAVO_STATUS_INSIDE;
      break;
    }
    if (where != TAVO_STATUS_UNSET) {
      if (best_status > where) {
        best = ps;
        best_status = where;
      }
      continue;
    }
    if (best_status >= TAVO_STATUS_NEAR && near_to(ps, lon, lat)) {
      best_status = TAVO_STATUS_NEAR;
      // Equal within the tolerance: bands that look equally far in the
      // decimal bounds of a file are a few units in the last place apart
      // once in binary, and still go to the later grid.
      double weight = tavo_near_weight(ps, lon, lat);
      if (TAVO_GE(weight, best_near_weight)) {
        best = ps;
        best_near_weight = weight;
      }
    }
  }

  if (best == nullptr) {
    *pstatus = TAVO_STATUS_NOT_FOUND;
    return nullptr;
  }
  // A near grid is never descended into: the point is outside it.
  if (best->sub == nullptr || best_status == TAVO_STATUS_NEAR) {
    *pstatus = best_status;
    return best;
  }

  return descend(hdr, best, best_status, TAVO_STATUS_UNSET, lon, lat, pstatus);
}

}  // namespace

const TAVO_REC *tavo_find_rec_once(const TAVO_HDR *hdr, double lon, double lat, int *pstatus) {
  int status_tmp;
  if (pstatus == nullptr) pstatus = &status_tmp;

  // Under the tolerant comparisons a NaN would count as near every grid,
  // and turning it into a node index is undefined.
  if (hdr == nullptr || !std::isfinite(lon) || !std::isfinite(lat)) {
    *pstatus = TAVO_STATUS_NOT_FOUND;
    return nullptr;
  }

  // The common cases, kept short.  In a tiled file the index knows the
  // grid that holds the point inside (the scan would end with it at once),
  // and the indexes of its children often know the child.  In a file
  // without an index, the first top-level grid often holds the point
  // inside and has no sub-grids.
  const TAVO_CHAIN_INDEX *top = tavo_index_of(hdr, nullptr);
  if (top != nullptr) {
    const TAVO_REC *sure = tavo_index_sure(top, tavo_index_bucket(top, lon, lat), lon, lat);
    if (sure != nullptr) return tavo_find_under(hdr, sure, lon, lat, pstatus);
  } else {
    const TAVO_REC *first = hdr->first_parent;
    if (first != nullptr && first->sub == nullptr && lon_inside(first, lon) &&
        lat_inside(first, lat) && tavo_rec_governs(first)) {
      *pstatus = TAVO_STATUS_INSIDE;
      return first;
    }
  }
  return find_in_forest(hdr, lon, lat, pstatus);
}

int tavo_position_in(const TAVO_REC *rec, double lon, double lat) {
  return position_in(rec, lon, lat);
}

// Longitudes 360 degrees apart are the same place: a point that no grid
// holds inside at its longitude is looked up at lon - 360 and lon + 360
// too.  The better status wins (inside, the edges, the band, none), and on
// equal status the longitude as given, then lon - 360.  The common point,
// inside a grid at its own longitude, costs nothing more.
const TAVO_REC *tavo_find_wrapped(const TAVO_HDR *hdr, const TAVO_REC *rec, double lon, double lat,
                                  int *pstatus, double *plon_at) {
  *plon_at = lon;
  if (*pstatus == TAVO_STATUS_INSIDE || !std::isfinite(lon)) return rec;
  const double others[2] = {lon - 360.0, lon + 360.0};
  for (double other : others) {
    int status;
    const TAVO_REC *r = tavo_find_rec_once(hdr, other, lat, &status);
    if (r != nullptr && (rec == nullptr || status < *pstatus)) {
      rec = r;
      *pstatus = status;
      *plon_at = other;
      if (status == TAVO_STATUS_INSIDE) break;
    }
  }
  return rec;
}

const TAVO_REC *tavo_find_rec(const TAVO_HDR *hdr, double lon, double lat, int *pstatus) {
  int status_tmp;
  if (pstatus == nullptr) pstatus = &status_tmp;
  double lon_at;
  return tavo_find_wrapped(hdr, tavo_find_rec_once(hdr, lon, lat, pstatus), lon, lat, pstatus,
                           &lon_at);
}

namespace {

// From rec, which the search took with status 1, down through the
// children that the indexes surely give, generation by generation; where
// none is sure, the rules go on from there.  child_status is that of the
// child taken last (6 before any).
inline const TAVO_REC *down_surely(const TAVO_HDR *hdr, const TAVO_REC *rec, int child_status,
                                   double lon, double lat, int *pstatus) {
  while (rec->sub != nullptr) {
    // A grid with a few children: its map tells most points' answer.
    const TAVO_CHILD_MAP *map = tavo_map_of(hdr, rec);
    if (map != nullptr) {
      const TAVO_REC *child;
      const int step = tavo_map_step(map, lon, lat, &child);
      if (step == TAVO_MAP_NONE) break;
      if (step == TAVO_MAP_CHILD) {
        rec = child;
        child_status = TAVO_STATUS_INSIDE;
        continue;
      }
    }
    const TAVO_CHAIN_INDEX *ix = tavo_index_of(hdr, rec);
    const TAVO_REC *child =
        ix != nullptr ? tavo_index_sure(ix, tavo_index_bucket(ix, lon, lat), lon, lat) : nullptr;
    if (child == nullptr)
      return descend(hdr, rec, TAVO_STATUS_INSIDE, child_status, lon, lat, pstatus);
    rec = child;
    child_status = TAVO_STATUS_INSIDE;
  }
  *pstatus = TAVO_STATUS_INSIDE;
  return rec;
}

// Below this many records a handle's records and a small grid's values
// stay in the processor's caches, and asking for them ahead only costs
// instructions.
constexpr int FETCH_AHEAD_RECORDS = 512;

// Asks the processor for the lines of a record that the search and the
// interpolation read (sub at the front, the bounds, the values pointer at
// the back), and for the values of a small grid: a hint, never a fault.
inline void fetch_record(const TAVO_REC *r) {
  const char *p = reinterpret_cast<const char *>(r);
  __builtin_prefetch(p + offsetof(TAVO_REC, sub));
  __builtin_prefetch(p + offsetof(TAVO_REC, lon_min));
  __builtin_prefetch(p + offsetof(TAVO_REC, shifts));
}
constexpr int64_t SMALL_GRID_BYTES = 512;
inline void fetch_values(const TAVO_REC *r) {
  const char *v = reinterpret_cast<const char *>(r->shifts);
  const int64_t bytes = static_cast<int64_t>(r->num) * static_cast<int64_t>(sizeof(TAVO_SHIFT));
  if (v == nullptr || bytes > SMALL_GRID_BYTES) return;
  for (int64_t at = 0; at < bytes; at += 64) __builtin_prefetch(v + at);
}

// tavo_find_group for a handle whose first top-level grid, nest, has
// children with a map and no index over the top level: a point in nest's
// sure-inside box is inside nest and the scan ends there; the others take
// the whole search.  The codes of the points' buckets in nest's map come
// first, in a sweep with no branch on the points, so that the loads of
// many points overlap; most points (those of the parent that no child
// comes near) then need nothing more.
void find_under_nest(const TAVO_SURE_INSIDE *box, const TAVO_HDR *hdr, int m, const double *lon,
                     const double *lat, const TAVO_REC **rec, int *status) {
  const TAVO_REC *nest = box->nest;
  const TAVO_CHILD_MAP *map = tavo_map_of(hdr, nest);
  int code[TAVO_FIND_GROUP];
  bool in_box[TAVO_FIND_GROUP];
  for (int k = 0; k < m; k++) {
    in_box[k] = tavo_in_sure_box(box, lon[k], lat[k]);
    code[k] = map != nullptr ? tavo_map_code(map, lon[k], lat[k]) : TAVO_MAP_SURE;
  }
  for (int k = 0; k < m; k++) {
    const TAVO_REC *child;
    const int step = in_box[k] ? tavo_map_answer(map, code[k], lon[k], lat[k], &child) : -1;
    if (step == TAVO_MAP_NONE) {
      rec[k] = nest;
      status[k] = TAVO_STATUS_INSIDE;
    } else if (step == TAVO_MAP_CHILD) {
      rec[k] = down_surely(hdr, child, TAVO_STATUS_INSIDE, lon[k], lat[k], &status[k]);
    } else if (step == TAVO_MAP_UNSURE) {
      rec[k] = down_surely(hdr, nest, TAVO_STATUS_UNSET, lon[k], lat[k], &status[k]);
    } else {
      rec[k] = tavo_find_rec_once(hdr, lon[k], lat[k], &status[k]);
    }
  }
}

}  // namespace

const TAVO_REC *tavo_find_under(const TAVO_HDR *hdr, const TAVO_REC *top, double lon, double lat,
                                int *pstatus) {
  return down_surely(hdr, top, TAVO_STATUS_UNSET, lon, lat, pstatus);
}

const TAVO_REC *tavo_find_rec_past_box(const TAVO_SURE_INSIDE *box, const TAVO_HDR *hdr, double lon,
                                       double lat, int *pstatus) {
  if (box->top) {
    const TAVO_REC *sure =
        tavo_index_sure(box->top, tavo_index_bucket(box->top, lon, lat), lon, lat);
    if (sure && !sure->sub) {
      *pstatus = TAVO_STATUS_INSIDE;
      return sure;
    }
    if (sure) return tavo_find_under(hdr, sure, lon, lat, pstatus);
  } else if (box->nest && tavo_in_sure_box(box, lon, lat)) {
    return tavo_find_under(hdr, box->nest, lon, lat, pstatus);
  }
  return tavo_find_rec_once(hdr, lon, lat, pstatus);
}

void tavo_find_group(const TAVO_SURE_INSIDE *box, const TAVO_HDR *hdr, int m, const double *lon,
                     const double *lat, const TAVO_REC **rec, int *status,
                     const TAVO_CELL_LINE **line) {
  // Each point takes exactly the answer of tavo_find_rec_in.  The work goes
  // in sweeps over the points still going down, one generation at a time,
  // so that the memory a point needs next (the sure answer of its bucket,
  // then that grid's record) is asked for one sweep before it is read, while
  // the other points are worked on: in a file of many grids they are mostly
  // far apart in memory, and a group of many points keeps many of those
  // misses in flight at once.  A point whose bucket gives no sure answer, or
  // whose sure grid does not hold it surely inside, takes the rest of the
  // search from where it stands, as tavo_find_rec_in would.
  //   ix      the index of the chain the point is at (the top level's, or
  //           that of the children of above[k])
  //   above   the grid taken above the point's chain, NULL at the top
  //   deep    whether above[k] is below the top level: the status of the
  //           child taken last is then inside, else none yet
  //   slot    the sure answer of the point's bucket in ix
  //   bucket  that bucket, when the point lies in its inner part and ix
  //           knows whole buckets (tavo_index_inner); else -1.  In a whole
  //           bucket the answer is known without the grid's record, and
  //           the point's line (if any) is asked for in its place
  //   going   the points still going down, in order
  const TAVO_CHAIN_INDEX *ix[TAVO_FIND_GROUP];
  const TAVO_REC *above[TAVO_FIND_GROUP];
  const int32_t *slot[TAVO_FIND_GROUP];
  ptrdiff_t bucket[TAVO_FIND_GROUP];
  bool deep[TAVO_FIND_GROUP];
  int going[TAVO_FIND_GROUP];
  int ngoing = 0;
  const TAVO_CHAIN_INDEX *top = box->top;
  const bool ahead = hdr->num_recs >= FETCH_AHEAD_RECORDS;
  // The box of the first grid is a short cut only, and the index gives
  // the same answers without it.
  const bool use_box = box->rec != nullptr && top == nullptr;
  if (line != nullptr)
    for (int k = 0; k < m; k++) line[k] = nullptr;
  if (box->nest != nullptr && top == nullptr) {
    find_under_nest(box, hdr, m, lon, lat, rec, status);
    return;
  }
  for (int k = 0; k < m; k++) {
    if (use_box && tavo_in_sure_box(box, lon[k], lat[k])) {
      rec[k] = box->rec;
      status[k] = TAVO_STATUS_INSIDE;
    } else if (top == nullptr) {
      rec[k] = tavo_find_rec_once(hdr, lon[k], lat[k], &status[k]);
    } else {
      ix[k] = top;
      above[k] = nullptr;
      deep[k] = false;
      going[ngoing++] = k;
    }
  }
  while (ngoing > 0) {
    for (int t = 0; t < ngoing; t++) {
      const int k = going[t];
      const TAVO_CHAIN_INDEX *x = ix[k];
      size_t b;
      bucket[k] = -1;
      if (x->whole != nullptr && tavo_index_inner(x, lon[k], lat[k], &b)) {
        bucket[k] = static_cast<ptrdiff_t>(b);
        if (ahead) {
          __builtin_prefetch(x->whole + b);
          if (x->line_at != nullptr) __builtin_prefetch(x->line_at + b);
        }
      } else {
        b = tavo_index_bucket(x, lon[k], lat[k]);
      }
      slot[k] = x->sure + b;
      if (ahead) __builtin_prefetch(slot[k]);
    }
    if (ahead) {
      for (int t = 0; t < ngoing; t++) {
        const int k = going[t];
        const TAVO_CHAIN_INDEX *x = ix[k];
        // A whole bucket's grid is the answer: the caller reads its line,
        // or else its record and then its values (below).
        const TAVO_CELL_LINE *l = bucket[k] >= 0 && x->whole[bucket[k]] && line != nullptr
                                      ? tavo_index_line(x, static_cast<size_t>(bucket[k]))
                                      : nullptr;
        if (l != nullptr) {
          __builtin_prefetch(l);
        } else if (*slot[k] >= 0) {
          fetch_record(x->recs + *slot[k]);
        }
      }
    }
    int kept = 0;
    for (int t = 0; t < ngoing; t++) {
      const int k = going[t];
      if (bucket[k] >= 0 && ix[k]->whole[bucket[k]]) {
        rec[k] = ix[k]->recs + *slot[k];
        status[k] = TAVO_STATUS_INSIDE;
        const TAVO_CELL_LINE *l =
            line != nullptr ? tavo_index_line(ix[k], static_cast<size_t>(bucket[k])) : nullptr;
        if (line != nullptr) line[k] = l;
        if (ahead && l == nullptr) fetch_values(rec[k]);
        continue;
      }
      const TAVO_REC *r = *slot[k] < 0 ? nullptr : ix[k]->recs + *slot[k];
      if (r == nullptr || !tavo_surely_inside(ix[k], r, lon[k], lat[k])) {
        rec[k] = above[k] == nullptr ? tavo_find_rec_once(hdr, lon[k], lat[k], &status[k])
                                     : descend(hdr, above[k], TAVO_STATUS_INSIDE,
                                               deep[k] ? TAVO_STATUS_INSIDE : TAVO_STATUS_UNSET,
                                               lon[k], lat[k], &status[k]);
        continue;
      }
      if (r->sub == nullptr) {
        rec[k] = r;
        status[k] = TAVO_STATUS_INSIDE;
        if (ahead) fetch_values(r);
        continue;
      }
      // Below a grid with a map of its children, or whose children have no
      // index, the descent goes on from the point's answer in the grid.
      const TAVO_CHAIN_INDEX *below = tavo_index_of(hdr, r);
      if (tavo_map_of(hdr, r) != nullptr) {
        rec[k] = down_surely(hdr, r, above[k] != nullptr ? TAVO_STATUS_INSIDE : TAVO_STATUS_UNSET,
                             lon[k], lat[k], &status[k]);
        continue;
      }
      if (below == nullptr) {
        rec[k] = descend(hdr, r, TAVO_STATUS_INSIDE,
                         above[k] != nullptr ? TAVO_STATUS_INSIDE : TAVO_STATUS_UNSET, lon[k],
                         lat[k], &status[k]);
        continue;
      }
      deep[k] = above[k] != nullptr;
      above[k] = r;
      ix[k] = below;
      going[kept++] = k;
    }
    ngoing = kept;
  }
}

// ---------------------------------------------------------------------------
// The short cut for the common file: one top-level grid without sub-grids,
// and most points well inside it.  For a point inside the first top-level
// grid the scan ends at once and, when that grid has no sub-grids, returns
// it with status 1.  The sure-inside box is a part of that grid, worked out
// once per array, in which plain comparisons decide what the tolerant ones
// of lon_inside and lat_inside would: a point in the box is inside the
// grid, so the search's answer is known without the search.  When the grid
// has sub-grids (a national grid nesting finer ones) the box still ends
// the scan, and the descent goes on from the grid with status 1.

TAVO_SURE_INSIDE tavo_sure_inside(const TAVO_HDR *hdr) {
  TAVO_SURE_INSIDE box = {nullptr, nullptr, 0.0, 0.0, 0.0, 0.0, tavo_index_of(hdr, nullptr)};
  const TAVO_REC *r = hdr->first_parent;
  if (r == nullptr || !tavo_rec_governs(r)) return box;
  if (!std::isfinite(r->lon_min) || !std::isfinite(r->lon_max) || !std::isfinite(r->lat_min) ||
      !std::isfinite(r->lat_max) || !(r->lon_min < r->lon_max) || !(r->lat_min < r->lat_max))
    return box;

  // The east and south bounds belong to the inside, and plain <= and >=
  // never accept what TAVO_LE and TAVO_GE would refuse.  The west and north
  // bounds are excluded by TAVO_GT and TAVO_LT, whose tolerance
  // ((|v| + |bound|) / 2 + 1) x epsilon grows with |v|; within the grid |v|
  // is at most the larger magnitude of the two bounds, so computed with
  // that these are the largest tolerances met at the west and north bounds
  // (rounding is monotone, so no v in the grid gets a larger one).  A point
  // at least lon_above, or at most lat_below, is farther than that from the
  // bound, hence strictly beyond it.
  double lon_mag = std::fmax(std::fabs(r->lon_min), std::fabs(r->lon_max));
  double lat_mag = std::fmax(std::fabs(r->lat_min), std::fabs(r->lat_max));
  double lon_tol = ((lon_mag + std::fabs(r->lon_min)) / 2.0 + 1.0) * TAVO_EPSILON;
  double lat_tol = ((lat_mag + std::fabs(r->lat_max)) / 2.0 + 1.0) * TAVO_EPSILON;
  double lon_above = r->lon_min + 2.0 * lon_tol;
  double lat_below = r->lat_max - 2.0 * lat_tol;
  if (!(lon_above - r->lon_min > lon_tol) || !(r->lat_max - lat_below > lat_tol)) return box;
  (r->sub == nullptr ? box.rec : box.nest) = r;
  box.lon_max = r->lon_max;
  box.lon_above = lon_above;
  box.lat_min = r->lat_min;
  box.lat_below = lat_below;
  return box;
}
