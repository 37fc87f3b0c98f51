// Loading from bytes in memory and the reports into strings: a buffer loads
// as the file of the same bytes does (records, values, codes, transformed
// bits) in both forms, in memory and on demand, whole and clipped; the
// arguments of its own are refused with their codes; the string reports
// hold what the stream reports print.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// Pairs a file extension with the type code of the same form. tavo_load_file is given only a path,
// while tavo_load_buffer must be told the type, so a test that compares the two needs both values
// from one row.
struct Form {
  const char *ext;
  int type;
};
const Form FORMS[] = {{"gsb", TAVO_FILE_TYPE_BIN}, {"gsa", TAVO_FILE_TYPE_ASC}};

std::string image(const fx::Grid &g, int type) {
  return type == TAVO_FILE_TYPE_BIN ? fx::to_gsb(g) : fx::to_gsa(g);
}

// The loader gets a pointer into the string, not a copy. With read false the handle goes back to
// those bytes for its values, so the string must outlive the handle; a temporary will do only when
// read is true.
TAVO_HDR *load_bytes(const std::string &bytes, int type, bool keep, bool read, TAVO_EXTENT *extent,
                     int *rc) {
  return tavo_load_buffer(bytes.data(), bytes.size(), type, keep, read, extent, rc);
}

// Points over the parent-child grid: inside the child, inside the parent
// only, on edges, in the band outside and far away.
std::vector<double> probe_points() {
  // A flat run of longitude, latitude pairs, which the callers hand over as an array of
  // TAVO_COORD, so values must be added two at a time and longitude first. The loops give 15
  // longitudes by 18 latitudes, 270 points.
  std::vector<double> pts;
  for (double lon = -80.6; lon <= -75.4; lon += 0.37)
    for (double lat = 39.4; lat <= 44.6; lat += 0.29) {
      pts.push_back(lon);
      pts.push_back(lat);
    }
  // Four exact pairs that the uneven steps above never land on: from -80.6 in steps of 0.37 the
  // longitudes pass -80.23 and -79.86 but miss -80.0. They bring the total to 274 points.
  for (double v : {-80.0, 40.0, -76.0, 44.0, -79.0, 43.0, 10.0, 10.0}) pts.push_back(v);
  return pts;
}

std::vector<double> carried(const TAVO_HDR *h, int direction) {
  std::vector<double> pts = probe_points();
  // The count is in points, not doubles: 548 values make 274 points. The transform overwrites the
  // array in place, so every call starts from a fresh set of probe points and results from two
  // handles can be compared directly.
  tavo_transform(h, 1.0, static_cast<int>(pts.size() / 2),
                 reinterpret_cast<TAVO_COORD *>(pts.data()), direction);
  return pts;
}

void expect_same_handles(const TAVO_HDR *file, const TAVO_HDR *mem) {
  // Must stop here on a mismatch, since the loop below indexes the records of both handles by the
  // count of the first. An ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(file->num_recs, mem->num_recs);
  EXPECT_EQ(file->num_parents, mem->num_parents);
  EXPECT_EQ(file->fixed, mem->fixed);
  EXPECT_EQ(file->swap_data, mem->swap_data);
  EXPECT_EQ(file->pads_present, mem->pads_present);
  for (int i = 0; i < file->num_recs; i++) {
    fx::expect_same_record(file, mem, i);
    EXPECT_EQ(file->recs[i].offset, mem->recs[i].offset) << "record " << i;
  }
  for (int direction : {0, 1}) {
    std::vector<double> a = carried(file, direction), b = carried(mem, direction);
    ASSERT_EQ(a.size(), b.size());
    // Compares the raw bits, which is stricter than comparing doubles: 0.0 and -0.0 would differ
    // here, and a NaN equals itself if its bits are the same.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0)
        << "direction " << direction;
  }
}

TEST(LoadBuffer, LoadsAsTheFileOfTheSameBytes) {
  TAVO_EXTENT clip = {-79.2, 40.6, -77.3, 42.4};
  for (const Form &f : FORMS) {
    // Declared outside the option loops so that it outlives every handle made from it, including
    // those that read their values on demand.
    const std::string bytes = image(fx::parent_child_grid(), f.type);
    const std::string path = fx::put(std::string("same.") + f.ext, bytes);
    // Eight combinations for each form: keep, read and clipping, each on and off. The cast on
    // nullptr gives the braced list a single element type.
    for (bool keep : {false, true})
      for (bool read : {false, true})
        for (TAVO_EXTENT *extent : {static_cast<TAVO_EXTENT *>(nullptr), &clip}) {
          SCOPED_TRACE(std::string(f.ext) + " keep " + std::to_string(keep) + " read " +
                       std::to_string(read) + (extent ? " clipped" : ""));
          // Starts at -1 so that a loader that never stores a code can't pass for a success.
          int rc_file = -1, rc_mem = -1;
          fx::Handle a(tavo_load_file(path.c_str(), keep, read, extent, &rc_file));
          fx::Handle b(load_bytes(bytes, f.type, keep, read, extent, &rc_mem));
          ASSERT_EQ(rc_file, 0);
          ASSERT_EQ(rc_mem, 0);
          ASSERT_TRUE(a && b);
          EXPECT_STREQ(b->path, TAVO_BUFFER_PATH);
          EXPECT_EQ(b->file_type, f.type);
          // Only the presence of a stream is compared, because the two pointers can't be equal. A
          // buffer handle has an open fp exactly when the file handle has one.
          EXPECT_EQ(b->fp != nullptr, a->fp != nullptr);
          expect_same_handles(a.get(), b.get());
        }
  }
}

