// test_load_tif.cpp -- GeoTIFF grids as a file form of the library: loaded
// in memory and on demand into the records of the binary file made from
// them, clipped, written, validated and reported; refused with the right
// codes; and, in a build without libtiff, refused with TAVO_ERR_NO_GEOTIFF.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "tavo_test_internal.h"
#ifdef TAVO_WITH_GEOTIFF
#include "geotiff_craft.h"
#endif

namespace {

#ifndef TAVO_WITH_GEOTIFF

TEST(LoadTif, WithoutGeotiffSupportATifFileSaysSo) {
  EXPECT_EQ(tavo_filetype("grid.TIFF"), TAVO_FILE_TYPE_TIF);
  std::string tif = fx::put("plain.tif", "II*\0");
  int rc = -1;
  EXPECT_EQ(tavo_load_file(tif.c_str(), TAVO_TRUE, TAVO_TRUE, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, TAVO_ERR_NO_GEOTIFF);
  EXPECT_STREQ(tavo_errmsg(TAVO_ERR_NO_GEOTIFF, nullptr), "No GeoTIFF support");
  fx::Handle h(fx::load(fx::put("plain.gsb", fx::to_gsb(fx::simple_grid()))));
  std::string out = fx::temp_path("out.tif");
  EXPECT_EQ(tavo_write_file(h.get(), out.c_str(), TAVO_ENDIAN_INPUT_FILE), TAVO_ERR_NO_GEOTIFF);
  EXPECT_FALSE(std::ifstream(out).good());
}

#else

// One point, laid out as a TAVO_COORD.
struct Pt {
  double lon, lat;
};
static_assert(sizeof(Pt) == sizeof(TAVO_COORD), "a point is a TAVO_COORD");
TAVO_COORD *coords(std::vector<Pt> &pts) { return reinterpret_cast<TAVO_COORD *>(pts.data()); }

// A handle written to path by the library; fails the test when it cannot.
void write(const TAVO_HDR *h, const std::string &path, int byte_order = TAVO_ENDIAN_INPUT_FILE) {
  ASSERT_EQ(tavo_write_file(const_cast<TAVO_HDR *>(h), path.c_str(), byte_order), 0) << path;
}

// ---- grids ----

// Parent, child and grandchild in seconds, accuracies present.
fx::Grid nested_grid() {
  fx::Grid g;
  g.subs.push_back(fx::make_sub("PARENT", "NONE", 144000, 158400, 273600, 288000, 3600, 3600));
  g.subs.push_back(fx::make_sub("CHILD", "PARENT", 147600, 154800, 277200, 284400, 1800, 1800));
  g.subs.push_back(fx::make_sub("GRAND", "CHILD", 149400, 151200, 279000, 280800, 900, 900));
  return g;
}

// 601 x 601 nodes in degrees: nine tiles of 256 x 256.
fx::Grid large_grid() {
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.subs.push_back(fx::make_sub("LARGE", "NONE", 40, 46, -10, -4, 0.01, 0.01, [](int r, int c) {
    fx::Node n;
    n.lat_shift = static_cast<float>(1e-4 * std::sin(0.05 * r) + 1e-6 * c);
    n.lon_shift = static_cast<float>(-2e-4 * std::cos(0.03 * c) + 1e-6 * r);
    n.lat_acc = 0.01f;
    n.lon_acc = 0.02f;
    return n;
  }));
  return g;
}

// The binary files the tests start from: crafted ones and the agency grids
// that are installed.
std::vector<std::pair<std::string, std::string>> sources() {
  std::vector<std::pair<std::string, std::string>> s = {
      {"nested", fx::put("nested.gsb", fx::to_gsb(nested_grid()))},
      {"large", fx::put("large.gsb", fx::to_gsb(large_grid(), true))},
  };
  for (const char *g : fx::ONE_GRID_PER_AGENCY) {
    std::string p = fx::real_grid(g);
    if (!p.empty()) s.push_back({g, p});
  }
  return s;
}

// A GeoTIFF file the library writes from a binary one.
std::string tif_of(const std::string &name, const std::string &gsb) {
  fx::Handle h(fx::load(gsb));
  std::string tif = fx::temp_path(name + ".tif");
  write(h.get(), tif);
  return tif;
}

// Random points over the handle's bounds and a cell beyond, where fades
// and edges are, and the nodes of its first record.
std::vector<Pt> probe(const TAVO_HDR *h, int n) {
  std::mt19937_64 rng(7);
  const TAVO_REC &r = h->recs[0];
  std::uniform_real_distribution<double> lon(h->lon_min - r.lon_inc, h->lon_max + r.lon_inc);
  std::uniform_real_distribution<double> lat(h->lat_min - r.lat_inc, h->lat_max + r.lat_inc);
  std::vector<Pt> pts(static_cast<size_t>(n));
  for (Pt &p : pts) p = {lon(rng), lat(rng)};
  for (int k = 0; k < 50 && k < r.num; k++)
    pts.push_back({r.lon_max - (k % r.ncols) * r.lon_inc, r.lat_min + (k / r.ncols) * r.lat_inc});
  return pts;
}

std::vector<Pt> forward(const TAVO_HDR *h, std::vector<Pt> pts) {
  tavo_forward(const_cast<TAVO_HDR *>(h), 1.0, static_cast<int>(pts.size()), coords(pts));
  return pts;
}

void expect_same_bits(const std::vector<Pt> &a, const std::vector<Pt> &b, const char *what) {
  ASSERT_EQ(a.size(), b.size());
  int wrong = 0;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::memcmp(&a[i], &b[i], sizeof(Pt)) != 0 && wrong++ < 3)
      ADD_FAILURE() << what << ": point " << i << ": " << a[i].lon << " " << a[i].lat << " vs "
                    << b[i].lon << " " << b[i].lat;
  }
}

