// grids.cpp -- the subcommands that look at grid files: find, list, dump.

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "json.h"
#include "tool.h"

namespace tool {
namespace {

// Turns a library status code into the words that found_text and found_json both print. A code
// with no case of its own reads "not found".
const char *status_words(int status) {
  switch (status) {
    case TAVO_STATUS_INSIDE:
      return "inside";
    case TAVO_STATUS_NORTH_EDGE:
      return "north edge";
    case TAVO_STATUS_WEST_EDGE:
      return "west edge";
    case TAVO_STATUS_NW_CORNER:
      return "north-west corner";
    case TAVO_STATUS_NEAR:
      return "within one cell outside";
    default:
      return "not found";
  }
}

// ---- find ----

struct Found {
  // Points into the vector handed to find_point, so that vector must outlive this and must not
  // grow meanwhile.
  const Grid *grid = nullptr;  // the governing grid of the list, or none
  // Starts zeroed, so a null v.rec is how the callers recognise a point that no grid governs.
  TAVO_VALUES v{};             // the library's values at the point
};

// Status says where the point lies in its sub-grid; outcome says what became of its values. The
// JSON gives both, the text line spells out the unreadable case alone.
const char *outcome_words(int outcome) {
  switch (outcome) {
    case TAVO_OUTCOME_INSIDE:
      return "inside";
    case TAVO_OUTCOME_FADED:
      return "faded";
    case TAVO_OUTCOME_UNREADABLE:
      return "unreadable";
    default:
      return "outside";
  }
}

// The values at the point in the grid of the list that governs it.
Found find_point(const std::vector<Grid> &grids, double lon, double lat) {
  Found f;
  const TAVO_COORD pt[1] = {{lon, lat}};
  // List order decides: the first grid that holds the point wins. A grid the point merely lies
  // near can win only when fading is on and no grid in the list holds the point.
  const Choice c = choose_grid(grids, lon, lat);
  if (c.grid < 0) return f;  // no record, status not found, outcome outside
  f.grid = &grids[static_cast<size_t>(c.grid)];
  tavo_values(f.grid->hdr.get(), 1.0, 1, pt, &f.v);
  return f;
}

// The sign is judged on the formatted text, not on v, so it agrees with the digits shown: "1.50"
// becomes "+1.50", "-0.25" stays as it is, and zero gets a plus.
std::string signed_fixed(double v, int decimals) {
  std::string t = fixed_text(v, decimals);
  return t[0] == '-' ? t : "+" + t;
}

// One line of text for a point. The null test on rec has to come first, because everything after
// it reads the record, and the last step reads f.grid.
std::string found_text(const Found &f, bool several) {
  const TAVO_VALUES &v = f.v;
  if (v.rec == nullptr) return "not found";
  std::string s = trimmed(v.rec->record_name) + " " + status_words(v.status);
  // With unreadable values neither shifts nor accuracies are printed, but the sub-grid and the
  // position in it still are.
  if (v.outcome == TAVO_OUTCOME_UNREADABLE) {
    s += ", its values could not be read from the file";
  } else {
    s += ", shift " + signed_fixed(v.lon_shift, 6) + "\" lon " + signed_fixed(v.lat_shift, 6) +
         "\" lat (" + signed_fixed(v.east, 4) + " m east, " + signed_fixed(v.north, 4) +
         " m north), ";
    if (v.has_accuracy) {
      s += "accuracy " + fixed_text(v.lon_accuracy, 6) + "\" lon " + fixed_text(v.lat_accuracy, 6) +
           "\" lat (" + fixed_text(v.east_accuracy, 4) + " m east, " +
           fixed_text(v.north_accuracy, 4) + " m north)";
    } else {
      s += "no accuracies";
    }
  }
  // With a single grid loaded its name would tell the user nothing. f.grid is set here, since
  // find_point fills in v only after choosing a grid.
  if (several) s += " in " + f.grid->name;
  return s;
}

// Writes one element of the "points" array. The same keys appear in every case, with null where
// there is no value, so a program reading them need not test which keys exist.
void found_json(Json &j, double lon, double lat, const Found &f) {
  const TAVO_VALUES &v = f.v;
  j.begin_object().key("lon").value(lon).key("lat").value(lat);
  if (v.rec == nullptr) {
    j.key("grid").null().key("subgrid").null().key("status").value("not found");
  } else {
    j.key("grid").value(f.grid->name).key("subgrid").value(trimmed(v.rec->record_name));
    j.key("status").value(status_words(v.status));
  }
  j.key("outcome").value(outcome_words(v.outcome));
  // An unreadable or outside point gets a null shift even when a sub-grid is named above, so zeros
  // are not mistaken for a real shift.
  if (v.outcome == TAVO_OUTCOME_INSIDE || v.outcome == TAVO_OUTCOME_FADED) {
    j.key("shift").begin_object();
    j.key("lon_arcsec").value(v.lon_shift).key("lat_arcsec").value(v.lat_shift);
    j.key("east_m").value(v.east).key("north_m").value(v.north).end_object();
  } else {
    j.key("shift").null();
  }
  if (v.has_accuracy) {
    j.key("accuracy").begin_object();
    j.key("lon_arcsec").value(v.lon_accuracy).key("lat_arcsec").value(v.lat_accuracy);
    j.key("east_m").value(v.east_accuracy).key("north_m").value(v.north_accuracy).end_object();
  } else {
    j.key("accuracy").null();
  }
  j.end_object();
}

// Written once, ahead of the points; its keys are those found_json uses, so a key renamed there
// must be renamed here.
void units_json(Json &j) {
  j.key("units").begin_object();
  j.key("lon").value("degrees, positive east").key("lat").value("degrees");
  j.key("lon_arcsec").value("seconds of arc, positive east");
  j.key("lat_arcsec").value("seconds of arc, positive north");
  j.key("east_m").value("metres on the source ellipsoid").key("north_m").value("metres");
  j.key("accuracy").value("the same units; null where the file holds no accuracies");
  j.end_object();
}

}  // namespace

// Looks up one point from the options, or one per line of standard input. Bad arguments or a grid
// that fails to load end it with EXIT_ERROR; a point without a record or a malformed input line
// gives EXIT_FINDING, and the remaining lines are still handled.
int run_find(const FindOptions &opt) {
  // Both must be empty to select standard input. If just one is, the empty text goes to
  // parse_number like any other coordinate.
  bool from_stdin = opt.lon.empty() && opt.lat.empty();
  double lon = 0.0, lat = 0.0;
  if (!from_stdin) {
    // Coordinates are parsed before any grid is loaded, so a mistyped number is reported without
    // the cost of reading files.
    if (!parse_number(opt.lon.data(), opt.lon.data() + opt.lon.size(), &lon)) {
      complain(opt.lon, "not a longitude in degrees");
      return EXIT_ERROR;
    }
    if (!parse_number(opt.lat.data(), opt.lat.data() + opt.lat.size(), &lat)) {
      complain(opt.lat, "not a latitude in degrees");
      return EXIT_ERROR;
    }
  }
  // One point reads a binary grid's values on demand; many read them once.
  std::vector<Grid> grids;
  // No message is needed here: load_grid_list has already told the user what failed.
  if (!load_grid_list(opt.grids, true, from_stdin, &grids)) return EXIT_ERROR;
  bool several = grids.size() > 1;
  Json j;
  if (opt.json) {
    j.begin_object().key("command").value("find");
    units_json(j);
    j.key("points").begin_array();
  }
  int status = EXIT_OK;
  if (!from_stdin) {
    const Found f = find_point(grids, lon, lat);
    if (opt.json) {
      found_json(j, lon, lat, f);
    } else {
      std::printf("%s\n", found_text(f, several).c_str());
    }
    // The exit status depends on whether a record governs the point, not on the outcome of reading
    // its values.
    if (f.v.rec == nullptr) status = EXIT_FINDING;
  } else {
    // getline allocates this buffer and enlarges it as needed; it is reused from line to line and
    // freed once after the loop.
    char *buf = nullptr;
    size_t cap = 0;
    long number = 0;
    ssize_t len;
    while ((len = getline(&buf, &cap, stdin)) >= 0) {
      // Counts blank and comment lines too, so the number in a message matches what an editor
      // shows.
      ++number;
      std::string line(buf, static_cast<size_t>(len));
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // a to ae bounds the first field, b to be the second, ends excluded. For "8.5 47.1 # x" they
      // are 0 to 3 and 4 to 8; whatever follows the second field is ignored.
      size_t a = line.find_first_not_of(" \t");
      if (a == std::string::npos || line[a] == '#') continue;
      size_t ae = line.find_first_of(" \t", a);
      size_t b = ae == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", ae);
      // A '#' also ends the second field, so a comment may follow the latitude with no blank
      // between.
      size_t be = b == std::string::npos ? std::string::npos : line.find_first_of(" \t#", b);
      // The second field runs to the end of the line when no blank or '#' follows it.
      if (be == std::string::npos) be = line.size();
      // The test on b must stay first: on a line with one field ae may be npos, and adding it to
      // the data pointer would be out of bounds. The short circuit keeps that from being
      // evaluated.
      if (b == std::string::npos || !parse_number(line.data() + a, line.data() + ae, &lon) ||
          !parse_number(line.data() + b, line.data() + be, &lat)) {
        complain("<stdin>:" + std::to_string(number),
                 "not a point: expected a longitude and a latitude");
        // A malformed line leaves no element in the JSON array; the message on standard error is
        // its sole trace.
        status = EXIT_FINDING;
        continue;
      }
      Found f = find_point(grids, lon, lat);
      if (opt.json) {
        found_json(j, lon, lat, f);
      } else {
        // The coordinates are echoed as they were typed, not reformatted, so output lines can be
        // matched to the input.
        std::printf("%s %s %s\n", line.substr(a, ae - a).c_str(), line.substr(b, be - b).c_str(),
                    found_text(f, several).c_str());
      }
      if (f.v.rec == nullptr) status = EXIT_FINDING;
    }
    // Freeing is right even if no line was read, as free accepts a null pointer.
    std::free(buf);
  }
  if (opt.json) {
    // Closes "points" and then the outer object. The JSON is gathered in memory and printed in one
    // piece, while the text form prints each point as it is found.
    j.end_array().end_object();
    std::fputs(j.text().c_str(), stdout);
  }
  // Flushes standard output, and turns the status into EXIT_ERROR if writing failed.
  return finish_output(status);
}

// ---- list ----

namespace {

// An increment in the file's own unit, as people write it: 30" for thirty
// seconds of arc, 2.5' for minutes, 0.25° for degrees.
std::string increment_text(const TAVO_HDR *hdr, double file_value) {
  // The loader's dat_conv is the seconds of arc in the file's unit.
  const char *unit = hdr->dat_conv == 1.0    ? "\""
                     : hdr->dat_conv == 60.0 ? "'"
                                             : "\xC2\xB0";  // degree sign
  char buf[64];
  // Six significant digits without trailing zeros: 30 prints as 30 and not 30.000000, and 1/120 as
  // 0.00833333.
  std::snprintf(buf, sizeof buf, "%.6g", file_value);
  return buf + std::string(unit);
}

// Right-aligns s to width columns; the degree sign takes two bytes, one column.
std::string right(const std::string &s, size_t width) {
  // Counts the bytes that do not continue a UTF-8 character (those not of the form 10xxxxxx).
  // "0.25°" is 6 bytes but 5 columns, so at width 11 it gets 6 spaces, where printf's %11s would
  // add 5.
  size_t cols = 0;
  for (unsigned char c : s) cols += (c & 0xC0) != 0x80 ? 1 : 0;
  // Text that is already wide enough is returned uncut; the test also keeps the unsigned
  // subtraction from wrapping.
  return cols >= width ? s : std::string(width - cols, ' ') + s;
}

// The increments as the file holds them, in its unit; from the record in
// degrees when the header images were not kept.
void file_increments(const TAVO_HDR *hdr, const TAVO_REC &r, double *lon, double *lat) {
  // hdr_conv takes the file's unit to degrees, so dividing by it goes back: in a file in seconds,
  // 0.00833333 degrees divided by 1/3600 gives 30.
  if (hdr->subfiles != nullptr) {
    *lon = hdr->subfiles[r.rec_num].d_lon_inc;
    *lat = hdr->subfiles[r.rec_num].d_lat_inc;
  } else {
    *lon = r.lon_inc / hdr->hdr_conv;
    *lat = r.lat_inc / hdr->hdr_conv;
  }
}

std::string system_text(const TAVO_HDR *hdr) {
  // Without a kept overview image the system names are unknown. The fields are 8 bytes wide, hence
  // the explicit size given to trimmed.
  if (hdr->overview == nullptr) return "?";
  return trimmed(hdr->overview->s_system_f, 8) + " -> " + trimmed(hdr->overview->s_system_t, 8);
}

std::string unit_word(const TAVO_HDR *hdr) {
  std::string u = trimmed(hdr->gs_type);
  for (char &c : u) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return u;
}

// The heading's column positions are matched by hand to the widths in the row format below; change
// the two together.
void list_table(const TAVO_HDR *hdr, const std::string &name, bool header) {
  if (header) {
    std::printf(
        "  num name     parent      lon-min     lat-min     lon-max     lat-max"
        "       d-lon       d-lat  rows  cols\n");
  }
  // num_recs counts inactive records as well, which the loop below leaves out.
  std::printf("%s: %s, %d sub-grid%s, %s\n", name.c_str(), system_text(hdr).c_str(), hdr->num_recs,
              hdr->num_recs == 1 ? "" : "s", unit_word(hdr).c_str());
  for (int i = 0; i < hdr->num_recs && hdr->recs != nullptr; ++i) {
    const TAVO_REC &r = hdr->recs[i];
    // A skipped record keeps its index, so the numbers printed in the first column can have gaps.
    if (!r.active) continue;
    double dlon = 0, dlat = 0;
    file_increments(hdr, r, &dlon, &dlat);
    // A sub-grid at the top of the tree has no parent and shows "--".
    std::string parent = r.parent != nullptr ? trimmed(r.parent->record_name) : "--";
    std::printf("  %3d %-8s %-8s %11.6f %11.6f %11.6f %11.6f %s %s %5d %5d\n", i,
                trimmed(r.record_name).c_str(), parent.c_str(), r.lon_min, r.lat_min, r.lon_max,
                r.lat_max, right(increment_text(hdr, dlon), 11).c_str(),
                right(increment_text(hdr, dlat), 11).c_str(), r.nrows, r.ncols);
  }
}

void list_summary(const TAVO_HDR *hdr, const std::string &name, bool header) {
  if (header) {
    std::printf("%-36s %4s %11s %11s %11s %11s  %s\n", "file", "subs", "lon-min", "lat-min",
                "lon-max", "lat-max", "systems");
  }
  // The extent is the one held for the whole file, so no record is visited here.
  std::printf("%-36s %4d %11.6f %11.6f %11.6f %11.6f  %s\n", name.c_str(), hdr->num_recs,
              hdr->lon_min, hdr->lat_min, hdr->lon_max, hdr->lat_max, system_text(hdr).c_str());
}

// Writes one element of the "files" array. Where the overview image is absent the version and
// system names are empty strings, not the "?" of the text forms.
void list_json(Json &j, const TAVO_HDR *hdr, const std::string &name) {
  j.begin_object().key("file").value(name).key("path").value(hdr->path);
  const TAVO_FILE_OV *ov = hdr->overview;
  j.key("gs_type").value(trimmed(hdr->gs_type));
  j.key("version").value(ov != nullptr ? trimmed(ov->s_version, 8) : "");
  j.key("system_f").value(ov != nullptr ? trimmed(ov->s_system_f, 8) : "");
  j.key("system_t").value(ov != nullptr ? trimmed(ov->s_system_t, 8) : "");
  j.key("extent").begin_object();
  j.key("lon_min").value(hdr->lon_min).key("lat_min").value(hdr->lat_min);
  j.key("lon_max").value(hdr->lon_max).key("lat_max").value(hdr->lat_max).end_object();
  j.key("subgrids").begin_array();
  for (int i = 0; i < hdr->num_recs && hdr->recs != nullptr; ++i) {
    const TAVO_REC &r = hdr->recs[i];
    if (!r.active) continue;
    double dlon = 0, dlat = 0;
    file_increments(hdr, r, &dlon, &dlat);
    j.begin_object();
    subgrid_members(j, r);
    // Each increment is given twice, in degrees and in the file's unit: a 30-second grid has
    // 0.00833333 in the first pair and 30 in the second.
    j.key("lon_inc").value(r.lon_inc).key("lat_inc").value(r.lat_inc);
    j.key("lon_inc_file").value(dlon).key("lat_inc_file").value(dlat);
    j.end_object();
  }
  j.end_array().end_object();
}

}  // namespace

// Handles the files one by one. One that fails to load is reported by load_grid and skipped, the
// others are still listed, and the command ends with EXIT_ERROR.
int run_list(const ListOptions &opt) {
  int status = EXIT_OK;
  bool first = true;
  Json j;
  if (opt.json) {
    j.begin_object().key("command").value("list");
    j.key("units").begin_object();
    for (const char *k : {"lon_min", "lon_max", "lon_inc"})
      j.key(k).value("degrees, positive east");
    for (const char *k : {"lat_min", "lat_max", "lat_inc"}) j.key(k).value("degrees");
    j.key("lon_inc_file").value("the file's gs_type unit").key("lat_inc_file").value("the same");
    j.end_object();
    j.key("files").begin_array();
  }
  for (const std::string &f : opt.files) {
    // Header images are kept because the increments and system names come from them; node values
    // are not asked for, as no listing shows them.
    GridPtr hdr = load_grid(f, true, false);
    if (!hdr) {
      status = EXIT_ERROR;
      continue;
    }
    // JSON takes precedence when a summary is requested as well.
    if (opt.json) {
      list_json(j, hdr.get(), f);
    } else if (opt.summary) {
      list_summary(hdr.get(), f, !opt.no_header && first);
    } else {
      // One heading over all the files, so that their lines line up.
      list_table(hdr.get(), f, !opt.no_header && first);
    }
    // Reached only after a file has loaded, so the heading appears above the first file listed
    // even if earlier ones failed.
    first = false;
  }
  if (opt.json) {
    j.end_array().end_object();
    std::fputs(j.text().c_str(), stdout);
  }
  return finish_output(status);
}

// ---- dump ----

namespace {

// The header fields of tavo.h for JSON: the key (the keyword in lower
// case), the kind and where the keyword and the value lie in the image.
struct JsonField {
  std::string key;
  // One of the TAVO_FIELD_ kinds; it decides how put_fields reads the bytes at value.
  int kind;
  // Byte offsets from the start of the image. They let one routine walk both the overview and the
  // sub-file structures.
  size_t name;
  size_t value;
};

std::string lower(const char *s) {
  std::string out(s);
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
  // which a plain char may hold.
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Expanded once for each entry of the library's field list, turning member names into offsets. A
// field added to that list thus reaches the JSON with no change here; the trailing comma separates
// the entries.
#define OV_JSON(keyword, kind, name, value) \
  {lower(keyword), kind, offsetof(TAVO_FILE_OV, name), offsetof(TAVO_FILE_OV, value)},
#define SF_JSON(keyword, kind, name, value) \
  {lower(keyword), kind, offsetof(TAVO_FILE_SF, name), offsetof(TAVO_FILE_SF, value)},
const std::vector<JsonField> OV_FIELDS = {TAVO_OV_FIELDS(OV_JSON)};
const std::vector<JsonField> SF_FIELDS = {TAVO_SF_FIELDS(SF_JSON)};
#undef OV_JSON
#undef SF_JSON

// Which fields put_fields writes, by kind.
enum Kinds { ALL_KINDS, TEXTS_AND_ANGLES, COUNTS };

// The image's own keywords as "keywords" (with ALL_KINDS and
// TEXTS_AND_ANGLES), then the values of the fields of the chosen kinds.
void put_fields(Json &j, const void *image, const std::vector<JsonField> &fields, Kinds kinds) {
  // The image comes in untyped, so the caller must pair it with the right table: OV_FIELDS for a
  // TAVO_FILE_OV, SF_FIELDS for a TAVO_FILE_SF. The compiler cannot catch a mix-up.
  const char *base = static_cast<const char *>(image);
  // A COUNTS call follows a TEXTS_AND_ANGLES call in the same object, so writing the keywords
  // again would repeat the key.
  if (kinds != COUNTS) {
    j.key("keywords").begin_array();
    for (const JsonField &f : fields) j.value(trimmed(base + f.name, 8));
    j.end_array();
  }
  for (const JsonField &f : fields) {
    if (kinds == TEXTS_AND_ANGLES && f.kind == TAVO_FIELD_INT) continue;
    if (kinds == COUNTS && f.kind != TAVO_FIELD_INT) continue;
    j.key(f.key);
    if (f.kind == TAVO_FIELD_INT) {
      int v;
      // Copying the bytes out avoids reading the image through a pointer of another type.
      std::memcpy(&v, base + f.value, sizeof v);
      j.value(v);
    } else if (f.kind == TAVO_FIELD_TEXT) {
      // Texts fill 8 bytes and need not end in a NUL, so the length is passed.
      j.value(trimmed(base + f.value, 8));
    } else {
      // Any kind that is neither integer nor text is read as a double.
      double v;
      std::memcpy(&v, base + f.value, sizeof v);
      j.value(v);
    }
  }
}

// Dereferences the overview and sub-file images without a test, so the grid must have been loaded
// with them kept, as run_dump does.
void headers_json(Json &j, const TAVO_HDR *hdr) {
  j.begin_object().key("command").value("dump").key("path").value(hdr->path);
  j.key("units").begin_object();
  j.key("angles").value(
      "the file's gs_type unit, longitudes positive west, as the file holds them");
  j.key("degrees").value("the same values converted to degrees, longitudes still positive west");
  for (const char *k : {"major_f", "minor_f", "major_t", "minor_t"}) j.key(k).value("metres");
  j.end_object();
  j.key("overview").begin_object();
  // The overview goes out in one call; its doubles are axes in metres, so it needs no "degrees"
  // object.
  put_fields(j, hdr->overview, OV_FIELDS, ALL_KINDS);
  j.end_object();
  j.key("subfiles").begin_array();
  for (int i = 0; i < hdr->num_recs; ++i) {
    if (!hdr->recs[i].active) continue;
    const TAVO_FILE_SF &sf = hdr->subfiles[i];
    // The index is the record's place among all records, the same number that the list table
    // prints.
    j.begin_object().key("index").value(i);
    // The texts and angles, the angles again in degrees, then the count.
    put_fields(j, &sf, SF_FIELDS, TEXTS_AND_ANGLES);
    j.key("degrees").begin_object();
    for (const JsonField &f : SF_FIELDS) {
      if (f.kind != TAVO_FIELD_DOUBLE) continue;
      double v;
      std::memcpy(&v, static_cast<const char *>(static_cast<const void *>(&sf)) + f.value,
                  sizeof v);
      // Only the unit changes, not the sign: in a file in seconds, 108000 becomes 30 degrees,
      // still positive west, unlike the record's own longitudes, which are positive east.
      j.key(f.key).value(v * hdr->hdr_conv);
    }
    j.end_object();
    put_fields(j, &sf, SF_FIELDS, COUNTS);
    j.end_object();
  }
  j.end_array().end_object();
}

}  // namespace

int run_dump(const DumpOptions &opt) {
  int mode = 0;
  if (opt.headers) mode |= TAVO_DUMP_HDRS_EXT;
  if (opt.records) mode |= TAVO_DUMP_HDRS_INT;
  if (opt.values) mode |= TAVO_DUMP_DATA;
  // Accuracies are printed along with the values, so asking for them implies the values too.
  if (opt.accuracies) mode |= TAVO_DUMP_DATA | TAVO_DUMP_DATA_ACC;
  // The mode must be exactly the header section, so --json with no section at all is refused too.
  // This has to run before the default below is filled in, or that case could not be told apart.
  if (opt.json && mode != TAVO_DUMP_HDRS_EXT) {
    complain("dump", "--json goes with --headers alone");
    return EXIT_ERROR;
  }
  // Set before the overview bit is added, so asking for the overview alone still prints both
  // header sections.
  if (mode == 0) mode = TAVO_DUMP_HDRS_EXT | TAVO_DUMP_HDRS_INT;
  // Comes after the JSON check, so this option does not make --json fail; the JSON branch takes no
  // notice of it.
  if (opt.overview) mode |= TAVO_DUMP_SUMMARY;
  // The header images are kept for the image sections; the values are read
  // only when asked for (a binary file is otherwise left in place).
  GridPtr hdr = load_grid(opt.file, true, (mode & TAVO_DUMP_DATA) != 0);
  if (!hdr) return EXIT_ERROR;
  if (opt.json) {
    Json j;
    headers_json(j, hdr.get());
    std::fputs(j.text().c_str(), stdout);
  } else {
    tavo_dump(hdr.get(), stdout, mode);
  }
  return finish_output(EXIT_OK);
}

}  // namespace tool
