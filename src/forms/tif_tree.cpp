// tif_tree.cpp -- the images of a GeoTIFF grid as the sub-files of a
// grid-shift file: their tree, their names and the header images.
//
// The tree.  A file this library wrote carries the grid-shift file's own
// names (grid_name, parent_grid_name, NTV2_PARENT) and they are taken as
// they are, so that the way back gives the same file.  Any other file is
// read the way PROJ reads it: a sub-grid that names its parent hangs under
// that parent when the parent contains it; one that has a name but names
// no parent is a top-level grid; any other goes under the finest grid of
// the tree so far that contains it, or becomes a top-level grid.
//
// The names.  A grid-shift file links children to parents by 8-character
// names, letter case ignored.  Sub-grids without a name get one; a file
// whose names cannot tell a parent from another sub-grid is refused.

#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>

#include "forms/tif_internal.h"

namespace {

static_assert(sizeof(TAVO_FILE_OV) == 176 && sizeof(TAVO_FILE_SF) == 176 &&
                  sizeof(TAVO_FILE_GS) == 16 && sizeof(TAVO_FILE_END) == 16,
              "the file-record images are the padded records byte for byte");

void put8(char *field, const std::string &text) {
  std::memset(field, ' ', 8);
  std::memcpy(field, text.data(), std::min<size_t>(8, text.size()));
}

// The 8 characters a name becomes in the grid-shift file, upper-cased for
// comparison, as the file links names.
std::string name_key(const std::string &name) {
  std::string k(8, ' ');
  for (size_t i = 0; i < 8 && i < name.size(); i++)
    k[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  return k;
}

std::string printable(const std::string &s) {
  std::string out;
  for (unsigned char c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '_';
  return out;
}

bool contains(const TAVO_TIF_IMAGE &outer, const TAVO_TIF_IMAGE &inner) {
  // Tolerance: a millionth of the finer spacing.
  double eps = 1e-6 * std::fmin(inner.res_x, inner.res_y);
  return outer.west <= inner.west + eps && outer.east() >= inner.east() - eps &&
         outer.south() <= inner.south() + eps && outer.north >= inner.north - eps;
}

struct Tree {
  std::vector<int> parent;
  std::vector<std::vector<int>> children;
  std::vector<int> top;
};

void attach(Tree &t, int child, int parent) {
  t.parent[child] = parent;
  if (parent < 0) {
    t.top.push_back(child);
  } else {
    t.children[parent].push_back(child);
  }
}

// PROJ's rule for files without the grid-shift file's own names.
Tree infer_tree(const std::vector<TAVO_TIF_IMAGE> &g) {
  Tree t;
  t.parent.assign(g.size(), -1);
  t.children.resize(g.size());
  std::map<std::string, int> by_name;
  for (size_t i = 0; i < g.size(); i++) {
    int me = static_cast<int>(i);
    const std::string *name = tavo_tif_find_item(g[i].items, "grid_name");
    const std::string *pname = tavo_tif_find_item(g[i].items, "parent_grid_name");
    if (name != nullptr && !name->empty()) by_name[*name] = me;
    if (pname != nullptr && !pname->empty()) {
      auto it = by_name.find(*pname);
      if (it != by_name.end() && it->second != me && contains(g[it->second], g[i])) {
        attach(t, me, it->second);
        continue;
      }
    } else if (name != nullptr && !name->empty()) {
      attach(t, me, -1);
      continue;
    }
    int parent = -1;
    const std::vector<int> *level = &t.top;
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (int c : *level) {
        if (contains(g[c], g[i])) {
          parent = c;
          level = &t.children[c];
          deeper = true;
          break;
        }
      }
    }
    attach(t, me, parent);
  }
  return t;
}

std::string text_item(const TAVO_TIF_IMAGE &g, const char *name, const std::string &fallback) {
  const std::string *v = tavo_tif_find_item(g.items, name);
  return v != nullptr ? *v : fallback;
}

bool number_item(const std::vector<TAVO_TIF_ITEM> &items, const char *name, double *v) {
  const std::string *s = tavo_tif_find_item(items, name);
  if (s == nullptr) return false;
  const char *first = s->c_str(), *last = first + s->size();
  auto res = std::from_chars(first, last, *v);
  return res.ec == std::errc() && res.ptr == last && std::isfinite(*v);
}

std::string one_based(int i) { return std::to_string(i + 1); }

// The item of header field f in the image at image, when there is one that
// it can hold: a text as it stands, a number that reads whole and finite.
bool take_item(const std::vector<TAVO_TIF_ITEM> &items, const TAVO_FIELD &f, void *image) {
  if (f.kind == TAVO_FIELD_TEXT) {
    const std::string *v = tavo_tif_find_item(items, tavo_tif_item_name(f));
    if (v != nullptr) put8(static_cast<char *>(tavo_field_value(image, &f)), *v);
    return v != nullptr;
  }
  double d;
  if (!number_item(items, tavo_tif_item_name(f).c_str(), &d)) return false;
  std::memcpy(tavo_field_value(image, &f), &d, sizeof d);
  return true;
}

// The double of field f in a sub-file image.
double sf_double(const TAVO_FILE_SF &sf, const TAVO_FIELD &f) {
  double d;
  std::memcpy(&d, tavo_field_cvalue(&sf, &f), sizeof d);
  return d;
}

// Whether the numbers of own describe the nodes of derived: each within a
// millionth of the spacing along its axis (the rows' for the latitudes and
// their spacing, the columns' for the longitudes and theirs).
bool same_nodes(const TAVO_FILE_SF &own, const TAVO_FILE_SF &derived) {
  for (int i = TAVO_TIF_SF_ITEMS_FIRST; i < TAVO_TIF_SF_ITEMS_END; i++) {
    const TAVO_FIELD &f = tavo_sf_fields[i];
    if (f.kind != TAVO_FIELD_DOUBLE) continue;
    const bool along_lat = f.value_offset == offsetof(TAVO_FILE_SF, d_s_lat) ||
                           f.value_offset == offsetof(TAVO_FILE_SF, d_n_lat) ||
                           f.value_offset == offsetof(TAVO_FILE_SF, d_lat_inc);
    const double cell = along_lat ? derived.d_lat_inc : derived.d_lon_inc;
    if (!(std::fabs(sf_double(own, f) - sf_double(derived, f)) <= 1e-6 * std::fabs(cell)))
      return false;
  }
  return true;
}

}  // namespace

int tavo_tif_headers(const TAVO_TIF_SET &set, TAVO_FILE_OV *ov_out, std::vector<TAVO_FILE_SF> *sfs,
                     std::vector<int> *parents) {
  const std::vector<TAVO_TIF_IMAGE> &g = set.images;
  const size_t n = g.size();
  std::vector<std::string> names(n), parent_texts(n);
  parents->assign(n, -1);

  if (set.own_metadata) {
    // The names as the grid-shift file had them; the library links them
    // by its own rules, as it linked the file they came from.
    parents->clear();
    for (size_t i = 0; i < n; i++) {
      names[i] = text_item(g[i], "grid_name", "");
      std::string p = text_item(g[i], "parent_grid_name", "NONE");
      parent_texts[i] = text_item(g[i], tavo_tif_parent_item().c_str(), p);
    }
  } else {
    Tree t = infer_tree(g);
    *parents = t.parent;
    // Names: the file's, cut to 8 characters; invented for the others.
    std::map<std::string, int> count;
    for (size_t i = 0; i < n; i++) {
      const std::string *name = tavo_tif_find_item(g[i].items, "grid_name");
      if (name != nullptr && !name->empty()) names[i] = printable(*name).substr(0, 8);
      if (!names[i].empty()) count[name_key(names[i])]++;
    }
    int serial = 0;
    for (size_t i = 0; i < n; i++) {
      if (!names[i].empty()) continue;
      std::string candidate = "GRID" + one_based(static_cast<int>(i));
      while (candidate.size() > 8 || count.count(name_key(candidate)) != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "G%07d", ++serial % 10000000);
        candidate = buf;
      }
      names[i] = candidate;
      count[name_key(candidate)]++;
    }
    for (size_t i = 0; i < n; i++) {
      bool has_children = !t.children[i].empty();
      std::string key = name_key(names[i]);
      if (has_children && (count[key] > 1 || key == name_key("NONE"))) {
        // Its name, cut to 8 characters and letter case ignored, marks a
        // top-level grid or is not its alone: a grid-shift file could not
        // tell which grid its sub-grids belong to.
        return TAVO_ERR_INV_PARENT_NAME;
      }
      parent_texts[i] = t.parent[i] < 0 ? "NONE" : names[t.parent[i]];
    }
  }