// ---- loading ----

TEST(LoadTif, SameRecordsAndPointsAsTheBinaryFileInMemoryAndOnDemand) {
  for (const auto &[name, gsb] : sources()) {
    SCOPED_TRACE(name);
    std::string tif = tif_of(name, gsb);
    fx::Handle mem(fx::load(tif)), demand(fx::load(tif, true, false));
    ASSERT_EQ(mem->file_type, TAVO_FILE_TYPE_TIF);
    // The binary file made from the GeoTIFF file, loaded as such.
    std::string back = fx::temp_path(name + "_back.gsb");
    write(mem.get(), back);
    fx::Handle bin(fx::load(back));
    ASSERT_EQ(mem->num_recs, bin->num_recs);
    EXPECT_STREQ(mem->gs_type, bin->gs_type);
    for (int i = 0; i < bin->num_recs; i++) {
      fx::expect_same_record(bin.get(), mem.get(), i);
      EXPECT_EQ(std::memcmp(&bin->subfiles[i], &mem->subfiles[i], sizeof(TAVO_FILE_SF)), 0);
    }
    EXPECT_EQ(std::memcmp(bin->overview, mem->overview, sizeof(TAVO_FILE_OV)), 0);
    // Opening on demand decodes nothing; a point decodes its blocks once.
    EXPECT_EQ(tavo_tif_decoded_blocks(demand.get()), 0);
    EXPECT_NE(demand->fp, nullptr);
    EXPECT_EQ(mem->fp, nullptr);
    std::vector<Pt> pts = probe(bin.get(), 3000);
    std::vector<Pt> want = forward(bin.get(), pts);
    expect_same_bits(forward(mem.get(), pts), want, "in memory");
    expect_same_bits(forward(demand.get(), pts), want, "on demand");
    int64_t decoded = tavo_tif_decoded_blocks(demand.get());
    EXPECT_GT(decoded, 0);
    expect_same_bits(forward(demand.get(), pts), want, "on demand, again");
    EXPECT_EQ(tavo_tif_decoded_blocks(demand.get()), decoded);
    // The inverse and the search too.
    std::vector<Pt> inv_bin = pts, inv_tif = pts;
    tavo_inverse(bin.get(), 1.0, static_cast<int>(pts.size()), coords(inv_bin));
    tavo_inverse(demand.get(), 1.0, static_cast<int>(pts.size()), coords(inv_tif));
    expect_same_bits(inv_tif, inv_bin, "inverse on demand");
  }
}

