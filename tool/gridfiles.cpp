// gridfiles.cpp -- finding grid files by name and loading them, with
// messages that say what went wrong and where.
//
// A bare grid name (no '/') is looked for as PROJ looks for it, so that
// `tavo forward BETA2007.gsb` works wherever `cct +grids=BETA2007.gsb` does.
// A load that fails is explained: a directory is a directory, a file that
// does not begin like a grid file is not one, and an error in a text grid
// names its line (the file is read a second time to find it).

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "geotiff.h"
#include "tool.h"

namespace tool {

void complain(const std::string &what, const std::string &text) {
  std::fprintf(stderr, "tavo: %s: %s\n", what.c_str(), text.c_str());
}

int finish_output(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    complain("standard output", std::string("write error: ") + std::strerror(errno));
    return EXIT_ERROR;
  }
  return status;
}

int write_document(const std::string &path, const std::string &text) {
  if (path.empty() || path == "-") {
    std::fputs(text.c_str(), stdout);
    return finish_output(EXIT_OK);
  }
  FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    complain(path, std::string("cannot create: ") + std::strerror(errno));
    return EXIT_ERROR;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    complain(path, std::string("write error: ") + std::strerror(errno));
    return EXIT_ERROR;
  }
  return EXIT_OK;
}

std::string trimmed(const char *text, size_t size) {
  std::string s = size == std::string::npos ? std::string(text) : std::string(text, size);
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

int depth_of(const TAVO_REC *rec) {
  int depth = 0;
  // A parent loop is refused by the loader; the bound is only a guard.
  for (const TAVO_REC *p = rec->parent; p != nullptr && depth < 1000; p = p->parent) ++depth;
  return depth;
}

namespace {

bool is_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void add_path_list(const char *list, std::vector<std::string> *dirs) {
  if (list == nullptr) return;
  std::string s(list);
  size_t start = 0;
  while (start <= s.size()) {
    size_t colon = s.find(':', start);
    if (colon == std::string::npos) colon = s.size();
    if (colon > start) dirs->push_back(s.substr(start, colon - start));
    start = colon + 1;
  }
}

// ---- why a text grid failed: its line ----

struct TextLine {
  long number;
  std::string key, value;  // first word, and the rest of the line
  int words;               // words on the line, at most 4 counted
};

// The meaningful lines of a text grid: comments ('#' to the end of the
// line) and blank lines left out, as the library reads them.
std::vector<TextLine> meaningful_lines(const std::string &path, long *last_line) {
  std::vector<TextLine> lines;
  std::ifstream in(path, std::ios::binary);
  std::string raw;
  long number = 0;
  while (std::getline(in, raw)) {
    ++number;
    size_t hash = raw.find('#');
    if (hash != std::string::npos) raw.resize(hash);
    std::string t = trimmed(raw.c_str(), raw.size());
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    if (t.empty()) continue;
    TextLine l{number, "", "", 0};
    size_t sp = t.find_first_of(" \t");
    l.key = t.substr(0, sp);
    l.value = sp == std::string::npos ? std::string() : trimmed(t.c_str() + sp);
    bool in_word = false;
    for (char c : t) {
      bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
      if (!blank && !in_word && l.words < 4) ++l.words;
      in_word = !blank;
    }
    lines.push_back(l);
  }
  *last_line = number;
  return lines;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The keywords of the header fields, in file order: a text grid gives one
// line to each, the overview's first, then each sub-file's.
#define KEYWORD_OF(keyword, kind, member, value) keyword,
const char *const OV_KEYWORDS[] = {TAVO_OV_FIELDS(KEYWORD_OF)};
const char *const SF_KEYWORDS[] = {TAVO_SF_FIELDS(KEYWORD_OF)};
#undef KEYWORD_OF
constexpr size_t OV_LINES = sizeof OV_KEYWORDS / sizeof OV_KEYWORDS[0];
constexpr size_t SF_LINES = sizeof SF_KEYWORDS / sizeof SF_KEYWORDS[0];

// The line of keyword among the lines of one record.
template <size_t N>
size_t line_of(const char *const (&keywords)[N], const char *keyword) {
  for (size_t i = 0; i < N; ++i) {
    if (std::strcmp(keywords[i], keyword) == 0) return i;
  }
  return N;
}

// The overview field that the library's message for rc names as invalid
// ("Invalid GS_TYPE"), as its line, or OV_LINES.
size_t overview_line_named(int rc) {
  const std::string text = tavo_errmsg(rc, nullptr);
  const std::string invalid = "Invalid ";
  if (text.rfind(invalid, 0) != 0) return OV_LINES;
  return line_of(OV_KEYWORDS, text.c_str() + invalid.size());
}

// The line of a text grid that the load error rc is about, or 0.
long text_error_line(const std::string &path, int rc) {
  long last = 0;
  std::vector<TextLine> lines = meaningful_lines(path, &last);
  if (rc == TAVO_ERR_UNEXPECTED_EOF) return last;
  const size_t named = overview_line_named(rc);
  if (named < OV_LINES) return named < lines.size() ? lines[named].number : 0;
  if (lines.size() < OV_LINES) return 0;
  const size_t sub_name = line_of(SF_KEYWORDS, "SUB_NAME");
  const size_t parent = line_of(SF_KEYWORDS, "PARENT");
  const size_t gs_count = line_of(SF_KEYWORDS, "GS_COUNT");
  long nfile = std::atol(lines[line_of(OV_KEYWORDS, "NUM_FILE")].value.c_str());
  size_t pos = OV_LINES;
  std::vector<std::string> names;
  std::vector<std::pair<std::string, long>> parents;
  for (long f = 0; f < nfile && pos + SF_LINES <= lines.size(); ++f) {
    names.push_back(upper(lines[pos + sub_name].value.substr(0, 8)));
    parents.push_back({upper(lines[pos + parent].value.substr(0, 8)), lines[pos + parent].number});
    long count = std::atol(lines[pos + gs_count].value.c_str());
    if (rc == TAVO_ERR_INV_GS_COUNT && count < 1) return lines[pos + gs_count].number;
    pos += SF_LINES;
    for (long k = 0; k < count && pos < lines.size(); ++k, ++pos) {
      int w = lines[pos].words;
      if (rc == TAVO_ERR_INVALID_LINE && (w == 1 || w == 3)) return lines[pos].number;
    }
  }
  if (rc == TAVO_ERR_PARENT_NOT_FOUND) {
    for (const auto &p : parents) {
      bool known = p.first == "NONE" || p.first.empty();
      for (const std::string &n : names)
        known = known || trimmed(n.c_str()) == trimmed(p.first.c_str());
      if (!known) return p.second;
    }
  }
  return 0;
}

}  // namespace

// What a code means for a GeoTIFF file, or "".
std::string geotiff_hint(int rc) {
  switch (rc) {
    case TAVO_ERR_NO_GEOTIFF:
      return "this tavo was built without GeoTIFF support (configure with -DTAVO_WITH_GEOTIFF=ON)";
    case TAVO_ERR_FILE_NOT_BINARY:
      return "not a readable TIFF file";
    case TAVO_ERR_INV_GS_TYPE:
      return "not a geographic grid of horizontal offsets in arc-seconds, degrees or radians, "
             "held as 16- or 32-bit integers or 32- or 64-bit floats: a projected, geocentric, "
             "vertical or 3D grid, a velocity, a unit or a sample type a grid-shift file cannot "
             "hold";
    case TAVO_ERR_INV_DELTA:
      return "an image has no tie point or pixel scale, or is no north-up grid of positive "
             "spacing";
    case TAVO_ERR_INV_GS_COUNT:
      return "an image has no nodes, or more nodes than a file of its size can hold";
    case TAVO_ERR_INV_NUM_FILE:
      return "no image of horizontal offsets, or more than 10000";
    case TAVO_ERR_INV_PARENT_NAME:
      return "a sub-grid with sub-grids of its own has a name that, cut to 8 characters and "
             "letter case ignored, is not its alone: a grid-shift file could not tell which "
             "grid they belong to";
    case TAVO_ERR_IOERR:
      return "the file is damaged: an image or a block of values cannot be read";
    default:
      return std::string();
  }
}

bool begins_like_grid(const std::string &path, int type) {
  if (type == TAVO_FILE_TYPE_TIF) return true;  // the library's code says what it is not
  if (type == TAVO_FILE_TYPE_ASC) {
    long last = 0;
    std::vector<TextLine> lines = meaningful_lines(path, &last);
    return !lines.empty() && upper(lines[0].key) == OV_KEYWORDS[0];
  }
  char head[8] = {0};
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return true;  // cannot tell: say nothing more
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n == sizeof head && upper(std::string(head, 8)) == OV_KEYWORDS[0];
}

std::vector<std::string> grid_search_dirs() {
  std::vector<std::string> dirs;
  add_path_list(std::getenv("PROJ_DATA"), &dirs);
  add_path_list(std::getenv("PROJ_LIB"), &dirs);
  const char *xdg = std::getenv("XDG_DATA_HOME");
  const char *home = std::getenv("HOME");
  if (xdg != nullptr && *xdg != '\0') {
    dirs.push_back(std::string(xdg) + "/proj");
  } else if (home != nullptr && *home != '\0') {
    dirs.push_back(std::string(home) + "/.local/share/proj");
  }
  dirs.push_back("/usr/share/proj");
  std::vector<std::string> unique;
  for (const std::string &d : dirs) {
    bool seen = false;
    for (const std::string &u : unique) seen = seen || u == d;
    if (!seen) unique.push_back(d);
  }
  return unique;
}

std::string locate_grid(const std::string &name, std::string *looked) {
  if (name.empty() || name.find('/') != std::string::npos || exists(name)) {
    if (exists(name)) return name;
    if (looked != nullptr) *looked = name;
    return std::string();
  }
  std::string where = "./" + name;
  for (const std::string &dir : grid_search_dirs()) {
    std::string path = dir + "/" + name;
    if (exists(path)) return path;
    where += ", " + dir;
  }
  if (looked != nullptr) *looked = where;
  return std::string();
}

std::string lattice_fault(const TAVO_REC *rec) {
  // A bound or spacing that is not a finite number (a damaged binary file)
  // places no node: the rows and columns counted from it mean nothing, so
  // the number itself is named, as the file holds it (longitudes positive
  // west).
  const struct {
    const char *keyword;
    double value;
  } placing[] = {{"S_LAT", rec->lat_min},   {"N_LAT", rec->lat_max},   {"E_LONG", -rec->lon_max},
                 {"W_LONG", -rec->lon_min}, {"LAT_INC", rec->lat_inc}, {"LONG_INC", rec->lon_inc}};
  std::string numbers;
  int count = 0;
  for (const auto &p : placing) {
    if (std::isfinite(p.value)) continue;
    const char *text = std::isnan(p.value) ? "NaN" : p.value > 0 ? "inf" : "-inf";
    numbers += std::string(count++ > 0 ? ", " : "") + p.keyword + " = " + text;
  }
  if (count > 0)
    return "holds " + numbers + " in its header, " +
           (count == 1 ? "not a finite number" : "numbers that are not finite") +
           ", so its nodes have no lattice";
  const long long lattice = static_cast<long long>(rec->nrows) * rec->ncols;
  if (lattice == rec->num) return std::string();
  return "holds " + std::to_string(rec->num) + " nodes where its " + std::to_string(rec->nrows) +
         " x " + std::to_string(rec->ncols) + " lattice needs " + std::to_string(lattice);
}

std::string sub_grid_label(const TAVO_REC *rec) {
  return "sub-grid " + trimmed(rec->record_name) + " (number " + std::to_string(rec->rec_num) + ")";
}

namespace {

// One warning for a loaded grid with sub-grids off their lattice: the
// first named, the others counted.  Such a sub-grid moves no point, which
// a user reading its shifts in a listing would not guess.
void warn_lattice_faults(const TAVO_HDR *hdr) {
  const TAVO_REC *first = nullptr;
  int more = 0;
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *r = &hdr->recs[i];
    if (!r->active || lattice_fault(r).empty()) continue;
    if (first == nullptr) first = r;
    else more++;
  }
  if (first == nullptr) return;
  std::string text = "warning: " + sub_grid_label(first) + " " + lattice_fault(first);
  if (more > 0)
    text += " (and " + std::to_string(more) + " more sub-grid" + (more == 1 ? "" : "s") +
            " off their lattice)";
  complain(hdr->path, text + ": no point is transformed by it or its sub-grids");
}

}  // namespace

GridPtr load_grid(const std::string &name, bool keep_orig, bool read_data, TAVO_EXTENT *extent) {
  std::string looked;
  std::string path = locate_grid(name, &looked);
  if (path.empty()) {
    if (name.find('/') != std::string::npos || name.empty()) {
      complain(name, "no such grid file");
    } else {
      complain(name, "no such grid file; looked in " + looked +
                         " (set PROJ_DATA to the directory that holds it)");
    }
    return GridPtr();
  }
  if (is_directory(path)) {
    complain(path, "is a directory, not a grid file");
    return GridPtr();
  }
  int type = tavo_filetype(path.c_str());
  int rc = 0;
  errno = 0;
  GridPtr hdr(tavo_load_file(path.c_str(), keep_orig ? TAVO_TRUE : TAVO_FALSE,
                             read_data ? TAVO_TRUE : TAVO_FALSE, extent, &rc));
  int err = errno;  // why the file could not be opened, if it could not
  if (rc == 0 && hdr) {
    warn_lattice_faults(hdr.get());
    return hdr;
  }
  // A binary file that failed comes back with its handle, for inspection;
  // the tool has no use for a half-loaded grid.
  hdr.reset();
  std::string text = tavo_errmsg(rc, nullptr);
  std::string what = path;
  if (rc == TAVO_ERR_UNKNOWN_FILE_TYPE) {
    text += " (a grid file name ends in .gsb, .gsa or .tif)";
  } else if (type == TAVO_FILE_TYPE_TIF && !geotiff_hint(rc).empty()) {
    text += " (" + geotiff_hint(rc);
    // A unit the reader does not know is named, so the user sees which.
    const std::string units = rc == TAVO_ERR_INV_GS_TYPE ? tiff_unit_names(path) : "";
    if (!units.empty()) text += "; the file's UNITTYPE items name: " + units;
    text += ")";
  } else if (rc == TAVO_ERR_INV_EXTENT) {
    text += " (no sub-grid lies in the window)";
  } else if (rc == TAVO_ERR_CANNOT_OPEN_FILE) {
    if (err != 0) text += std::string(" (") + std::strerror(err) + ")";
  } else if (rc != TAVO_ERR_NO_MEMORY && !begins_like_grid(path, type)) {
    text = std::string("not a grid file (a grid file begins with ") + OV_KEYWORDS[0] +
           "); the library says: " + text;
  } else if (type == TAVO_FILE_TYPE_ASC) {
    long line = text_error_line(path, rc);
    if (line > 0) what += ":" + std::to_string(line);
  }
  complain(what, text);
  return GridPtr();
}

bool load_grid_list(const std::string &list, bool keep_orig, bool values, std::vector<Grid> *out) {
  std::vector<std::string> names;
  if (exists(list)) {
    names.push_back(list);  // a file whose name holds a comma
  } else {
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      names.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
  }
  std::string looked;
  for (const std::string &item : names) {
    bool optional = !item.empty() && item[0] == '@';
    std::string name = optional ? item.substr(1) : item;
    if (name.empty()) {
      complain(list, "empty grid name in the list (grids are given as A.gsb,B.gsb)");
      return false;
    }
    if (optional && locate_grid(name, &looked).empty()) continue;
    // A text grid has nothing to read on demand: loaded without its values
    // it would give zero shifts, so it is always read whole.
    std::string path = locate_grid(name, nullptr);
    bool read = values || tavo_filetype(path.c_str()) == TAVO_FILE_TYPE_ASC;
    GridPtr hdr = load_grid(name, keep_orig, read);
    if (!hdr) return false;
    out->push_back(Grid{name, std::move(hdr)});
  }
  if (out->empty()) {
    complain(list, "none of the optional grids was found; looked in " + looked +
                       " (set PROJ_DATA to the directory that holds them)");
    return false;
  }
  return true;
}

Choice choose_grid(const std::vector<Grid> &grids, double lon, double lat, bool fade) {
  Choice best;
  double best_weight = -1.0;
  for (size_t i = 0; i < grids.size(); ++i) {
    int status = TAVO_STATUS_NOT_FOUND;
    const TAVO_REC *rec = tavo_find_rec(grids[i].hdr.get(), lon, lat, &status);
    if (rec == nullptr) continue;
    if (status != TAVO_STATUS_NEAR) return Choice{static_cast<int>(i), rec, status};
    if (!fade) continue;
    // The search may find a grid at the longitude 360 degrees away; the
    // weight is the one of the place where the point lies near the grid.
    double weight = tavo_near_weight(rec, lon, lat);
    weight = std::fmax(weight, tavo_near_weight(rec, lon - 360.0, lat));
    weight = std::fmax(weight, tavo_near_weight(rec, lon + 360.0, lat));
    if (weight > best_weight) {  // strictly: the earlier keeps a tie
      best_weight = weight;
      best = Choice{static_cast<int>(i), rec, status};
    }
  }
  return best;
}

}  // namespace tool
