// index.cpp -- an index over the grids of the long chains, for the search.
//
// The search (find.cpp) tries its rules on the grids of a chain in chain
// order: the top-level grids, then one generation of children at a time.
// A file tiled into thousands of grids would make that a walk of thousands
// of grids a point, so every chain of at least MIN_INDEXED grids gets an
// index: a lattice of buckets over the chain's grids, each bucket listing,
// in chain order, the grids whose box reaches into it.
//
// A grid's box holds every point that any test of the search can accept
// for it: the grid widened by one cell on each side (the near band), and
// then by far more than the tolerance of the comparisons.  A point outside
// the box fails every test, so the search, run on the grids whose box holds
// the point and in chain order, makes exactly the choices the walk of the
// whole chain makes, tie-breaks and near weights included.
//
// A grid the index cannot bound safely (a bound or increment that is not a
// finite number, an increment that is not positive, a south bound not below
// its north bound or a west bound not west of its east bound, a box beyond
// any coordinate) has no box: it is a candidate for every point.  So is a
// grid whose box covers too many buckets, so that the memory stays
// proportional to the number of grids.  A grid whose node count does not
// match its lattice is in no index at all: the search passes over it, and
// over its subtree, as the walk does (tavo_rec_governs).
//
// Most buckets of a tiled file also know their answer: the grid that holds
// inside every point of a box within the bucket, with no earlier candidate
// able to hold one of them inside (see decide_bucket).  A point in that box
// needs no rule at all.
//
// The index is built once a handle is loaded (after linking and clipping)
// and read only afterwards, so any number of searches may use it at once.
// Without an index (a chain too short, no memory, a handle built by hand)
// the search walks the chain: the same rules, the same result.

#include <math.h>
#include <string.h>

#include "tavo_internal.h"