// A GeoTIFF handle can read its values on demand, as a binary one can: it is
// made with the mutex that serialises those reads, whether they are asked
// for or not, while a text handle has none (test_load_asc).
TEST(LoadTif, HasTheMutexOfReadsOnDemandHoweverLoaded) {
  std::string tif = tif_of("mutex", fx::put("mutex.gsb", fx::to_gsb(nested_grid())));
  for (bool read : {false, true}) {
    SCOPED_TRACE(read ? "in memory" : "on demand");
    fx::Handle h(fx::load(tif, true, read));
    ASSERT_TRUE(h);
    EXPECT_NE(h->mutex, nullptr);
    EXPECT_EQ(h->fp == nullptr, read);
  }
}

// The values at a point on a GeoTIFF handle: the accuracies of a file that
// holds them, in memory and on demand, are those of the binary file; a
// file without accuracy samples says so, in both modes, rather than giving
// the zeros its records hold.
TEST(LoadTif, ValuesHaveTheAccuraciesOnlyWhereTheFileHoldsThem) {
  const fx::Grid g = nested_grid();
  const std::string gsb = fx::put("values.gsb", fx::to_gsb(g));
  fx::Handle bin(fx::load(gsb));
  const std::string with = tif_of("values", gsb);
  const std::string without = fx::temp_path("values_none.tif");
  ASSERT_TRUE(craft::write(g, craft::Variant(), without));  // offsets alone
  std::vector<Pt> pts = probe(bin.get(), 500);
  const int n = static_cast<int>(pts.size());
  std::vector<TAVO_VALUES> want(pts.size()), got(pts.size());
  ASSERT_GT(tavo_values(bin.get(), 1.0, n, coords(pts), want.data()), 0);
  for (bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on demand");
    fx::Handle a(fx::load(with, true, in_memory)), b(fx::load(without, true, in_memory));
    ASSERT_TRUE(a && b);
    tavo_values(a.get(), 1.0, n, coords(pts), got.data());
    int with_accuracy = 0;
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(got[i].outcome, want[i].outcome) << i;
      EXPECT_EQ(got[i].has_accuracy, want[i].has_accuracy) << i;
      if (!want[i].has_accuracy) continue;
      ++with_accuracy;
      EXPECT_EQ(std::memcmp(&got[i].dlon, &want[i].dlon, sizeof(double) * 10), 0) << i;
    }
    EXPECT_GT(with_accuracy, 0);
    tavo_values(b.get(), 1.0, n, coords(pts), got.data());
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(got[i].outcome, want[i].outcome) << i;
      EXPECT_EQ(got[i].has_accuracy, TAVO_FALSE) << i;
      EXPECT_TRUE(std::isnan(got[i].lat_accuracy)) << i;
    }
  }
}

TEST(LoadTif, EveryLayoutOnDemandGivesTheBitsOfTheBinaryFileMadeFromIt) {
  // Files of other writers, in the layouts libtiff decodes: strips or
  // tiles, contiguous or separate planes, compressions, byte orders,
  // integer samples, overviews and images of accuracies to skip.
  using V = craft::Variant;
  const std::vector<std::pair<const char *, std::function<void(V &)>>> layouts = {
      {"strips", [](V &) {}},
      {"tiles_contig", [](V &v) { v.tiled = v.contig = true; }},
      {"tiles_deflate_fp",
       [](V &v) {
         v.tiled = true;
         v.compression = COMPRESSION_ADOBE_DEFLATE;
         v.predictor = PREDICTOR_FLOATINGPOINT;
       }},
      {"strips_lzw_contig",
       [](V &v) {
         v.contig = true;
         v.compression = COMPRESSION_LZW;
       }},
      {"big_endian", [](V &v) { v.big_endian = true; }},
      {"bigtiff_tiles", [](V &v) { v.bigtiff = v.tiled = true; }},
      {"int16_scaled",
       [](V &v) {
         v.format = SAMPLEFORMAT_INT;
         v.bits = 16;
         v.scale = 0.001;
         v.offset = 1.0;
       }},
      {"degrees_west",
       [](V &v) {
         v.unit = "degree";
         v.west = true;
       }},
      {"overviews_and_accuracy_images",
       [](V &v) {
         v.overview = true;
         v.info_image = true;
       }},
      {"accuracies_tiled", [](V &v) { v.accuracies = v.tiled = true; }},
  };
  fx::Grid src = nested_grid();
  for (const auto &[name, edit] : layouts) {
    SCOPED_TRACE(name);
    V v;
    edit(v);
    std::string tif = fx::temp_path(std::string(name) + ".tif");
    ASSERT_TRUE(craft::write(src, v, tif));
    fx::Handle mem(fx::load(tif)), demand(fx::load(tif, true, false));
    ASSERT_EQ(mem->num_recs, 3);
    std::string back = fx::temp_path(std::string(name) + "_back.gsb");
    write(mem.get(), back);
    fx::Handle bin(fx::load(back, true, false));
    std::vector<Pt> pts = probe(mem.get(), 2000);
    std::vector<Pt> want = forward(bin.get(), pts);
    expect_same_bits(forward(mem.get(), pts), want, "in memory");
    expect_same_bits(forward(demand.get(), pts), want, "on demand");
  }
}