// Damaged bytes give the code the same file gives, and the same kind of
// result (a binary handle kept for inspection, no text handle).
TEST(LoadBuffer, DamagedBytesGiveTheFileCodes) {
  // Damage comes in two stages: the function edits the grid before it is turned into bytes, and
  // cut then shortens the finished image. "values cut" uses an empty function, so the missing 200
  // bytes are its only damage.
  struct Case {
    const char *what;
    std::function<void(fx::Grid &)> damage;
    size_t cut;  // bytes cut from the end of the image
  };
  const Case cases[] = {
      {"num_orec", [](fx::Grid &g) { g.num_orec = 12; }, 0},
      {"gs_type", [](fx::Grid &g) { g.gs_type = "FURLONGS"; }, 0},
      {"parent", [](fx::Grid &g) { g.subs[1].parent = "NOBODY"; }, 0},
      {"gs_count", [](fx::Grid &g) { g.subs[0].gs_count = 0; }, 0},
      {"values cut", [](fx::Grid &) {}, 200},
      {"end missing", [](fx::Grid &g) { g.end = false; }, 0},
  };
  for (const Form &f : FORMS)
    for (const Case &c : cases)
      for (bool read : {false, true}) {
        SCOPED_TRACE(std::string(f.ext) + " " + c.what + " read " + std::to_string(read));
        // Built anew on each pass, because the damage function changes the grid and would
        // otherwise pile up from case to case.
        fx::Grid g = fx::parent_child_grid();
        c.damage(g);
        std::string bytes = image(g, f.type);
        // The size is unsigned, so the image must be at least as long as the cut. A cut of 0
        // leaves it whole.
        bytes.resize(bytes.size() - c.cut);
        const std::string path = fx::put(std::string("damaged.") + f.ext, bytes);
        int rc_file = -1, rc_mem = -1;
        fx::Handle a(tavo_load_file(path.c_str(), 1, read, nullptr, &rc_file));
        fx::Handle b(load_bytes(bytes, f.type, 1, read, nullptr, &rc_mem));
        EXPECT_EQ(rc_mem, rc_file);
        EXPECT_EQ(bool(b), bool(a));
        if (a && b) {
          EXPECT_EQ(b->fixed, a->fixed);
        }
      }
  // No bytes at all: the empty file's code.
  for (const Form &f : FORMS) {
    const std::string path = fx::put(std::string("empty.") + f.ext, "");
    int rc_file = -1, rc_mem = -1, rc_null = -1;
    fx::Handle a(tavo_load_file(path.c_str(), 1, 1, nullptr, &rc_file));
    fx::Handle b(tavo_load_buffer("", 0, f.type, 1, 1, nullptr, &rc_mem));
    // A null pointer is accepted when the size is 0 and counts as empty input; with a nonzero size
    // it is refused, as RefusesItsOwnArguments checks.
    fx::Handle c(tavo_load_buffer(nullptr, 0, f.type, 1, 1, nullptr, &rc_null));
    // Without this, the equalities below would also hold if all three loads succeeded.
    EXPECT_NE(rc_file, 0) << f.ext;
    EXPECT_EQ(rc_mem, rc_file) << f.ext;
    EXPECT_EQ(rc_null, rc_file) << f.ext;
    EXPECT_EQ(bool(b), bool(a)) << f.ext;
  }
}