namespace {

// Chains shorter than this are walked: an index would not pay.
constexpr int MIN_INDEXED = 8;

// At most this many buckets per boxed grid, and MAX_BUCKETS in all.
constexpr double MAX_BUCKETS_PER_GRID = 16.0;
constexpr double MAX_BUCKETS = 16777216.0;

// A bucket with more candidates than this gets no sure answer.
constexpr long MAX_DECIDED = 32;

// A grid whose box covers more buckets than this is a candidate everywhere.
constexpr long MAX_BUCKETS_OF_GRID = 64;

// The widening beyond the near band, relative to the magnitude of the
// bounds: 2^-46, sixteen times the comparisons' tolerance of 2^-50 (see
// grid_box).
constexpr double MARGIN = 1.4210854715202004e-14;

// A grid reaching beyond this (degrees) has no box.
constexpr double MAX_COORD = 1e290;

bool finite_number(double v) { return isfinite(v) != 0; }

// The box of a grid (see the file comment); false when the grid has none.
// A test of the search compares the point with a bound b, or with a bound
// widened by one cell, and accepts it only within the tolerance
// ((|p| + |b|) / 2 + 1) * 2^-50 of b or nearer; for a point within the
// tolerance that stays below (|b| + 1) * 2^-50 * (1 + 2^-49).  Widening by
// MARGIN times the largest magnitude of the box, plus 1, is sixteen times
// that, which also covers the rounding of the widening itself.
bool grid_box(const TAVO_REC *r, TAVO_INDEXED_GRID *g) {
  g->rec = r;
  g->west = g->south = -INFINITY;
  g->east = g->north = INFINITY;
  if (!finite_number(r->lon_min) || !finite_number(r->lon_max) || !finite_number(r->lat_min) ||
      !finite_number(r->lat_max) || !finite_number(r->lon_inc) || !finite_number(r->lat_inc))
    return false;
  if (!(r->lon_inc > 0.0) || !(r->lat_inc > 0.0) || !(r->lon_min < r->lon_max) ||
      !(r->lat_min < r->lat_max))
    return false;
  // As the near test computes them; with positive increments these lie
  // beyond the grid's own bounds, so the box holds the edge tests too.
  double west = r->lon_min - r->lon_inc;
  double east = r->lon_max + r->lon_inc;
  double south = r->lat_min - r->lat_inc;
  double north = r->lat_max + r->lat_inc;
  double lon_pad = (fmax(fabs(west), fabs(east)) + 1.0) * MARGIN;
  double lat_pad = (fmax(fabs(south), fabs(north)) + 1.0) * MARGIN;
  double w = west - lon_pad, e = east + lon_pad, s = south - lat_pad, n = north + lat_pad;
  // Far beyond any coordinate, boxes would overflow the lattice's sums.
  if (!(fmax(fmax(fabs(w), fabs(e)), fmax(fabs(s), fabs(n))) <= MAX_COORD)) return false;
  g->west = w;
  g->east = e;
  g->south = s;
  g->north = n;
  return true;
}

// The records of the chain starting at first that may govern points (the
// search passes over the others), into recs (of room max); their number, or
// -1 when the chain is longer than max.
int collect_chain(const TAVO_REC *first, const TAVO_REC **recs, int max) {
  int n = 0;
  for (const TAVO_REC *r = first; r != nullptr; r = r->next) {
    if (!tavo_rec_governs(r)) continue;
    if (n == max) return -1;
    recs[n++] = r;
  }
  return n;
}

// The part of a boxed grid g where the search's inside test surely holds:
// west bound and north bound moved in by twice the box's widening (far
// more than the tolerance), the east and south bounds themselves.  False
// when nothing is left.
bool sure_inside(const TAVO_REC *g, TAVO_INDEXED_GRID *box) {
  double lon_pad = 2.0 * (fmax(fabs(g->lon_min), fabs(g->lon_max)) + 1.0) * MARGIN;
  double lat_pad = 2.0 * (fmax(fabs(g->lat_min), fabs(g->lat_max)) + 1.0) * MARGIN;
  box->rec = g;
  box->west = g->lon_min + lon_pad;
  box->east = g->lon_max;
  box->south = g->lat_min;
  box->north = g->lat_max - lat_pad;
  return box->west <= box->east && box->south <= box->north;
}

// Whether the inside test of grid e can hold anywhere in the closed box r.
// It needs TAVO_GT(lon, lon_min), so lon > lon_min; TAVO_LE(lon, lon_max),
// so lon within the widening of lon_max; TAVO_GE(lat, lat_min), so lat
// within the widening of lat_min; TAVO_LT(lat, lat_max), so lat < lat_max.
// Always true for a grid without a box.
bool inside_can_meet(const TAVO_REC *e, const TAVO_INDEXED_GRID &r) {
  TAVO_INDEXED_GRID g;
  if (!grid_box(e, &g)) return true;
  double lon_pad = (fmax(fabs(e->lon_min), fabs(e->lon_max)) + 1.0) * MARGIN;
  double lat_pad = (fmax(fabs(e->lat_min), fabs(e->lat_max)) + 1.0) * MARGIN;
  return e->lon_min < r.east && r.west <= e->lon_max + lon_pad && e->lat_min - lat_pad <= r.north &&
         r.south < e->lat_max;
}

// The lattice of one chain: buckets of a fixed size from an origin at the
// west and south bounds of the grids, so that tiles of one size fall on
// the bucket lines.
struct Lattice {
  double west, south, lon_scale, lat_scale;
  int nx, ny;
};

bool make_lattice(const TAVO_REC *const *recs, int count, Lattice *lat) {
  double west = INFINITY, east = -INFINITY, south = INFINITY, north = -INFINITY;
  double sum_w = 0.0, sum_h = 0.0;
  int boxed = 0;
  for (int i = 0; i < count; i++) {
    TAVO_INDEXED_GRID g;
    if (!grid_box(recs[i], &g)) continue;
    west = fmin(west, recs[i]->lon_min);
    east = fmax(east, recs[i]->lon_max);
    south = fmin(south, recs[i]->lat_min);
    north = fmax(north, recs[i]->lat_max);
    sum_w += recs[i]->lon_max - recs[i]->lon_min;
    sum_h += recs[i]->lat_max - recs[i]->lat_min;
    boxed++;
  }
  if (boxed == 0) return false;
  // Buckets of half the mean grid size each way, enlarged when there would
  // be more than MAX_BUCKETS_PER_GRID per grid (grids far apart).
  double bucket_w = sum_w / boxed / 2.0, bucket_h = sum_h / boxed / 2.0;
  double nx = ceil((east - west) / bucket_w), ny = ceil((north - south) / bucket_h);
  if (!finite_number(nx) || !finite_number(ny) || !(nx >= 1.0) || !(ny >= 1.0)) return false;
  double cap = fmin(MAX_BUCKETS_PER_GRID * boxed, MAX_BUCKETS);
  if (nx * ny > cap) {
    double shrink = sqrt(nx * ny / cap);
    nx = fmax(floor(nx / shrink), 1.0);
    ny = fmax(floor(ny / shrink), 1.0);
    if (nx * ny > cap) nx = fmax(floor(cap / ny), 1.0);
  }
  lat->west = west;
  lat->south = south;
  lat->nx = static_cast<int>(nx);
  lat->ny = static_cast<int>(ny);
  // Scales from the bucket size where it stands, from the extent otherwise.
  lat->lon_scale = nx * bucket_w >= east - west ? 1.0 / bucket_w : nx / (east - west);
  lat->lat_scale = ny * bucket_h >= north - south ? 1.0 / bucket_h : ny / (north - south);
  return finite_number(lat->lon_scale) && finite_number(lat->lat_scale) && lat->lon_scale > 0.0 &&
         lat->lat_scale > 0.0;
}

// The buckets a grid is entered in, or false when it goes on the list of
// every point (no box, or a box over too many buckets).
bool bucket_span(const TAVO_INDEXED_GRID &g, const Lattice &l, int *c0, int *c1, int *r0, int *r1) {
  if (!finite_number(g.west)) return false;
  *c0 = tavo_index_bucket_of(g.west, l.west, l.lon_scale, l.nx);
  *c1 = tavo_index_bucket_of(g.east, l.west, l.lon_scale, l.nx);
  *r0 = tavo_index_bucket_of(g.south, l.south, l.lat_scale, l.ny);
  *r1 = tavo_index_bucket_of(g.north, l.south, l.lat_scale, l.ny);
  return static_cast<long>(*c1 - *c0 + 1) * (*r1 - *r0 + 1) <= MAX_BUCKETS_OF_GRID;
}

// The sure answer of bucket b, if it has one: the grid G of its candidates
// and a box within both G's sure inside and (roughly) the bucket, such that
// no candidate before G in chain order can hold a point of the box inside.
// For a point of the box the search then takes G with status 1 at once,
// since the first grid holding the point inside ends the scan (and, among
// children, always wins and ends the generation).  Of the grids that
// qualify, the one whose box is largest.
void decide_bucket(const TAVO_CHAIN_INDEX *ix, const Lattice &l, int c, int r,
                   TAVO_INDEXED_GRID *sure) {
  sure->rec = nullptr;
  sure->west = sure->south = INFINITY;
  sure->east = sure->north = -INFINITY;
  const size_t b = static_cast<size_t>(r) * l.nx + c;
  const int32_t *first = ix->members + ix->start[b], *last = ix->members + ix->start[b + 1];
  if (last - first > MAX_DECIDED) return;
  // The bucket, open to the outside on the lattice's borders.
  double west = c == 0 ? -INFINITY : l.west + c / l.lon_scale;
  double east = c == l.nx - 1 ? INFINITY : l.west + (c + 1) / l.lon_scale;
  double south = r == 0 ? -INFINITY : l.south + r / l.lat_scale;
  double north = r == l.ny - 1 ? INFINITY : l.south + (r + 1) / l.lat_scale;
  double best_area = -1.0;
  for (const int32_t *g = first; g != last; g++) {
    TAVO_INDEXED_GRID box;
    if (!sure_inside(ix->grids[*g].rec, &box)) continue;
    box.west = fmax(box.west, west);
    box.east = fmin(box.east, east);
    box.south = fmax(box.south, south);
    box.north = fmin(box.north, north);
    if (!(box.west <= box.east && box.south <= box.north)) continue;
    bool alone = true;
    for (const int32_t *e = first; e != g && alone; e++)
      alone = !inside_can_meet(ix->grids[*e].rec, box);
    for (int k = 0; k < ix->nwide && ix->wide[k] < *g && alone; k++)
      alone = !inside_can_meet(ix->grids[ix->wide[k]].rec, box);
    double area = (box.east - box.west) * (box.north - box.south);
    if (alone && area > best_area) {
      best_area = area;
      *sure = box;
    }
  }
}

// An index over the count grids of recs (in chain order), or NULL when it
// would not help or memory is short.
TAVO_CHAIN_INDEX *build_chain(const TAVO_REC *const *recs, int count) {
  if (count < MIN_INDEXED) return nullptr;
  Lattice l;
  if (!make_lattice(recs, count, &l)) return nullptr;

  // Entries in the buckets, and grids on the list of every point.
  long entries = 0;
  int wide = 0;
  for (int i = 0; i < count; i++) {
    TAVO_INDEXED_GRID g;
    grid_box(recs[i], &g);
    int c0, c1, r0, r1;
    if (bucket_span(g, l, &c0, &c1, &r0, &r1))
      entries += static_cast<long>(c1 - c0 + 1) * (r1 - r0 + 1);
    else wide++;
  }
  if (entries > INT32_MAX) return nullptr;

  // One block: the index, the grids, the sure answers, the bucket starts,
  // the bucket entries, the list of every point.
  const size_t nbuckets = static_cast<size_t>(l.nx) * static_cast<size_t>(l.ny);
  const size_t grids_at = (sizeof(TAVO_CHAIN_INDEX) + 15) / 16 * 16;
  const size_t sure_at = grids_at + sizeof(TAVO_INDEXED_GRID) * static_cast<size_t>(count);
  const size_t start_at = sure_at + sizeof(TAVO_INDEXED_GRID) * nbuckets;
  const size_t members_at = start_at + sizeof(int32_t) * (nbuckets + 1);
  const size_t wide_at = members_at + sizeof(int32_t) * static_cast<size_t>(entries);
  const size_t size = wide_at + sizeof(int32_t) * static_cast<size_t>(wide);
  char *block = static_cast<char *>(tavo_memalloc(size));
  if (block == nullptr) return nullptr;
  TAVO_CHAIN_INDEX *ix = reinterpret_cast<TAVO_CHAIN_INDEX *>(block);
  TAVO_INDEXED_GRID *grids = reinterpret_cast<TAVO_INDEXED_GRID *>(block + grids_at);
  TAVO_INDEXED_GRID *sure = reinterpret_cast<TAVO_INDEXED_GRID *>(block + sure_at);
  int32_t *start = reinterpret_cast<int32_t *>(block + start_at);
  int32_t *members = reinterpret_cast<int32_t *>(block + members_at);
  int32_t *wide_list = reinterpret_cast<int32_t *>(block + wide_at);
  ix->count = count;
  ix->grids = grids;
  ix->sure = sure;
  ix->west = l.west;
  ix->south = l.south;
  ix->lon_scale = l.lon_scale;
  ix->lat_scale = l.lat_scale;
  ix->nx = l.nx;
  ix->ny = l.ny;
  ix->start = start;
  ix->members = members;
  ix->wide = wide_list;
  ix->nwide = wide;

  // Count the entries of each bucket (in start[b + 1]) and sum them into
  // the starts.
  memset(start, 0, sizeof(int32_t) * (nbuckets + 1));
  int nw = 0;
  for (int i = 0; i < count; i++) {
    TAVO_INDEXED_GRID *g = &grids[i];
    grid_box(recs[i], g);
    int c0, c1, r0, r1;
    if (!bucket_span(*g, l, &c0, &c1, &r0, &r1)) {
      wide_list[nw++] = i;
      continue;
    }
    for (int r = r0; r <= r1; r++) {
      for (int c = c0; c <= c1; c++) start[static_cast<size_t>(r) * l.nx + c + 1]++;
    }
  }
  for (size_t b = 0; b < nbuckets; b++) start[b + 1] += start[b];
  // Each bucket fills from its start up, moving its start on to the next
  // bucket's; grids in chain order, so each bucket lists them in that order.
  for (int i = 0; i < count; i++) {
    int c0, c1, r0, r1;
    if (!bucket_span(grids[i], l, &c0, &c1, &r0, &r1)) continue;
    for (int r = r0; r <= r1; r++) {
      for (int c = c0; c <= c1; c++) members[start[static_cast<size_t>(r) * l.nx + c]++] = i;
    }
  }
  // Each start has moved on to the next bucket's start: move them back.
  for (size_t b = nbuckets; b > 0; b--) start[b] = start[b - 1];
  start[0] = 0;

  for (int r = 0; r < l.ny; r++) {
    for (int c = 0; c < l.nx; c++)
      decide_bucket(ix, l, c, r, &sure[static_cast<size_t>(r) * l.nx + c]);
  }
  return ix;
}

TAVO_GRID_INDEX *handle_index(const TAVO_HDR *hdr) {
  return static_cast<TAVO_GRID_INDEX *>(hdr->grid_index);
}

}  // namespace