TEST(LoadTif, OnDemandReadsAreSafeFromManyThreadsWithSlotsOfTheirOwnOrShared) {
  // A cache that holds every tile, and one that holds two of the nine, so
  // that tiles replace one another.
  std::string gsb = fx::put("threads.gsb", fx::to_gsb(large_grid()));
  std::string tif = tif_of("threads", gsb);
  fx::Handle bin(fx::load(gsb));
  for (int64_t bytes : {int64_t(TAVO_TIF_CACHE_MAX_BYTES), int64_t(2 * 256 * 256 * 16)}) {
    SCOPED_TRACE(bytes);
    int rc = -1;
    fx::Handle demand(
        tavo_load_file_tif_cached(tif.c_str(), TAVO_FALSE, TAVO_FALSE, nullptr, bytes, &rc));
    ASSERT_EQ(rc, 0);
    std::vector<Pt> pts = probe(bin.get(), bytes < TAVO_TIF_CACHE_MAX_BYTES ? 100 : 5000);
    std::vector<Pt> want = forward(bin.get(), pts);
    std::vector<std::vector<Pt>> got(4);
    std::vector<std::thread> threads;
    for (auto &g : got) threads.emplace_back([&] { g = forward(demand.get(), pts); });
    for (std::thread &t : threads) t.join();
    for (const auto &g : got) expect_same_bits(g, want, "thread");
    // Nine tiles, each decoded once when every one has a slot.
    if (bytes == TAVO_TIF_CACHE_MAX_BYTES) {
      EXPECT_EQ(tavo_tif_decoded_blocks(demand.get()), 9);
    }
  }
}

// A GeoTIFF file changed underfoot after some of its tiles were decoded:
// a point whose tile is decoded is moved as from memory (its cell read
// from the cache with the others of its batch), a point whose tile can no
// longer be decoded is UNREADABLE and left as given, never moved by a
// wrong shift; and the count is of the points moved.
TEST(LoadTif, AFileChangedUnderfootLeavesThePointsItCannotRead) {
  std::string gsb = fx::put("underfoot.gsb", fx::to_gsb(large_grid()));
  std::string tif = tif_of("underfoot", gsb);
  fx::Handle bin(fx::load(gsb)), demand(fx::load(tif, true, false));
  ASSERT_TRUE(bin && demand);
  // Points spread over the nine tiles, and the ones of the south-east
  // tile: image pixels 512 to 600 across and down, the 89 columns and
  // rows of nodes at the east and south edges.
  const TAVO_REC &r = bin->recs[0];
  std::vector<Pt> pts = probe(bin.get(), 20000), first;
  for (const Pt &p : pts)
    if (p.lon > r.lon_max - 0.85 && p.lon < r.lon_max && p.lat > r.lat_min &&
        p.lat < r.lat_min + 0.85)
      first.push_back(p);
  ASSERT_GT(first.size(), 100u);
  expect_same_bits(forward(demand.get(), first), forward(bin.get(), first), "south-east tile");
  const int64_t decoded = tavo_tif_decoded_blocks(demand.get());
  std::string bytes;
  {
    std::ifstream in(tif, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  fx::write_file(tif, bytes.substr(0, 4096));  // the header and directory only
  const int n = static_cast<int>(pts.size());
  std::vector<Pt> got = pts, want = pts;
  std::vector<unsigned char> how(pts.size()), want_how(pts.size());
  const int count = tavo_transform_ex(demand.get(), 1.0, n, coords(got), 1, 0u, how.data());
  tavo_transform_ex(bin.get(), 1.0, n, coords(want), 1, 0u, want_how.data());
  EXPECT_GT(tavo_tif_decoded_blocks(demand.get()), decoded);  // decodes were tried, and failed
  int moved = 0, unreadable = 0;
  for (int i = 0; i < n; i++) {
    if (how[i] == TAVO_OUTCOME_UNREADABLE) {
      unreadable++;
      EXPECT_EQ(std::memcmp(&got[i], &pts[i], sizeof(Pt)), 0) << "point " << i;
      continue;
    }
    EXPECT_EQ(how[i], want_how[i]) << "point " << i;
    EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(Pt)), 0) << "point " << i;
    moved += std::memcmp(&got[i], &pts[i], sizeof(Pt)) != 0;
  }
  EXPECT_EQ(count, moved);
  EXPECT_GT(moved, static_cast<int>(first.size()) / 2);
  EXPECT_GT(unreadable, n / 2);
}

