// fixture.cpp -- the test fixture builder (see fixture.h).

#include "fixture.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fx {

namespace {

// The directory is made on the first call, once per process, because it belongs to a
// function-local static. The static's destructor removes it at exit, so a path from temp_path()
// must not be used by code that runs after that.
std::string &temp_dir() {
  static struct Dir {
    std::string path;
    Dir() {
      const char *base = getenv("TMPDIR");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavo-test-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      // mkdtemp replaces the XXXXXX in place, so it needs a writable, terminated buffer, which the
      // vector gives. On failure path stays empty, and the destructor then removes nothing.
      if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~Dir() {
      // The error_code overload keeps a failed removal from throwing out of a destructor. Setting
      // TAVO_KEEP_TEMP, even to an empty value, leaves the files for inspection.
      std::error_code ec;
      if (!path.empty() && getenv("TAVO_KEEP_TEMP") == nullptr)
        std::filesystem::remove_all(path, ec);
    }
  } dir;
  return dir.path;
}

}  // namespace

// Both vectors get their full size here because hdr points into them; resizing either later would
// leave hdr.recs or hdr.subfiles dangling.
Forest::Forest(const Names &names, bool keep) : recs(names.size()), images(names.size()) {
  std::memset(&hdr, 0, sizeof hdr);
  std::memset(recs.data(), 0, recs.size() * sizeof(TAVO_REC));
  std::memset(images.data(), 0, images.size() * sizeof(TAVO_FILE_SF));
  for (size_t i = 0; i < names.size(); i++) {
    pad(recs[i].record_name, names[i].first);
    pad(recs[i].parent_name, names[i].second);
    // The image takes the 8 padded characters without the terminator that the record's own field
    // has.
    std::memcpy(images[i].s_parent, recs[i].parent_name, 8);
    recs[i].active = 1;
    recs[i].rec_num = static_cast<int>(i);
  }
  hdr.num_recs = static_cast<int>(names.size());
  hdr.recs = recs.data();
  hdr.subfiles = keep ? images.data() : nullptr;
}

Forest::Forest(size_t capacity) {
  std::memset(&hdr, 0, sizeof hdr);
  // add() returns and links pointers into recs, so the vector must never reallocate. Adding more
  // than capacity grids would invalidate all earlier pointers and links.
  recs.reserve(capacity);
}

// parent must be null or a pointer that add() of this same Forest returned, since the new record
// is linked into that record's chain.
TAVO_REC *Forest::add(const char *name, double lat_min, double lat_max, double lon_min,
                      double lon_max, double inc, TAVO_REC *parent) {
  TAVO_REC r{};
  snprintf(r.record_name, sizeof r.record_name, "%-8s", name);
  r.active = 1;
  r.rec_num = static_cast<int>(recs.size());
  r.lat_min = lat_min;
  r.lat_max = lat_max;
  r.lon_min = lon_min;
  r.lon_max = lon_max;
  r.lat_inc = r.lon_inc = inc;
  r.parent = parent;
  recs.push_back(r);
  TAVO_REC *rec = &recs.back();
  // link is the address of the pointer to fill, so an empty chain and a longer one need no
  // separate cases. For a third child it moves from parent->sub to the first child's next, then to
  // the second's, which is null and receives rec.
  TAVO_REC **link = parent ? &parent->sub : &hdr.first_parent;
  while (*link != nullptr) link = &(*link)->next;
  *link = rec;
  if (parent) parent->num_subs++;
  else hdr.num_parents++;
  hdr.recs = recs.data();
  hdr.num_recs = static_cast<int>(recs.size());
  return rec;
}

// field needs room for 9 bytes. "CHILD" becomes "CHILD" and three blanks; a name of ten characters
// loses its last two.
void Forest::pad(char *field, std::string s) {
  s.resize(8, ' ');
  std::memcpy(field, s.data(), 8);
  field[8] = '\0';
}

std::string temp_path(const std::string &file_name) { return temp_dir() + "/" + file_name; }

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ADD_FAILURE records the failure without leaving the caller, so put() still returns its path.
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

// A file that cannot be opened gives an empty string and no test failure, the same result as an
// empty file.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

std::string put(const std::string &file_name, const std::string &bytes) {
  std::string p = temp_path(file_name);
  write_file(p, bytes);
  return p;
}

std::string capture(const std::function<void(FILE *)> &print) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  if (f == nullptr) {
    ADD_FAILURE() << "open_memstream failed";
    return std::string();
  }
  print(f);
  // buf and len are settled only once the stream is flushed or closed, so the string is built
  // after fclose. The buffer then belongs to the caller, hence the free.
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

bool oracles_required() {
  const char *v = getenv("TAVO_REQUIRE_ORACLES");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// setlocale returns null and changes nothing when the locale is unknown, so switched tells whether
// the process really runs in it.
ScopedLocale::ScopedLocale(const char *name) : switched(setlocale(LC_ALL, name) != nullptr) {
#ifdef __EMSCRIPTEN__
  // Emscripten's C library accepts any locale name and keeps '.' as the
  // decimal point: a test of another locale cannot run there.
  if (switched) printf("[ note     ] locale %s: WebAssembly has one locale, C\n", name);
  setlocale(LC_ALL, "C");
  switched = false;
  return;
#endif
  if (!switched && oracles_required())
    ADD_FAILURE() << "locale " << name << " is not installed (scripts/install-deps.sh unit)";
}

void ScopedLocale::restore() { setlocale(LC_ALL, "C"); }

CommaLocale::CommaLocale() : ScopedLocale("de_DE.UTF-8") {
  // The name alone does not prove the decimal point. If it is not a comma, "C" is put back and
  // ok() turns false; the destructor's second restore() does no harm.
  if (switched && std::strcmp(localeconv()->decimal_point, ",") != 0) {
    ADD_FAILURE() << "de_DE.UTF-8 should have ',' as its decimal point";
    restore();
    switched = false;
  }
}

std::string real_grid(const std::string &name) {
  std::vector<std::string> dirs;
  if (const char *d = getenv("TAVO_GRID_DIR")) dirs.push_back(d);
  dirs.push_back("/usr/share/proj");
  for (const std::string &d : dirs) {
    std::string p = d + "/" + name;
    struct stat st;
    // The first regular file wins, so TAVO_GRID_DIR takes precedence over the system folder. A
    // directory of that name is passed over.
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  }
  if (oracles_required())
    ADD_FAILURE() << "real grid " << name << " is not installed (package proj-data)";
  return std::string();
}

bool have_program(const std::string &name) {
#ifdef __EMSCRIPTEN__
  // WebAssembly starts no subprocess: every oracle program is missing.
  printf("[ note     ] program %s: WebAssembly runs no subprocess\n", name.c_str());
  return false;
#endif
  // The single quotes hold for names that contain no single quote themselves.
  std::string cmd = "command -v '" + name + "' >/dev/null 2>&1";
  bool ok = system(cmd.c_str()) == 0;
  if (!ok && oracles_required()) ADD_FAILURE() << "program " << name << " is not installed";
  return ok;
}

std::string run(const std::string &command, int *status) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  // pclose returns a wait status, not an exit code: a command ending with exit 3 yields 3, one
  // killed by a signal yields -1, as does a failed popen.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

namespace {
// Links of two handles point into different arrays, so they are compared as positions in recs,
// with -1 for no link.
long index_of(const TAVO_HDR *h, const TAVO_REC *r) { return r == nullptr ? -1 : r - h->recs; }
}  // namespace

void expect_same_record(const TAVO_HDR *a, const TAVO_HDR *b, int n) {
  const TAVO_REC &x = a->recs[n], &y = b->recs[n];
  SCOPED_TRACE("record " + std::to_string(n));
  EXPECT_STREQ(x.record_name, y.record_name);
  EXPECT_STREQ(x.parent_name, y.parent_name);
  EXPECT_EQ(x.active, y.active);
  EXPECT_EQ(x.num_subs, y.num_subs);
  EXPECT_EQ(x.rec_num, y.rec_num);
  EXPECT_EQ(x.num, y.num);
  EXPECT_EQ(x.nrows, y.nrows);
  EXPECT_EQ(x.ncols, y.ncols);
  EXPECT_EQ(x.lat_min, y.lat_min);
  EXPECT_EQ(x.lat_max, y.lat_max);
  EXPECT_EQ(x.lat_inc, y.lat_inc);
  EXPECT_EQ(x.lon_min, y.lon_min);
  EXPECT_EQ(x.lon_max, y.lon_max);
  EXPECT_EQ(x.lon_inc, y.lon_inc);
  EXPECT_EQ(index_of(a, x.parent), index_of(b, y.parent));
  EXPECT_EQ(index_of(a, x.sub), index_of(b, y.sub));
  EXPECT_EQ(index_of(a, x.next), index_of(b, y.next));
  // ASSERT_EQ leaves the function when only one side has the array, so memcmp below never sees a
  // null pointer.
  ASSERT_EQ(x.shifts == nullptr, y.shifts == nullptr);
  if (x.shifts != nullptr) {
    EXPECT_EQ(0, std::memcmp(x.shifts, y.shifts, sizeof(TAVO_SHIFT) * x.num)) << "shifts";
  }
  ASSERT_EQ(x.accurs == nullptr, y.accurs == nullptr);
  if (x.accurs != nullptr) {
    EXPECT_EQ(0, std::memcmp(x.accurs, y.accurs, sizeof(TAVO_SHIFT) * x.num)) << "accuracies";
  }
}

TAVO_HDR *load(const std::string &path, bool keep_orig, bool read_data, TAVO_EXTENT *extent,
               int expect_rc) {
  // Starting from a value other than 0 makes a load that never sets rc fail the check for success.
  int rc = -12345;
  TAVO_HDR *h = tavo_load_file(path.c_str(), keep_orig, read_data, extent, &rc);
  EXPECT_EQ(rc, expect_rc) << "loading " << path << ": " << tavo_errmsg(rc, nullptr);
  return h;
}

}  // namespace fx