  // Header records.
  const TAVO_UNIT *unit = tavo_unit_of_gs_type(set.gs_type.data(), set.gs_type.size());
  const double per_degree = 3600.0 / (unit != nullptr ? unit->seconds : 1.0);
  const TAVO_TIF_IMAGE &first = g[0];
  TAVO_FILE_OV ov;
  std::memset(&ov, 0, sizeof ov);
  tavo_put_ov_keywords(&ov);
  ov.i_num_orec = TAVO_NUM_FIELDS;
  ov.i_num_srec = TAVO_NUM_FIELDS;
  ov.i_num_file = static_cast<int>(n);
  put8(ov.s_gs_type, set.gs_type);
  put8(ov.s_version, "NTv2.0");
  std::string from = set.source_epsg != 0       ? "EPSG" + std::to_string(set.source_epsg)
                     : !set.source_name.empty() ? printable(set.source_name)
                                                : "UNKNOWN";
  const std::string *target = tavo_tif_find_item(first.items, "target_crs_epsg_code");
  std::string to = target != nullptr && !target->empty() ? "EPSG" + printable(*target) : "UNKNOWN";
  if (from.size() > 8 && from.rfind("EPSG", 0) == 0) from = from.substr(4);
  if (to.size() > 8 && to.rfind("EPSG", 0) == 0) to = to.substr(4);
  put8(ov.s_system_f, from);
  put8(ov.s_system_t, to);
  ov.d_major_f = set.semi_major;
  ov.d_minor_f = set.semi_minor;
  // The items of the overview's fields replace what the georeferencing
  // gave; GS_TYPE stays the unit the samples are read in.
  for (int i = TAVO_TIF_OV_ITEMS_FIRST; i < TAVO_TIF_OV_ITEMS_END; i++) {
    if (tavo_ov_fields[i].value_offset != offsetof(TAVO_FILE_OV, s_gs_type))
      take_item(first.items, tavo_ov_fields[i], &ov);
  }