TEST(LoadTif, ClipsAsTheBinaryFileClips) {
  std::string gsb = fx::put("clip.gsb", fx::to_gsb(nested_grid()));
  std::string tif = tif_of("clip", gsb);
  // Windows that keep all, cut every side of the parent, keep the child
  // alone, and miss everything.
  const std::vector<TAVO_EXTENT> windows = {
      {-81, 39, -75, 45}, {-79.6, 40.7, -76.9, 43.2}, {-78.9, 41.4, -77.9, 42.1}};
  for (const TAVO_EXTENT &w : windows) {
    SCOPED_TRACE(w.wlon);
    for (bool data : {true, false}) {
      TAVO_EXTENT a = w, b = w;
      fx::Handle bin(fx::load(gsb, true, data, &a)), t(fx::load(tif, true, data, &b));
      ASSERT_EQ(bin->num_recs, t->num_recs);
      for (int i = 0; i < bin->num_recs; i++) {
        EXPECT_EQ(bin->recs[i].active, t->recs[i].active);
        if (data) fx::expect_same_record(bin.get(), t.get(), i);
      }
      std::vector<Pt> pts = probe(bin.get(), 2000);
      expect_same_bits(forward(t.get(), pts), forward(bin.get(), pts), "clipped");
    }
  }
  TAVO_EXTENT none = {10, 10, 11, 11};
  fx::Handle gone(fx::load(tif, true, true, &none, TAVO_ERR_INV_EXTENT));
  EXPECT_EQ(gone->fp, nullptr);
}

// ---- writing ----

TEST(LoadTif, BinaryToGeotiffToBinaryIsTheBinaryRewrite) {
  // Every agency grid installed, and grids in minutes and degrees, come
  // back through GeoTIFF as the library's own binary rewrite writes them,
  // in both byte orders of the GeoTIFF file.
  std::vector<std::pair<std::string, std::string>> files;
  if (DIR *d = opendir("/usr/share/proj")) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".gsb") == 0)
        files.push_back({n, "/usr/share/proj/" + n});
    }
    closedir(d);
  }
  if (files.empty() && fx::oracles_required()) ADD_FAILURE() << "no agency grid installed";
  fx::Grid minutes = fx::simple_grid();
  minutes.gs_type = "MINUTES";
  files.push_back({"minutes", fx::put("minutes.gsa", fx::to_gsa(minutes))});
  files.push_back({"degrees", fx::put("degrees.gsb", fx::to_gsb(large_grid()))});
  for (const auto &[name, path] : files) {
    SCOPED_TRACE(name);
    fx::Handle src(fx::load(path));
    std::string direct = fx::temp_path(name + "_direct.gsb");
    write(src.get(), direct, TAVO_ENDIAN_LITTLE);
    for (int order : {TAVO_ENDIAN_LITTLE, TAVO_ENDIAN_BIG}) {
      std::string tif = fx::temp_path(name + std::to_string(order) + ".tif");
      write(src.get(), tif, order);
      EXPECT_EQ(fx::read_file(tif).substr(0, 2), order == TAVO_ENDIAN_BIG ? "MM" : "II");
      fx::Handle t(fx::load(tif));
      std::string back = fx::temp_path(name + "_back.gsb");
      write(t.get(), back, TAVO_ENDIAN_LITTLE);
      std::string a = fx::read_file(back), b = fx::read_file(direct);
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
      EXPECT_TRUE(a == b) << "files differ from byte " << at << " (sizes " << a.size() << ", "
                          << b.size() << ")";
    }
  }
}