TEST(LoadBuffer, RefusesItsOwnArguments) {
  const std::string bytes = fx::to_gsb(fx::simple_grid());
  // The oversized rows claim far more bytes than the string holds, so they depend on the size
  // being checked before the data is touched.
  struct Case {
    const void *data;
    size_t size;
    int type;
    int rc;
  } cases[] = {
      {nullptr, 10, TAVO_FILE_TYPE_BIN, TAVO_ERR_NULL_PATHNAME},
      {bytes.data(), bytes.size(), TAVO_FILE_TYPE_UNKNOWN, TAVO_ERR_UNKNOWN_FILE_TYPE},
      {bytes.data(), bytes.size(), 3, TAVO_ERR_UNKNOWN_FILE_TYPE},
      {bytes.data(), bytes.size(), -1, TAVO_ERR_UNKNOWN_FILE_TYPE},
      // Refused on its size alone, before a byte is read.
      {bytes.data(), static_cast<size_t>(LONG_MAX) + 1u, TAVO_FILE_TYPE_BIN,
       TAVO_ERR_FILE_TOO_LARGE},
      {bytes.data(), SIZE_MAX, TAVO_FILE_TYPE_ASC, TAVO_ERR_FILE_TOO_LARGE},
  };
  for (const Case &c : cases) {
    int rc = -1;
    EXPECT_EQ(tavo_load_buffer(c.data, c.size, c.type, 1, 1, nullptr, &rc), nullptr);
    EXPECT_EQ(rc, c.rc) << c.size << " " << c.type;
  }
  // prc may be NULL.
  EXPECT_EQ(tavo_load_buffer(nullptr, 1, TAVO_FILE_TYPE_BIN, 1, 1, nullptr, nullptr), nullptr);
  EXPECT_STREQ(tavo_errmsg(TAVO_ERR_FILE_TOO_LARGE, nullptr), "File too large");
}

// With the values in memory the handle keeps nothing of the bytes; on demand
// it reads them, so they must stay.
TEST(LoadBuffer, BytesAreReadOnDemandOnlyWhenAsked) {
  const std::string bytes = fx::to_gsb(fx::parent_child_grid(), true, false);
  const std::string path = fx::put("lifetime.gsb", bytes);
  fx::Handle file(tavo_load_file(path.c_str(), 0, 1, nullptr, nullptr));
  ASSERT_TRUE(file);
  const std::vector<double> want = carried(file.get(), 1);

  // Two separate buffers: whole loads from the copy, which is about to be overwritten, and lazy
  // from the original, which stays intact.
  std::string copy = bytes;
  int rc = -1;
  fx::Handle whole(load_bytes(copy, TAVO_FILE_TYPE_BIN, 0, 1, nullptr, &rc));
  ASSERT_EQ(rc, 0);
  fx::Handle lazy(load_bytes(bytes, TAVO_FILE_TYPE_BIN, 0, 0, nullptr, &rc));
  ASSERT_EQ(rc, 0);
  // Overwriting rather than freeing keeps the memory valid, so a handle that still looked at these
  // bytes would show up as wrong coordinates in the comparison below.
  std::fill(copy.begin(), copy.end(), '\x7f');
  EXPECT_EQ(carried(whole.get(), 1), want);
  EXPECT_EQ(carried(lazy.get(), 1), want);
}

TEST(LoadBuffer, RealGridsOnDemandGiveTheFileBits) {
  for (const char *name : fx::ONE_GRID_PER_AGENCY) {
    const std::string path = fx::real_grid(name);
    // Skipping returns from the whole test, so the first grid that is not installed also leaves
    // out the names after it.
    if (path.empty()) GTEST_SKIP() << name << " is not installed";
    const std::string bytes = fx::read_file(path);
    fx::Handle a(fx::load(path, false, true));
    int rc = -1;
    fx::Handle b(load_bytes(bytes, TAVO_FILE_TYPE_BIN, 0, 0, nullptr, &rc));
    ASSERT_EQ(rc, 0) << name;
    ASSERT_TRUE(a && b);
    std::vector<double> pa, pb;
    for (int i = 0; i <= 200; i++)
      for (int j = 0; j <= 200; j++) {
        // The factor runs from -0.01 at i = 0 through 0.5 at i = 100 to 1.01 at i = 200, so the
        // 201 by 201 points cover the grid and a margin of 1% of its width or height beyond each
        // edge.
        pa.push_back(a->lon_min + (a->lon_max - a->lon_min) * (i / 200.0 * 1.02 - 0.01));
        pa.push_back(a->lat_min + (a->lat_max - a->lat_min) * (j / 200.0 * 1.02 - 0.01));
      }
    // Copied before either transform runs, as both work in place and must start from the same
    // input.
    pb = pa;
    const int n = static_cast<int>(pa.size() / 2);
    EXPECT_EQ(tavo_forward(a.get(), 1.0, n, reinterpret_cast<TAVO_COORD *>(pa.data())),
              tavo_forward(b.get(), 1.0, n, reinterpret_cast<TAVO_COORD *>(pb.data())));
    EXPECT_EQ(std::memcmp(pa.data(), pb.data(), pa.size() * sizeof(double)), 0) << name;
  }
}