  *ov_out = ov;
  sfs->assign(n, TAVO_FILE_SF());
  for (size_t i = 0; i < n; i++) {
    const TAVO_TIF_IMAGE &s = g[i];
    TAVO_FILE_SF sf;
    std::memset(&sf, 0, sizeof sf);
    tavo_put_sf_keywords(&sf);
    put8(sf.s_sub_name, names[i]);
    put8(sf.s_parent, parent_texts[i]);
    put8(sf.s_created, "");
    put8(sf.s_updated, "");
    // From the georeferencing, in the file's unit, longitudes positive west.
    sf.d_s_lat = s.south() * per_degree;
    sf.d_n_lat = s.north * per_degree;
    sf.d_e_lon = -s.east() * per_degree;
    sf.d_w_lon = -s.west * per_degree;
    sf.d_lat_inc = s.res_y * per_degree;
    sf.d_lon_inc = s.res_x * per_degree;
    sf.i_gs_count = static_cast<int>(static_cast<int64_t>(s.width) * s.height);
    if (set.own_metadata) {
      // The grid-shift file's own texts, and its own numbers when they all
      // still describe the same nodes: the georeferencing passed through
      // degrees and may differ from them in the last bits.
      for (int k = TAVO_TIF_SF_ITEMS_FIRST; k < TAVO_TIF_SF_ITEMS_END; k++) {
        if (tavo_sf_fields[k].kind == TAVO_FIELD_TEXT) take_item(s.items, tavo_sf_fields[k], &sf);
      }
      TAVO_FILE_SF own = sf;
      bool all = true;
      for (int k = TAVO_TIF_SF_ITEMS_FIRST; k < TAVO_TIF_SF_ITEMS_END && all; k++) {
        if (tavo_sf_fields[k].kind == TAVO_FIELD_DOUBLE)
          all = take_item(s.items, tavo_sf_fields[k], &own);
      }
      if (all && same_nodes(own, sf)) sf = own;
    }
    (*sfs)[i] = sf;
  }
  return TAVO_ERR_OK;
}