TEST(LoadTif, HeaderItemsOfItsOwnFilesAreTakenByTheirRules) {
  // A grid whose edges fall a sixteenth of a second off the whole seconds,
  // so that the items' numbers have room for an edit of the same length.
  fx::Grid g;
  g.system_f = "OLDSYS";
  g.major_t = 6378388.0;
  g.subs.push_back(
      fx::make_sub("GRID1", "NONE", 180000.0625, 187200.0625, 360000, 370800, 3600, 3600));
  const std::string tif = tif_of("items", fx::put("items.gsb", fx::to_gsb(g)));
  const std::string bytes = fx::read_file(tif);
  // The item text swapped for another of its length; the tag keeps its size.
  auto edited = [&](std::vector<std::pair<std::string, std::string>> edits) {
    std::string b = bytes;
    for (const auto &[from, to] : edits) {
      const size_t at = b.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) b.replace(at, from.size(), to);
    }
    return b;
  };
  auto item = [](const char *name, const char *value) {
    return std::string("<Item name=\"") + name + "\">" + value + "</Item>";
  };
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> edits;
    double s_lat, n_lat;   // the sub-file's numbers as loaded
    const char *system_f;  // the overview's texts as loaded
    const char *gs_type;
  };
  const Case cases[] = {
      {"as written", {}, 180000.0625, 187200.0625, "OLDSYS  ", "SECONDS "},
      // Within a millionth of a cell of the georeferencing: the file's own.
      {"last digits",
       {{item("NTV2_S_LAT", "180000.0625"), item("NTV2_S_LAT", "180000.0626")}},
       180000.0626,
       187200.0625,
       "OLDSYS  ",
       "SECONDS "},
      // A second off: every number from the georeferencing, the edited
      // N_LAT too, though it alone would pass.
      {"a second off",
       {{item("NTV2_S_LAT", "180000.0625"), item("NTV2_S_LAT", "180001.0625")},
        {item("NTV2_N_LAT", "187200.0625"), item("NTV2_N_LAT", "187200.0626")}},
       180000.0625,
       187200.0625,
       "OLDSYS  ",
       "SECONDS "},
      // Texts are taken as they stand; a GS_TYPE naming no unit is not.
      {"texts",
       {{item("NTV2_SYSTEM_F", "OLDSYS"), item("NTV2_SYSTEM_F", "NEWSYS")},
        {item("NTV2_GS_TYPE", "SECONDS"), item("NTV2_GS_TYPE", "SECONDX")}},
       180000.0625,
       187200.0625,
       "NEWSYS  ",
       "SECONDS "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = fx::put(std::string("items_") + c.what + ".tif", edited(c.edits));
    fx::Handle h(fx::load(path));
    ASSERT_TRUE(h);
    const TAVO_FILE_SF &sf = h->subfiles[0];
    EXPECT_NEAR(sf.d_s_lat, c.s_lat, 1e-9);
    EXPECT_NEAR(sf.d_n_lat, c.n_lat, 1e-9);
    EXPECT_EQ(std::string(h->overview->s_system_f, 8), c.system_f);
    EXPECT_EQ(std::string(h->overview->s_gs_type, 8), c.gs_type);
    EXPECT_EQ(h->overview->d_major_t, 6378388.0);
  }
}

TEST(LoadTif, ValidationDumpAndListWorkOnAGeotiffHandle) {
  std::string tif = tif_of("reports", fx::put("reports.gsb", fx::to_gsb(nested_grid())));
  for (bool data : {true, false}) {
    fx::Handle h(fx::load(tif, true, data));
    EXPECT_EQ(tavo_validate(h.get(), nullptr), 0);
    EXPECT_EQ(fx::capture([&](FILE *fp) { tavo_validate(h.get(), fp); }), "");
    std::string dump = fx::capture(
        [&](FILE *fp) { tavo_dump(h.get(), fp, TAVO_DUMP_HDRS_EXT | TAVO_DUMP_HDRS_INT); });
    EXPECT_NE(dump.find("GRAND"), std::string::npos) << dump;
    std::string list = fx::capture([&](FILE *fp) { tavo_list(h.get(), fp, 0, TAVO_FALSE); });
    EXPECT_NE(list.find("CHILD"), std::string::npos) << list;
  }
}