// Takes over a string returned by the library: copies it, then releases it with tavo_free_str. A
// null result fails the test but still yields an empty string, so a caller expecting "" can tell
// an empty text from no text.
std::string take(char *text) {
  EXPECT_NE(text, nullptr);
  std::string s = text != nullptr ? text : "";
  tavo_free_str(text);
  return s;
}

TEST(ReportStrings, HoldWhatTheStreamsPrint) {
  fx::Grid g = fx::parent_child_grid();
  g.gs_type = "seconds";  // a repair for validation to report
  g.end_kw = "FIN     ";
  const std::string path = fx::put("reports.gsb", fx::to_gsb(g));
  fx::Handle a(fx::load(path, true, true));
  // A second handle on the same file, because validation repairs the headers in place. The string
  // report runs on one and the stream report on the other, so each finds the same faults.
  fx::Handle b(fx::load(path, true, true));
  ASSERT_TRUE(a && b);

  for (int mode : {0, TAVO_DUMP_HDRS_EXT, TAVO_DUMP_HDRS_INT, TAVO_DUMP_HDRS_EXT | TAVO_DUMP_DATA,
                   TAVO_DUMP_DATA | TAVO_DUMP_DATA_ACC})
    EXPECT_EQ(take(tavo_dump_str(a.get(), mode)),
              fx::capture([&](FILE *fp) { tavo_dump(a.get(), fp, mode); }))
        << mode;
  for (int mode : {0, TAVO_LIST_SUMMARY})
    for (TAVO_BOOL headings : {0, 1})
      EXPECT_EQ(take(tavo_list_str(a.get(), mode, headings)),
                fx::capture([&](FILE *fp) { tavo_list(a.get(), fp, mode, headings); }));

  int rc_str = -1, rc_stream = -1;
  const std::string text = take(tavo_validate_str(a.get(), &rc_str));
  const std::string want = fx::capture([&](FILE *fp) { rc_stream = tavo_validate(b.get(), fp); });
  EXPECT_EQ(rc_str, rc_stream);
  EXPECT_EQ(rc_str, TAVO_ERR_FILE_NEEDS_FIXING);
  EXPECT_EQ(text, want);
  EXPECT_NE(text.find(path), std::string::npos);
  // The repairs were made in place: a second run finds the headers clean.
  EXPECT_EQ(take(tavo_validate_str(a.get(), nullptr)),
            fx::capture([&](FILE *fp) { tavo_validate(b.get(), fp); }));
}

// A handle loaded from bytes names its source in the reports, where a
// file's handle names its path: the placeholder, never an empty name.
TEST(ReportStrings, BytesAreNamedByThePlaceholder) {
  fx::Grid g = fx::parent_child_grid();
  g.gs_type = "seconds";  // a repair, so that validation prints its report
  for (const Form &f : FORMS) {
    SCOPED_TRACE(f.ext);
    int rc = -1;
    fx::Handle h(load_bytes(image(g, f.type), f.type, 1, 1, nullptr, &rc));
    ASSERT_EQ(rc, 0);
    const std::string name = TAVO_BUFFER_PATH;
    // Pins the literal text, so changing the macro alone makes this test fail.
    EXPECT_EQ(name, "<buffer>");
    const std::string listing = take(tavo_list_str(h.get(), 0, 0));
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the listing begins with the name.
    EXPECT_EQ(listing.rfind(name + "\n", 0), 0u) << listing;
    const std::string summary = take(tavo_list_str(h.get(), TAVO_LIST_SUMMARY, 0));
    EXPECT_EQ(summary.rfind(name + " ", 0), 0u) << summary;
    EXPECT_NE(take(tavo_dump_str(h.get(), TAVO_DUMP_HDRS_EXT)).find("filename " + name + "\n"),
              std::string::npos);
    const std::string report = take(tavo_validate_str(h.get(), &rc));
    EXPECT_EQ(rc, TAVO_ERR_FILE_NEEDS_FIXING);
    EXPECT_EQ(report.rfind(name + ":\n", 0), 0u) << report;
  }
}

TEST(ReportStrings, NothingToPrintGivesAnEmptyText) {
  int rc = -1;
  EXPECT_EQ(take(tavo_validate_str(nullptr, &rc)), "");
  EXPECT_EQ(rc, TAVO_ERR_NULL_HDR);
  EXPECT_EQ(take(tavo_dump_str(nullptr, TAVO_DUMP_HDRS_INT)), "");
  EXPECT_EQ(take(tavo_list_str(nullptr, 0, 1)), "");
  fx::Handle h(fx::load(fx::put("clean.gsb", fx::to_gsb(fx::simple_grid())), true, true));
  EXPECT_EQ(take(tavo_validate_str(h.get(), &rc)), "");
  EXPECT_EQ(rc, 0);
  // Freeing null must be harmless; take relies on it when a report returns no text.
  tavo_free_str(nullptr);
}

}  // namespace