void tavo_index_free(TAVO_HDR *hdr) {
  TAVO_GRID_INDEX *hi = handle_index(hdr);
  if (hi == nullptr) return;
  tavo_memdealloc(hi->top);
  if (hi->children != nullptr) {
    for (int i = 0; i < hi->num_recs; i++) tavo_memdealloc(hi->children[i]);
    tavo_memdealloc(hi->children);
  }
  tavo_memdealloc(hi);
  hdr->grid_index = nullptr;
}

void tavo_index_build(TAVO_HDR *hdr) {
  tavo_index_free(hdr);
  if (hdr->recs == nullptr || hdr->num_recs <= 0 || hdr->first_parent == nullptr) return;

  // Room for the longest chain there can be.
  const TAVO_REC **chain = static_cast<const TAVO_REC **>(
      tavo_memalloc(sizeof(TAVO_REC *) * static_cast<size_t>(hdr->num_recs)));
  TAVO_GRID_INDEX *hi = static_cast<TAVO_GRID_INDEX *>(tavo_memalloc(sizeof(TAVO_GRID_INDEX)));
  if (chain == nullptr || hi == nullptr) {
    tavo_memdealloc(chain);
    tavo_memdealloc(hi);
    return;
  }
  hi->top = nullptr;
  hi->children = nullptr;
  hi->num_recs = hdr->num_recs;

  int n = collect_chain(hdr->first_parent, chain, hdr->num_recs);
  if (n > 0) hi->top = build_chain(chain, n);

  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *r = &hdr->recs[i];
    if (!r->active || r->sub == nullptr || r->num_subs < MIN_INDEXED || !tavo_rec_governs(r))
      continue;
    n = collect_chain(r->sub, chain, hdr->num_recs);
    if (n < MIN_INDEXED) continue;
    TAVO_CHAIN_INDEX *ix = build_chain(chain, n);
    if (ix == nullptr) continue;
    if (hi->children == nullptr) {
      const size_t bytes = sizeof(TAVO_CHAIN_INDEX *) * static_cast<size_t>(hdr->num_recs);
      hi->children = static_cast<TAVO_CHAIN_INDEX **>(tavo_memalloc(bytes));
      if (hi->children == nullptr) {
        tavo_memdealloc(ix);
        break;
      }
      memset(hi->children, 0, bytes);
    }
    hi->children[i] = ix;
  }
  tavo_memdealloc(chain);
  hdr->grid_index = hi;
}

void tavo_index_candidates(const TAVO_CHAIN_INDEX *ix, size_t bucket, TAVO_CANDIDATES *cands) {
  cands->grids = ix->grids;
  cands->bucket = ix->members + ix->start[bucket];
  cands->bucket_end = ix->members + ix->start[bucket + 1];
  cands->wide = ix->wide;
  cands->wide_end = ix->wide + ix->nwide;
}
