// index.cpp -- an index over the grids of the long chains, for the search.
//
// The search (find.cpp) tries its rules on the grids of a chain in chain
// order: the top-level grids, then one generation of children at a time.
// A file tiled into thousands of grids, or a grid with thousands of
// children, would make that a walk of thousands of grids a point, so every
// chain of at least MIN_INDEXED grids gets an index: a lattice of buckets
// over the chain's grids, each bucket listing, in chain order, the grids
// whose box reaches into it.
//
// A grid's box holds every point that any test of the search can accept
// for it: the grid itself, widened by one cell on each side for a
// top-level grid (the near band, which only the top level has), and then
// by far more than the tolerance of the comparisons.  A point outside the
// box fails every test, so the search, run on the grids of the point's
// bucket in chain order, makes exactly the choices the walk of the whole
// chain makes, tie-breaks and near weights included.
//
// A grid the index cannot bound safely (a bound that is not a finite
// number, a south bound not below its north bound or a west bound not
// west of its east bound, a box beyond any coordinate; for the top level
// also an increment that is not a positive finite number) has no box: it
// is a candidate for every point.  So is a grid whose box covers too many
// buckets.  A grid whose node count does not match its lattice
// is in no index at all: the search passes over it, and over its subtree,
// as the walk does (tavo_rec_governs).
//
// Most buckets of a tiled chain also know their answer: a grid G such that
// for every point p of the bucket that G holds surely inside
// (tavo_surely_inside: G's bounds, each moved in by the chain's pads), no
// grid before G in the chain can hold p inside.  The first grid holding a
// point inside ends the top-level scan, and among children always wins and
// ends the generation, so such a point is answered with G and status 1 at
// once, and the search goes on into G's children the same way.  Moving in
// G's east and south bounds too keeps its sure part clear of an earlier
// neighbour whose shared edge lies a few units in the last place across
// it.  The bucket stands for exactly
// the points that tavo_index_bucket puts in it (see bucket_lines), and the
// grids that could spoil the answer are all among its entries (their boxes
// reach into it), so the answer is checked against those alone.
//
// Memory: the index names grids by their 4-byte index in the handle's
// records, and a chain's lattice is made coarser until its index fits its
// budget (with one bucket, one entry per grid always fits): BYTES_PER_GRID
// bytes per grid, or what the child chains, built first, leave of
// BYTES_PER_RECORD per record of the handle.  With the table of child
// indexes (a pointer per record) the index of a file stays under 64 bytes
// per sub-grid.
//
// The index is built once a handle is loaded (after linking and clipping)
// and read only afterwards, so any number of searches may use it at once.
// Without an index (a chain too short or not in record order, no memory, a
// handle built by hand) the search walks the chain: the same rules, the
// same result.

#include <float.h>
#include <math.h>
#include <string.h>

#include "base/base.h"
#include "search/search_internal.h"