// ---- refusals ----

TEST(LoadTif, RefusalsGiveTheirCodesAndAnInspectableHandle) {
  using V = craft::Variant;
  fx::Grid src = nested_grid();
  struct Bad {
    const char *name;
    std::function<void(V &)> edit;
    int rc;
  };
  const std::vector<Bad> crafted = {
      {"projected", [](V &v) { v.model = 1; }, TAVO_ERR_INV_GS_TYPE},
      {"vertical", [](V &v) { v.type = "VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL"; },
       TAVO_ERR_INV_GS_TYPE},
      {"velocity", [](V &v) { v.unit = "arc-seconds per year"; }, TAVO_ERR_INV_GS_TYPE},
      {"no_tie_point", [](V &v) { v.tiepoint = false; }, TAVO_ERR_INV_DELTA},
      {"names_clash",
       [](V &v) {
         v.first_name = "LONGNAME1";
         v.second_name = "LONGNAME2";
       },
       TAVO_ERR_INV_PARENT_NAME},
  };
  for (const Bad &b : crafted) {
    SCOPED_TRACE(b.name);
    V v;
    b.edit(v);
    std::string tif = fx::temp_path(std::string(b.name) + ".tif");
    ASSERT_TRUE(craft::write(src, v, tif));
    for (bool data : {true, false}) {
      fx::Handle h(fx::load(tif, true, data, nullptr, b.rc));
      ASSERT_TRUE(h);
      EXPECT_EQ(h->fp, nullptr);
    }
  }
  std::string good = fx::temp_path("good.tif");
  ASSERT_TRUE(craft::write(src, V(), good));
  const std::string bytes = fx::read_file(good);
  std::string offsets = bytes;
  ASSERT_TRUE(craft::patch_tag(offsets, TIFFTAG_STRIPOFFSETS, 7));
  const std::vector<std::pair<std::string, int>> damaged = {
      {"NUM_OREC 11\n", TAVO_ERR_FILE_NOT_BINARY},
      {bytes.substr(0, 6), TAVO_ERR_FILE_NOT_BINARY},
      {offsets, TAVO_ERR_IOERR},
  };
  for (const auto &[file, rc] : damaged) {
    std::string p = fx::put("damaged.tif", file);
    fx::Handle h(fx::load(p, true, true, nullptr, rc));
  }
  // A file damaged after it was opened on demand: a block that cannot be
  // decoded gives no values, and is not decoded again while the file stays
  // as it is; once the file changes (repaired here), it is.
  std::string lazy_path = tif_of("lazy", fx::put("lazy.gsb", fx::to_gsb(src)));
  fx::Handle lazy(fx::load(lazy_path, true, false));
  const std::string sound = fx::read_file(lazy_path);
  std::string damaged_bytes = sound;
  for (size_t k = 8; k < damaged_bytes.size(); k++) damaged_bytes[k] = '\xff';
  fx::write_file(lazy_path, damaged_bytes);
  auto one_point = [&] {
    TAVO_COORD pt[1] = {{-78.3, 42.6}};
    return tavo_forward(lazy.get(), 1.0, 1, pt);
  };
  EXPECT_EQ(one_point(), 0);
  int64_t tries = tavo_tif_decoded_blocks(lazy.get());
  EXPECT_GT(tries, 0);
  EXPECT_EQ(one_point(), 0);
  EXPECT_EQ(tavo_tif_decoded_blocks(lazy.get()), tries);
  fx::write_file(lazy_path, sound);
  // Its change time moved on for sure (a clock tick may hold both writes).
  struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, lazy_path.c_str(), times, 0), 0);
  EXPECT_EQ(one_point(), 1);
  EXPECT_GT(tavo_tif_decoded_blocks(lazy.get()), tries);
}

// ---- PROJ ----

TEST(LoadTif, AgreesWithCctOnTheGeotiffFile) {
  // PROJ reads the GeoTIFF files themselves as tavo does: within 1e-9
  // degrees and the single-precision rounding of PROJ's nodes.
  if (!fx::have_program("cct")) GTEST_SKIP() << "cct not installed";
  for (const auto &[name, gsb] : sources()) {
    SCOPED_TRACE(name);
    std::string tif = tif_of(name + "_cct", gsb);
    fx::Handle h(fx::load(tif, false, false));
    // Points inside the grids, half a cell from the edges of every one.
    std::vector<Pt> pts;
    std::mt19937_64 rng(3);
    double max_shift = 0;
    for (int i = 0; i < h->num_recs; i++) {
      const TAVO_REC &r = h->recs[i];
      std::uniform_real_distribution<double> lon(r.lon_min + r.lon_inc / 2,
                                                 r.lon_max - r.lon_inc / 2);
      std::uniform_real_distribution<double> lat(r.lat_min + r.lat_inc / 2,
                                                 r.lat_max - r.lat_inc / 2);
      for (int k = 0; k < 200; k++) pts.push_back({lon(rng), lat(rng)});
    }
    std::vector<Pt> ours = forward(h.get(), pts);
    std::ostringstream in;
    in.precision(17);
    for (size_t i = 0; i < pts.size(); i++) {
      in << pts[i].lon << ' ' << pts[i].lat << " 0 0\n";
      max_shift = std::fmax(max_shift, std::fmax(std::fabs(ours[i].lon - pts[i].lon),
                                                 std::fabs(ours[i].lat - pts[i].lat)));
    }
    std::string infile = fx::put("cct_in.txt", in.str());
    std::string out = fx::run(
        "cct -d 15 +proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step "
        "+proj=hgridshift +grids=" +
        tif + " +step +proj=unitconvert +xy_in=rad +xy_out=deg < " + infile + " 2>/dev/null");
    std::istringstream lines(out);
    std::string line;
    size_t i = 0;
    int wrong = 0;
    const double tol = 1e-9 + 1.2e-7 * max_shift;
    while (std::getline(lines, line) && i < pts.size()) {
      double lon = 0, lat = 0;
      if (std::sscanf(line.c_str(), "%lf %lf", &lon, &lat) != 2) continue;
      double e = std::fmax(std::fabs(lon - ours[i].lon), std::fabs(lat - ours[i].lat));
      if (!(e <= tol) && wrong++ < 3) ADD_FAILURE() << "point " << i << ": off by " << e;
      i++;
    }
    EXPECT_EQ(i, pts.size());
  }
}

// A GeoTIFF that GDAL rewrote in its plain GeoTIFF profile (no GDAL
// metadata): its GeoKeys name the CRS as "GCS Name = NAME|Datum = ...|"
// and give the ellipsoid by semi-major axis and inverse flattening.  The
// header gets NAME as SYSTEM_F and the semi-minor axis from the
// flattening, so the values at a point are in metres on that ellipsoid
// (taken on GRS80 instead, BETA2007's Bessel metres were 1.4 cm off).
TEST(LoadTif, GdalGeoKeysGiveTheSourceNameAndEllipsoid) {
  if (!fx::have_program("gdal_translate")) GTEST_SKIP() << "GDAL is not installed";
  const std::string gsb = fx::real_grid("BETA2007.gsb");
  if (gsb.empty()) GTEST_SKIP() << "BETA2007.gsb is not installed";
  fx::Handle src(fx::load(gsb));
  ASSERT_TRUE(src);
  const std::string ours = fx::temp_path("gdal_profile_in.tif");
  const std::string theirs = fx::temp_path("gdal_profile_out.tif");
  write(src.get(), ours);
  int status = -1;
  fx::run("gdal_translate -q -co PROFILE=GeoTIFF '" + ours + "' '" + theirs + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  fx::Handle h(fx::load(theirs));
  ASSERT_TRUE(h);
  EXPECT_EQ(std::string(h->overview->s_system_f, 8), "DHDN90  ");
  EXPECT_EQ(h->overview->d_major_f, src->overview->d_major_f);
  EXPECT_NEAR(h->overview->d_minor_f, src->overview->d_minor_f, 1e-3);
  TAVO_COORD pt[1] = {{13.4, 52.5}};
  TAVO_VALUES want, got;
  ASSERT_EQ(tavo_values(src.get(), 1.0, 1, pt, &want), 1);
  ASSERT_EQ(tavo_values(h.get(), 1.0, 1, pt, &got), 1);
  EXPECT_EQ(got.dlon, want.dlon);
  EXPECT_NEAR(got.east, want.east, 1e-6);
  EXPECT_NEAR(got.north, want.north, 1e-6);
}

#endif

}  // namespace