namespace {

// Chains shorter than this are walked: an index would not pay.
constexpr int MIN_INDEXED = 8;

// The most bytes the index of a handle takes per record, and the most a
// chain's index takes per grid of the chain when the handle's budget has
// no more room (its header aside).
constexpr double BYTES_PER_RECORD = 56.0;
constexpr double BYTES_PER_GRID = 44.0;

// At most this many buckets in a lattice.
constexpr double MAX_BUCKETS = 16777216.0;

// A bucket with more entries than this gets no sure answer.
constexpr long MAX_DECIDED = 32;

// A grid whose box covers more buckets than this is a candidate everywhere.
constexpr long MAX_BUCKETS_OF_GRID = 64;

// The widening beyond the near band, relative to the magnitude of the
// bounds: 2^-46, sixteen times the comparisons' tolerance of 2^-50 (see
// grid_box).
constexpr double MARGIN = 1.4210854715202004e-14;

// The sure tests' pads, relative to the magnitude of the bounds: 2^-45
// (see tavo_surely_inside).
constexpr double SURE_MARGIN = 2.842170943040401e-14;

// A grid reaching beyond this (degrees) has no box.
constexpr double MAX_COORD = 1e290;

bool finite_number(double v) { return isfinite(v) != 0; }

struct Box {
  double west, east, south, north;
};

// Whether the bounds of r are finite numbers with west below east and
// south below north: what a box, and a sure answer, need.
bool well_bounded(const TAVO_REC *r) {
  return finite_number(r->lon_min) && finite_number(r->lon_max) && finite_number(r->lat_min) &&
         finite_number(r->lat_max) && r->lon_min < r->lon_max && r->lat_min < r->lat_max;
}

// The box of a grid (see the file comment), with the near band when
// near_band; false when the grid has none.  A test of the search compares
// the point with a bound b, or with a bound widened by one cell, and
// accepts it only within the tolerance ((|p| + |b|) / 2 + 1) * 2^-50 of b or
// nearer; for a point within the tolerance that stays below
// (|b| + 1) * 2^-50 * (1 + 2^-49).  Widening by MARGIN times the largest
// magnitude of the box, plus 1, is sixteen times that, which also covers
// the rounding of the widening itself.
bool grid_box(const TAVO_REC *r, bool near_band, Box *g) {
  if (!well_bounded(r)) return false;
  double west = r->lon_min, east = r->lon_max, south = r->lat_min, north = r->lat_max;
  if (near_band) {
    if (!finite_number(r->lon_inc) || !finite_number(r->lat_inc) || !(r->lon_inc > 0.0) ||
        !(r->lat_inc > 0.0))
      return false;
    // As the near test computes them; with positive increments these lie
    // beyond the grid's own bounds, so the box holds the edge tests too.
    west = r->lon_min - r->lon_inc;
    east = r->lon_max + r->lon_inc;
    south = r->lat_min - r->lat_inc;
    north = r->lat_max + r->lat_inc;
  }
  double lon_pad = (fmax(fabs(west), fabs(east)) + 1.0) * MARGIN;
  double lat_pad = (fmax(fabs(south), fabs(north)) + 1.0) * MARGIN;
  Box b = {west - lon_pad, east + lon_pad, south - lat_pad, north + lat_pad};
  // Far beyond any coordinate, boxes would overflow the lattice's sums.
  if (!(fmax(fmax(fabs(b.west), fabs(b.east)), fmax(fabs(b.south), fabs(b.north))) <= MAX_COORD))
    return false;
  *g = b;
  return true;
}

// Whether the inside test of grid e can hold anywhere in the closed box r
// (finite).  It needs TAVO_GT(lon, lon_min), so lon > lon_min;
// TAVO_LE(lon, lon_max), so lon within the tolerance of lon_max;
// TAVO_GE(lat, lat_min), so lat within the tolerance of lat_min;
// TAVO_LT(lat, lat_max), so lat < lat_max.  The tolerance grows with the
// magnitudes of the point and of the bound, so it is bounded with the
// larger of the two, sixteen times over.  Always true for a grid whose
// bounds are not well ordered finite numbers.
bool inside_can_meet(const TAVO_REC *e, const Box &r) {
  if (!well_bounded(e)) return true;
  double lon_mag = fmax(fabs(r.west), fabs(r.east));
  double lat_mag = fmax(fabs(r.south), fabs(r.north));
  double lon_pad = (fmax(lon_mag, fabs(e->lon_max)) + 1.0) * MARGIN;
  double lat_pad = (fmax(lat_mag, fabs(e->lat_min)) + 1.0) * MARGIN;
  return e->lon_min < r.east && r.west <= e->lon_max + lon_pad && e->lat_min - lat_pad <= r.north &&
         r.south < e->lat_max;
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

// The lattice of one chain: buckets of a fixed size from an origin at the
// west and south bounds of the grids, so that tiles of one size fall on
// the bucket lines.
struct Lattice {
  double west, south, lon_scale, lat_scale;
  int nx, ny;
};

// Buckets of size times the mean grid size each way, fewer when there
// would be more than max_buckets (grids far apart).
bool make_lattice(const TAVO_REC *const *recs, int count, bool near_band, double size,
                  double max_buckets, Lattice *lat) {
  double west = INFINITY, east = -INFINITY, south = INFINITY, north = -INFINITY;
  double sum_w = 0.0, sum_h = 0.0;
  int boxed = 0;
  for (int i = 0; i < count; i++) {
    Box g;
    if (!grid_box(recs[i], near_band, &g)) continue;
    west = fmin(west, recs[i]->lon_min);
    east = fmax(east, recs[i]->lon_max);
    south = fmin(south, recs[i]->lat_min);
    north = fmax(north, recs[i]->lat_max);
    sum_w += recs[i]->lon_max - recs[i]->lon_min;
    sum_h += recs[i]->lat_max - recs[i]->lat_min;
    boxed++;
  }
  if (boxed == 0) return false;
  double bucket_w = sum_w / boxed * size, bucket_h = sum_h / boxed * size;
  double nx = ceil((east - west) / bucket_w), ny = ceil((north - south) / bucket_h);
  if (!finite_number(nx) || !finite_number(ny) || !(nx >= 1.0) || !(ny >= 1.0)) return false;
  double cap = fmin(max_buckets, MAX_BUCKETS);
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
bool bucket_span(bool boxed, const Box &g, const Lattice &l, int *c0, int *c1, int *r0, int *r1) {
  if (!boxed) return false;
  *c0 = tavo_index_bucket_of(g.west, l.west, l.lon_scale, l.nx);
  *c1 = tavo_index_bucket_of(g.east, l.west, l.lon_scale, l.nx);
  *r0 = tavo_index_bucket_of(g.south, l.south, l.lat_scale, l.ny);
  *r1 = tavo_index_bucket_of(g.north, l.south, l.lat_scale, l.ny);
  return static_cast<long>(*c1 - *c0 + 1) * (*r1 - *r0 + 1) <= MAX_BUCKETS_OF_GRID;
}

// An order-keeping integer key of a double: a < b exactly when key(a) <
// key(b) (the two zeros apart).
uint64_t order_key(double v) {
  uint64_t u;
  memcpy(&u, &v, sizeof u);
  return u >> 63 ? ~u : u | 0x8000000000000000u;
}
double from_key(uint64_t k) {
  uint64_t u = k >> 63 ? k & 0x7fffffffffffffffu : ~k;
  double v;
  memcpy(&v, &u, sizeof v);
  return v;
}

// The lines between the buckets of one axis, exactly as tavo_index_bucket_of
// draws them: line[c], for c from 1 to count - 1, is the least double that
// it puts in column c or beyond; line[0] is -infinity and line[count]
// +infinity.  Since it never decreases, column c holds exactly the values
// from line[c] up to (not including) line[c + 1].  Found by bisection over
// the doubles in order.
void bucket_lines(double origin, double scale, int count, double *line) {
  line[0] = -INFINITY;
  line[count] = INFINITY;
  for (int c = 1; c < count; c++) {
    uint64_t lo = order_key(-DBL_MAX), hi = order_key(DBL_MAX);  // below c, and at c or beyond
    while (hi - lo > 1) {
      uint64_t mid = lo + (hi - lo) / 2;
      if (tavo_index_bucket_of(from_key(mid), origin, scale, count) >= c) hi = mid;
      else lo = mid;
    }
    line[c] = from_key(hi);
  }
}

// The least double v whose bucket coordinate (v - origin) * scale, as
// tavo_index_bucket_of works it out, is at least t (above t when above):
// the coordinate never decreases as v grows, so bisection over the doubles
// in order finds it.  t must lie between the coordinates of -DBL_MAX and
// DBL_MAX.
double first_at(double origin, double scale, double t, bool above) {
  uint64_t lo = order_key(-DBL_MAX), hi = order_key(DBL_MAX);
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const double b = (from_key(mid) - origin) * scale;
    if (above ? b > t : b >= t) hi = mid;
    else lo = mid;
  }
  return from_key(hi);
}

// The inner parts of the buckets of one axis (see tavo_index_inner): those
// of column c are the values from in_lo[c] to in_hi[c], both included.
void inner_lines(double origin, double scale, int count, double *in_lo, double *in_hi) {
  for (int c = 0; c < count; c++) {
    in_lo[c] = first_at(origin, scale, c + TAVO_INDEX_INNER, false);
    in_hi[c] = from_key(order_key(first_at(origin, scale, c + 1.0 - TAVO_INDEX_INNER, true)) - 1);
  }
}

// The sure answer of bucket (c, r), if it has one (see the file comment):
// of the grids G of its entries whose sure inside meets the bucket and
// that no entry before G can hold inside there, the one with the largest
// such part; -1 for none.
int32_t decide_bucket(const TAVO_CHAIN_INDEX *ix, const double *col_line, const double *row_line,
                      int c, int r) {
  const size_t b = static_cast<size_t>(r) * ix->nx + c;
  const int32_t *first = ix->members + ix->start[b], *last = ix->members + ix->start[b + 1];
  if (last - first > MAX_DECIDED) return -1;
  int32_t best = -1;
  double best_area = -1.0;
  for (const int32_t *g = first; g != last; g++) {
    const TAVO_REC *rec = ix->recs + *g;
    if (!well_bounded(rec)) continue;
    // Where tavo_surely_inside holds, within the bucket.
    Box box = {fmax(rec->lon_min + ix->lon_pad, col_line[c]),
               fmin(rec->lon_max - ix->lon_pad, col_line[c + 1]),
               fmax(rec->lat_min + ix->lat_pad, row_line[r]),
               fmin(rec->lat_max - ix->lat_pad, row_line[r + 1])};
    if (!(box.west <= box.east && box.south <= box.north)) continue;
    double area = (box.east - box.west) * (box.north - box.south);
    if (!(area > best_area)) continue;
    bool alone = true;
    for (const int32_t *e = first; e != g && alone; e++)
      alone = !inside_can_meet(ix->recs + *e, box);
    for (int k = 0; k < ix->nwide && ix->wide[k] < *g && alone; k++)
      alone = !inside_can_meet(ix->recs + ix->wide[k], box);
    if (alone) {
      best_area = area;
      best = *g;
    }
  }
  return best;
}

// The whole buckets of ix (see TAVO_CHAIN_INDEX): those whose inner part
// lies surely inside their sure answer, a grid without children, and the
// lines of their grids; an add-on of its own, left out when it would take
// more than TAVO_INDEX_WHOLE_BYTES a grid of the chain (count) or there is
// no whole bucket.  Adds its size to *bytes.
void mark_whole(const TAVO_HDR *hdr, TAVO_CHAIN_INDEX *ix, int count, const double *col_lo,
                const double *col_hi, const double *row_lo, const double *row_hi, size_t *bytes) {
  const size_t nbuckets = static_cast<size_t>(ix->nx) * static_cast<size_t>(ix->ny);
  const size_t line_at_at = (nbuckets + 3) / 4 * 4;
  const size_t with_lines = line_at_at + sizeof(int32_t) * nbuckets;
  if (static_cast<double>(with_lines) > TAVO_INDEX_WHOLE_BYTES * count) return;
  unsigned char *whole = static_cast<unsigned char *>(tavo_memalloc(with_lines));
  if (whole == nullptr) return;
  size_t nwhole = 0;
  for (int r = 0; r < ix->ny; r++) {
    for (int c = 0; c < ix->nx; c++) {
      const size_t b = static_cast<size_t>(r) * ix->nx + c;
      const TAVO_REC *g = ix->sure[b] < 0 ? nullptr : ix->recs + ix->sure[b];
      // As tavo_surely_inside compares, at the inner part's bounds.
      whole[b] = g != nullptr && g->sub == nullptr && col_lo[c] <= col_hi[c] &&
                 row_lo[r] <= row_hi[r] && col_lo[c] >= g->lon_min + ix->lon_pad &&
                 col_hi[c] <= g->lon_max - ix->lon_pad && row_lo[r] >= g->lat_min + ix->lat_pad &&
                 row_hi[r] <= g->lat_max - ix->lat_pad;
      nwhole += whole[b];
    }
  }
  if (nwhole == 0) {
    tavo_memdealloc(whole);
    return;
  }
  ix->whole = whole;
  *bytes += with_lines;
  // Each whole bucket's line by its number in the pool, or -1.
  int32_t *line_at = reinterpret_cast<int32_t *>(whole + line_at_at);
  for (size_t b = 0; b < nbuckets; b++)
    line_at[b] = whole[b] ? tavo_line_number(hdr, tavo_line_of(hdr, ix->recs + ix->sure[b])) : -1;
  ix->line_at = line_at;
  ix->line_chunks = tavo_line_chunks(hdr);
}

// Entries (bucket places) and wide grids of the chain on lattice l.
void count_entries(const TAVO_REC *const *recs, int count, bool near_band, const Lattice &l,
                   long *entries, int *wide) {
  *entries = 0;
  *wide = 0;
  for (int i = 0; i < count; i++) {
    Box g;
    bool boxed = grid_box(recs[i], near_band, &g);
    int c0, c1, r0, r1;
    if (bucket_span(boxed, g, l, &c0, &c1, &r0, &r1))
      *entries += static_cast<long>(c1 - c0 + 1) * (r1 - r0 + 1);
    else ++*wide;
  }
}

// An index over the count grids of recs (in chain order, records of base)
// of at most budget bytes or BYTES_PER_GRID a grid, whichever is more
// (the header aside), or NULL when it would not help or memory is short.
// *bytes receives its size.
TAVO_CHAIN_INDEX *build_chain(const TAVO_HDR *hdr, const TAVO_REC *const *recs, int count,
                              bool near_band, double budget, size_t *bytes, size_t *whole_bytes) {
  const TAVO_REC *base = hdr->recs;
  if (count < MIN_INDEXED) return nullptr;
  for (int i = 1; i < count; i++)
    if (!(recs[i - 1] < recs[i])) return nullptr;  // not in record order

  // Buckets of half the mean grid size, or of the mean size, or coarser
  // again, until the index fits; a single bucket always does.
  Lattice l;
  long entries = 0;
  int wide = 0;
  budget = fmax(budget, BYTES_PER_GRID * count);
  double size = 0.5;
  for (;;) {
    if (!make_lattice(recs, count, near_band, size, budget / 8.0, &l)) return nullptr;
    count_entries(recs, count, near_band, l, &entries, &wide);
    double nb = static_cast<double>(l.nx) * l.ny;
    if (4.0 * (2.0 * nb + 1.0 + static_cast<double>(entries) + wide) <= budget ||
        (l.nx == 1 && l.ny == 1))
      break;
    size *= 2.0;
  }
  if (entries > INT32_MAX) return nullptr;

  // One block: the index, the sure answers, the bucket starts, the bucket
  // entries, the list of every point.
  const size_t nbuckets = static_cast<size_t>(l.nx) * static_cast<size_t>(l.ny);
  const size_t sure_at = (sizeof(TAVO_CHAIN_INDEX) + 15) / 16 * 16;
  const size_t start_at = sure_at + sizeof(int32_t) * nbuckets;
  const size_t members_at = start_at + sizeof(int32_t) * (nbuckets + 1);
  const size_t wide_at = members_at + sizeof(int32_t) * static_cast<size_t>(entries);
  const size_t size_all = wide_at + sizeof(int32_t) * static_cast<size_t>(wide);
  char *block = static_cast<char *>(tavo_memalloc(size_all));
  // The bucket lines of both axes, then the inner parts' bounds.
  double *lines = static_cast<double *>(
      tavo_memalloc(sizeof(double) * (3 * (static_cast<size_t>(l.nx) + l.ny) + 2)));
  if (block == nullptr || lines == nullptr) {
    tavo_memdealloc(block);
    tavo_memdealloc(lines);
    return nullptr;
  }
  TAVO_CHAIN_INDEX *ix = reinterpret_cast<TAVO_CHAIN_INDEX *>(block);
  int32_t *sure = reinterpret_cast<int32_t *>(block + sure_at);
  int32_t *start = reinterpret_cast<int32_t *>(block + start_at);
  int32_t *members = reinterpret_cast<int32_t *>(block + members_at);
  int32_t *wide_list = reinterpret_cast<int32_t *>(block + wide_at);
  ix->west = l.west;
  ix->south = l.south;
  ix->lon_scale = l.lon_scale;
  ix->lat_scale = l.lat_scale;
  ix->nx = l.nx;
  ix->ny = l.ny;
  // The pads of the sure tests: 2^-45 times twice the largest magnitude of
  // a bound of the boxed grids (the only ones that can be a sure answer),
  // plus one.
  double lon_mag = 0.0, lat_mag = 0.0;
  for (int i = 0; i < count; i++) {
    Box g;
    if (!grid_box(recs[i], near_band, &g)) continue;
    lon_mag = fmax(lon_mag, fmax(fabs(recs[i]->lon_min), fabs(recs[i]->lon_max)));
    lat_mag = fmax(lat_mag, fmax(fabs(recs[i]->lat_min), fabs(recs[i]->lat_max)));
  }
  ix->lon_pad = (2.0 * lon_mag + 1.0) * SURE_MARGIN;
  ix->lat_pad = (2.0 * lat_mag + 1.0) * SURE_MARGIN;
  ix->recs = base;
  ix->sure = sure;
  ix->start = start;
  ix->members = members;
  ix->wide = wide_list;
  ix->nwide = wide;
  ix->leaves = 1;
  for (int i = 0; i < count; i++)
    if (recs[i]->sub != nullptr) ix->leaves = 0;
  ix->whole = nullptr;
  ix->line_at = nullptr;
  ix->line_chunks = nullptr;

  // Count the entries of each bucket (in start[b + 1]) and sum them into
  // the starts.
  memset(start, 0, sizeof(int32_t) * (nbuckets + 1));
  int nw = 0;
  for (int i = 0; i < count; i++) {
    Box g;
    bool boxed = grid_box(recs[i], near_band, &g);
    int c0, c1, r0, r1;
    if (!bucket_span(boxed, g, l, &c0, &c1, &r0, &r1)) {
      wide_list[nw++] = static_cast<int32_t>(recs[i] - base);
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
    Box g;
    bool boxed = grid_box(recs[i], near_band, &g);
    int c0, c1, r0, r1;
    if (!bucket_span(boxed, g, l, &c0, &c1, &r0, &r1)) continue;
    for (int r = r0; r <= r1; r++) {
      for (int c = c0; c <= c1; c++)
        members[start[static_cast<size_t>(r) * l.nx + c]++] = static_cast<int32_t>(recs[i] - base);
    }
  }
  // Each start has moved on to the next bucket's start: move them back.
  for (size_t b = nbuckets; b > 0; b--) start[b] = start[b - 1];
  start[0] = 0;

  double *col_line = lines, *row_line = lines + l.nx + 1;
  bucket_lines(l.west, l.lon_scale, l.nx, col_line);
  bucket_lines(l.south, l.lat_scale, l.ny, row_line);
  for (int r = 0; r < l.ny; r++) {
    for (int c = 0; c < l.nx; c++)
      sure[static_cast<size_t>(r) * l.nx + c] = decide_bucket(ix, col_line, row_line, c, r);
  }
  double *col_lo = row_line + l.ny + 1, *col_hi = col_lo + l.nx;
  double *row_lo = col_hi + l.nx, *row_hi = row_lo + l.ny;
  inner_lines(l.west, l.lon_scale, l.nx, col_lo, col_hi);
  inner_lines(l.south, l.lat_scale, l.ny, row_lo, row_hi);
  *bytes = size_all;
  *whole_bytes = 0;
  mark_whole(hdr, ix, count, col_lo, col_hi, row_lo, row_hi, whole_bytes);
  *bytes += *whole_bytes;
  tavo_memdealloc(lines);
  return ix;
}

// ---- the maps of grids with a few children (see search_internal.h) ----
//
// A map's lattice covers its grid, in buckets of an eighth of the smallest
// child's width and height (so that few points of a bucket near a child
// fall outside it, and the bucket alone answers them), made coarser until the whole map (its header, its list
// of children, its byte a bucket and its entry in the table of maps) takes
// at most a byte for every MAP_SHARE bytes of the shifts of the grid and
// its children; a grid whose share is under MAP_MIN_BUCKETS buckets gets
// none (a grid of a few cells, whose children the descent tries at little
// cost).  So the maps add at most 1/MAP_SHARE to the memory of the values,
// and a file of small sub-grids keeps the chain indexes' 64 bytes a
// sub-grid.  Each child is entered in the
// buckets its box reaches into (grid_box, without a near band, which only
// the top level has), as a chain index enters it, so a point of a bucket
// that no child's box reaches into fails every test of every child, and
// the grid itself is the answer, as the descent finds when it accepts no
// child.  In a bucket that one child's box alone reaches into, a point
// surely inside the child (the tests of tavo_surely_inside, with the
// map's pads) is inside it, so the generation takes it; a point farther
// than the pads outside any of its bounds fails every comparison with that
// bound, whose tolerance is far below the pads for any point, so no child
// takes it.  A bucket that several boxes reach into gets the sure answer a
// chain index would give it (decide_bucket's rule), or none.

constexpr double MAP_SHARE = 64.0;
constexpr double MAP_DIVISIONS = 8.0;
constexpr double MAP_MIN_BUCKETS = 16.0;
constexpr double MAP_MAX_BUCKETS = 65536.0;

// The buckets of a map that a box reaches into.
void map_span(const TAVO_CHILD_MAP *m, const Box &g, int *c0, int *c1, int *r0, int *r1) {
  *c0 = tavo_index_bucket_of(g.west, m->west, m->lon_scale, m->nx);
  *c1 = tavo_index_bucket_of(g.east, m->west, m->lon_scale, m->nx);
  *r0 = tavo_index_bucket_of(g.south, m->south, m->lat_scale, m->ny);
  *r1 = tavo_index_bucket_of(g.north, m->south, m->lat_scale, m->ny);
}

// The code of bucket (c, r) of the map, which several of the children's
// boxes (kids[0] ... kids[n - 1], chain order; their boxes in boxes) reach
// into: that of a child G whose sure part meets the bucket and that no
// child before G can hold inside there, the one with the largest such
// part; TAVO_MAP_SURE for none.
uint8_t map_sure(const TAVO_CHILD_MAP *m, const TAVO_REC *const *kids, const Box *boxes, int n,
                 const double *col_line, const double *row_line, int c, int r) {
  int best = -1;
  double best_area = -1.0;
  for (int g = 0; g < n; g++) {
    int c0, c1, r0, r1;
    map_span(m, boxes[g], &c0, &c1, &r0, &r1);
    if (c < c0 || c > c1 || r < r0 || r > r1) continue;
    const TAVO_REC *rec = kids[g];
    Box box = {fmax(rec->lon_min + m->lon_pad, col_line[c]),
               fmin(rec->lon_max - m->lon_pad, col_line[c + 1]),
               fmax(rec->lat_min + m->lat_pad, row_line[r]),
               fmin(rec->lat_max - m->lat_pad, row_line[r + 1])};
    if (!(box.west <= box.east && box.south <= box.north)) continue;
    const double area = (box.east - box.west) * (box.north - box.south);
    if (!(area > best_area)) continue;
    bool alone = true;
    for (int e = 0; e < g && alone; e++) alone = !inside_can_meet(kids[e], box);
    if (alone) {
      best_area = area;
      best = g;
    }
  }
  return static_cast<uint8_t>(best < 0 ? TAVO_MAP_SURE : TAVO_MAP_SURE + 1 + best);
}

// The map of parent's children, or NULL when it has none or more than
// TAVO_MAP_CHILDREN, when a child or the grid itself cannot be boxed, or
// memory is short.  *bytes receives its size.
TAVO_CHILD_MAP *build_map(const TAVO_HDR *hdr, const TAVO_REC *parent, size_t *bytes) {
  const TAVO_REC *kids[TAVO_MAP_CHILDREN];
  Box boxes[TAVO_MAP_CHILDREN];
  const int n = collect_chain(parent->sub, kids, TAVO_MAP_CHILDREN);
  Box whole;
  if (n <= 0 || !grid_box(parent, false, &whole)) return nullptr;
  double min_w = INFINITY, min_h = INFINITY, lon_mag = 0.0, lat_mag = 0.0;
  double nodes = parent->num;
  for (int i = 0; i < n; i++) {
    const TAVO_REC *k = kids[i];
    if (!grid_box(k, false, &boxes[i])) return nullptr;
    min_w = fmin(min_w, k->lon_max - k->lon_min);
    min_h = fmin(min_h, k->lat_max - k->lat_min);
    lon_mag = fmax(lon_mag, fmax(fabs(k->lon_min), fabs(k->lon_max)));
    lat_mag = fmax(lat_mag, fmax(fabs(k->lat_min), fabs(k->lat_max)));
    nodes += k->num;
  }
  const double width = parent->lon_max - parent->lon_min;
  const double height = parent->lat_max - parent->lat_min;
  double nx = fmax(ceil(width / (min_w / MAP_DIVISIONS)), 1.0);
  double ny = fmax(ceil(height / (min_h / MAP_DIVISIONS)), 1.0);
  const size_t child_at = (sizeof(TAVO_CHILD_MAP) + 15) / 16 * 16;
  const size_t code_at = child_at + sizeof(int32_t) * static_cast<size_t>(n);
  const double share = floor(nodes * static_cast<double>(sizeof(TAVO_SHIFT)) / MAP_SHARE) -
                       static_cast<double>(code_at + sizeof(TAVO_CHILD_MAP *));
  if (!(share >= MAP_MIN_BUCKETS)) return nullptr;
  const double cap = fmin(share, MAP_MAX_BUCKETS);
  if (!finite_number(nx) || !finite_number(ny)) nx = ny = 1.0;
  if (nx * ny > cap) {
    const double shrink = sqrt(nx * ny / cap);
    nx = fmax(floor(nx / shrink), 1.0);
    ny = fmax(floor(ny / shrink), 1.0);
    if (nx * ny > cap) nx = fmax(floor(cap / ny), 1.0);
  }
  const double lon_scale = nx / width, lat_scale = ny / height;
  if (!finite_number(lon_scale) || !finite_number(lat_scale) || !(lon_scale > 0.0) ||
      !(lat_scale > 0.0))
    return nullptr;

  const size_t nbuckets = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  char *block = static_cast<char *>(tavo_memalloc(code_at + nbuckets));
  double *lines = static_cast<double *>(
      tavo_memalloc(sizeof(double) * (static_cast<size_t>(nx) + static_cast<size_t>(ny) + 2)));
  if (block == nullptr || lines == nullptr) {
    tavo_memdealloc(block);
    tavo_memdealloc(lines);
    return nullptr;
  }
  TAVO_CHILD_MAP *m = reinterpret_cast<TAVO_CHILD_MAP *>(block);
  int32_t *child = reinterpret_cast<int32_t *>(block + child_at);
  uint8_t *code = reinterpret_cast<uint8_t *>(block + code_at);
  m->west = parent->lon_min;
  m->south = parent->lat_min;
  m->lon_scale = lon_scale;
  m->lat_scale = lat_scale;
  m->lon_pad = (2.0 * lon_mag + 1.0) * SURE_MARGIN;
  m->lat_pad = (2.0 * lat_mag + 1.0) * SURE_MARGIN;
  m->nx = static_cast<int>(nx);
  m->ny = static_cast<int>(ny);
  m->recs = hdr->recs;
  m->child = child;
  m->code = code;
  // The largest value times its unit in degrees, with a margin far above
  // the rounding of the interpolation and of the unit's conversion, and of
  // the inverse's corrections (a few units in the last place of the point,
  // which is at most about the magnitude of the grid's bounds).
  m->reach = INFINITY;
  if (parent->shifts != nullptr) {
    double most = 0.0;
    for (int i = 0; i < parent->num && finite_number(most); i++) {
      for (int c = 0; c < 2; c++) {
        const double v = fabs(parent->shifts[i][c]);
        if (!(v <= most)) most = v;  // a NaN too, which ends the loop
      }
    }
    const double mag = fmax(fmax(fabs(parent->lon_min), fabs(parent->lon_max)),
                            fmax(fabs(parent->lat_min), fabs(parent->lat_max)));
    const double reach = most * hdr->dat_conv / 3600.0 * 1.001 + (mag + 1.0) * SURE_MARGIN;
    if (finite_number(reach)) m->reach = reach;
  }

  // Each bucket first counts the boxes reaching into it (0, 1, or 2 for
  // more), the only one's code standing in it.
  memset(code, 0, nbuckets);
  for (int i = 0; i < n; i++) {
    child[i] = static_cast<int32_t>(kids[i] - hdr->recs);
    int c0, c1, r0, r1;
    map_span(m, boxes[i], &c0, &c1, &r0, &r1);
    for (int r = r0; r <= r1; r++) {
      for (int c = c0; c <= c1; c++) {
        uint8_t &b = code[static_cast<size_t>(r) * m->nx + c];
        b = b == 0 ? static_cast<uint8_t>(1 + i) : static_cast<uint8_t>(TAVO_MAP_SURE);
      }
    }
  }
  double *col_line = lines, *row_line = lines + m->nx + 1;
  bucket_lines(m->west, m->lon_scale, m->nx, col_line);
  bucket_lines(m->south, m->lat_scale, m->ny, row_line);
  for (int r = 0; r < m->ny; r++) {
    for (int c = 0; c < m->nx; c++) {
      uint8_t &b = code[static_cast<size_t>(r) * m->nx + c];
      if (b == TAVO_MAP_SURE) b = map_sure(m, kids, boxes, n, col_line, row_line, c, r);
    }
  }
  tavo_memdealloc(lines);
  *bytes = code_at + nbuckets;
  return m;
}

void free_chain(TAVO_CHAIN_INDEX *ix) {
  if (ix == nullptr) return;
  tavo_memdealloc(const_cast<unsigned char *>(ix->whole));
  tavo_memdealloc(ix);
}

// The lattice of each line of the pool whose grid the kernel takes there
// (see TAVO_CELL_LINE): one cell of 2 x 2 nodes, all of them in the line.
void fill_lines(TAVO_HDR *hdr) {
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *r = &hdr->recs[i];
    TAVO_CELL_LINE *line = tavo_line_of(hdr, r);
    if (line == nullptr || r->nrows != 2 || r->ncols != 2 || r->num != 4) continue;
    line->lon_max = r->lon_max;
    line->lat_min = r->lat_min;
    line->lon_inc = r->lon_inc;
    line->lat_inc = r->lat_inc;
  }
}

TAVO_GRID_INDEX *handle_index(const TAVO_HDR *hdr) {
  return static_cast<TAVO_GRID_INDEX *>(hdr->grid_index);
}

}  // namespace

void tavo_index_free(TAVO_HDR *hdr) {
  TAVO_GRID_INDEX *hi = handle_index(hdr);
  if (hi == nullptr) return;
  free_chain(hi->top);
  if (hi->children != nullptr) {
    for (int i = 0; i < hi->num_recs; i++) free_chain(hi->children[i]);
    tavo_memdealloc(hi->children);
  }
  if (hi->maps != nullptr) {
    for (int i = 0; i < hi->num_recs; i++) tavo_memdealloc(hi->maps[i]);
    tavo_memdealloc(hi->maps);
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
  hi->maps = nullptr;
  hi->num_recs = hdr->num_recs;
  hi->bytes = sizeof(TAVO_GRID_INDEX);
  fill_lines(hdr);

  // The children's chains first, each in its own share of the budget; the
  // top-level chain may then take what they left.
  int n;
  size_t bytes = 0, whole_bytes = 0, add_ons = 0;
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *r = &hdr->recs[i];
    if (!r->active || r->sub == nullptr || r->num_subs < MIN_INDEXED || !tavo_rec_governs(r))
      continue;
    n = collect_chain(r->sub, chain, hdr->num_recs);
    if (n < MIN_INDEXED) continue;
    TAVO_CHAIN_INDEX *ix = build_chain(hdr, chain, n, false, 0.0, &bytes, &whole_bytes);
    if (ix == nullptr) continue;
    if (hi->children == nullptr) {
      const size_t table = sizeof(TAVO_CHAIN_INDEX *) * static_cast<size_t>(hdr->num_recs);
      hi->children = static_cast<TAVO_CHAIN_INDEX **>(tavo_memalloc(table));
      if (hi->children == nullptr) {
        free_chain(ix);
        break;
      }
      memset(hi->children, 0, table);
      hi->bytes += table;
    }
    hi->children[i] = ix;
    hi->bytes += bytes;
    add_ons += whole_bytes;
  }
  n = collect_chain(hdr->first_parent, chain, hdr->num_recs);
  // The whole buckets' add-ons, at most TAVO_INDEX_WHOLE_BYTES a grid, come
  // on top of the handle's budget.
  const double left = BYTES_PER_RECORD * hdr->num_recs - static_cast<double>(hi->bytes - add_ons);
  if (n > 0) hi->top = build_chain(hdr, chain, n, true, left, &bytes, &whole_bytes);
  if (hi->top != nullptr) hi->bytes += bytes;
  tavo_memdealloc(chain);

  // The maps, last: the budgets above are the chain indexes' own.
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *r = &hdr->recs[i];
    if (!r->active || r->sub == nullptr || r->num_subs > TAVO_MAP_CHILDREN || !tavo_rec_governs(r))
      continue;
    TAVO_CHILD_MAP *m = build_map(hdr, r, &bytes);
    if (m == nullptr) continue;
    if (hi->maps == nullptr) {
      const size_t table = sizeof(TAVO_CHILD_MAP *) * static_cast<size_t>(hdr->num_recs);
      hi->maps = static_cast<TAVO_CHILD_MAP **>(tavo_memalloc(table));
      if (hi->maps == nullptr) {
        tavo_memdealloc(m);
        break;
      }
      memset(hi->maps, 0, table);
      hi->bytes += table;
    }
    hi->maps[i] = m;
    hi->bytes += bytes;
  }
  hdr->grid_index = hi;
}

void tavo_index_candidates(const TAVO_CHAIN_INDEX *ix, size_t bucket, TAVO_CANDIDATES *cands) {
  cands->recs = ix->recs;
  cands->bucket = ix->members + ix->start[bucket];
  cands->bucket_end = ix->members + ix->start[bucket + 1];
  cands->wide = ix->wide;
  cands->wide_end = ix->wide + ix->nwide;
}
