// test_write.cpp -- the binary and text writers and tavo_write_file.
//
// Binary output is compared byte for byte with the image the fixture builder
// lays out on its own from the same description; text output with the lines
// the format prescribes.

#include <gtest/gtest.h>
#include <locale.h>
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "tavo_test_internal.h"

namespace {

// The first differing byte of two images, for a readable failure message.
::testing::AssertionResult same_bytes(const std::string &got, const std::string &want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size() << ", first difference at byte " << i;
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Writes the handle to a fresh temporary file and returns its bytes.
std::string written(TAVO_HDR *h, const std::string &name, int byte_order = TAVO_ENDIAN_INPUT_FILE) {
  std::string path = fx::temp_path(name);
  unlink(path.c_str());
  EXPECT_EQ(tavo_write_file(h, path.c_str(), byte_order), 0) << name;
  return fx::read_file(path);
}

// A sub-grid whose values also depend on k, so that one grid's values in
// another grid's place show.
fx::SubFile sub(int k, const std::string &name, const std::string &parent, double s_lat,
                double n_lat, double e_lon, double w_lon, double inc) {
  return fx::make_sub(name, parent, s_lat, n_lat, e_lon, w_lon, inc, inc, [k](int r, int c) {
    fx::Node n = fx::default_node(r, c);
    n.lat_shift += 10.0f * static_cast<float>(k);
    n.lon_acc += 0.5f * static_cast<float>(k);
    return n;
  });
}

// ---------------------------------------------------------------------------
// Binary writer
// ---------------------------------------------------------------------------

// Every input kind written with every byte-order choice: the output is the
// padded layout, in the chosen order, whatever the input had.
TEST(WriteBin, ByteOrderChoices) {
  const fx::Grid g = fx::parent_child_grid();
  struct Input {
    const char *what;
    std::string file;
    std::string bytes;
    bool big;  // byte order of "as the input file"
  };
  const Input inputs[] = {
      {"little-endian padded", "le.gsb", fx::to_gsb(g, false, true), false},
      {"little-endian unpadded", "le_np.gsb", fx::to_gsb(g, false, false), false},
      {"big-endian padded", "be.gsb", fx::to_gsb(g, true, true), true},
      {"big-endian unpadded", "be_np.gsb", fx::to_gsb(g, true, false), true},
      {"text", "in.gsa", fx::to_gsa(g), tavo_is_big_endian() != 0},
  };
  const bool host_big = tavo_is_big_endian() != 0;
  struct Choice {
    int byte_order;
    bool big;       // the output's byte order ...
    bool as_input;  // ... unless it is the input's
  };
  const Choice choices[] = {{TAVO_ENDIAN_INPUT_FILE, false, true},
                            {TAVO_ENDIAN_BIG, true, false},
                            {TAVO_ENDIAN_LITTLE, false, false},
                            {TAVO_ENDIAN_NATIVE, host_big, false},
                            {7, false, true}};
  for (const Input &in : inputs) {
    fx::Handle h(fx::load(fx::put(in.file, in.bytes)));
    ASSERT_TRUE(h) << in.what;
    for (const Choice &c : choices) {
      const bool big = c.as_input ? in.big : c.big;
      EXPECT_TRUE(same_bytes(written(h.get(), "out.gsb", c.byte_order), fx::to_gsb(g, big, true)))
          << in.what << ", byte order choice " << c.byte_order;
    }
  }
}

// Sub-grids stored after all parents come out right after their parent's
// values, depth first; siblings keep their file order.
TEST(WriteBin, TreeOrder) {
  fx::Grid in;
  in.gs_type = "DEGREES";
  const fx::SubFile p1 = sub(1, "P1", "NONE", 40, 44, 76, 80, 1);
  const fx::SubFile p2 = sub(2, "P2", "NONE", 40, 44, 70, 74, 1);
  const fx::SubFile c1 = sub(3, "C1", "P1", 41, 43, 77, 79, 0.5);
  const fx::SubFile c2 = sub(4, "C2", "P2", 41, 43, 71, 73, 0.5);
  const fx::SubFile g1 = sub(5, "G1", "C1", 41.5, 42.5, 77.5, 78.5, 0.25);
  const fx::SubFile c3 = sub(6, "C3", "P1", 40, 41, 76, 77, 0.5);
  in.subs = {p1, p2, c1, c2, g1, c3};
  fx::Grid out = in;
  out.subs = {p1, c1, g1, c3, p2, c2};

  fx::Handle h(fx::load(fx::put("late_subs.gsb", fx::to_gsb(in))));
  ASSERT_TRUE(h);
  EXPECT_TRUE(same_bytes(written(h.get(), "tree.gsb"), fx::to_gsb(out)));
  // The text writer follows the same order: its file, read back and written
  // as binary, has the grids in the order of the tree.
  written(h.get(), "tree.gsa");
  fx::Handle t(fx::load(fx::temp_path("tree.gsa")));
  ASSERT_TRUE(t);
  EXPECT_TRUE(same_bytes(written(t.get(), "tree2.gsb"), fx::to_gsb(out)));
}

// A clipped handle writes the kept cells of the kept grids, with the limits,
// counts and NUM_FILE that clipping left.
TEST(WriteBin, ClippedHandle) {
  fx::Grid in;
  in.gs_type = "DEGREES";
  in.subs = {sub(1, "KEEP", "NONE", 40, 50, 70, 80, 1), sub(2, "AWAY", "NONE", 40, 50, 55, 60, 1),
             sub(3, "AWAYSUB", "AWAY", 42, 44, 56, 58, 0.5)};
  TAVO_EXTENT window = {-75.5, 44.7, -72.2, 46.1};
  fx::Handle h(fx::load(fx::put("clip.gsb", fx::to_gsb(in)), true, true, &window));
  ASSERT_TRUE(h);

  // West cut 4, east cut 2, south cut 4, north cut 3: rows 4..7 and, counted
  // from the east edge, columns 2..6 of the original lattice.
  fx::Grid out = in;
  fx::SubFile keep = fx::make_sub("KEEP", "NONE", 44, 47, 72, 76, 1, 1, [](int r, int c) {
    fx::Node n = fx::default_node(r + 4, c + 2);
    n.lat_shift += 10.0f;
    n.lon_acc += 0.5f;
    return n;
  });
  keep.created = in.subs[0].created;
  keep.updated = in.subs[0].updated;
  out.subs = {keep};
  EXPECT_TRUE(same_bytes(written(h.get(), "clipped.gsb"), fx::to_gsb(out)));
  // The text writer leaves out the same records.
  written(h.get(), "clipped.gsa");
  fx::Handle t(fx::load(fx::temp_path("clipped.gsa")));
  ASSERT_TRUE(t);
  EXPECT_TRUE(same_bytes(written(t.get(), "clipped_back.gsb"), fx::to_gsb(out)));
}

// The writer repairs keywords and texts before writing them; a second write
// finds nothing left to repair and gives the same file.  The file ends with
// the end record: "END", five blanks, eight zero bytes.
TEST(WriteBin, RepairsThenRepeats) {
  fx::Grid clean = fx::simple_grid();
  fx::Grid damaged = clean;
  damaged.kw[0] = "num_orec";
  damaged.kw[9] = "MAJOR_X";
  damaged.system_f = std::string("AB\tCD", 5);
  damaged.subs[0].kw[1] = "PARENT\t";
  damaged.subs[0].created = std::string(
      "2024\x01"
      "101",
      8);
  damaged.end_kw = "end     ";
  damaged.end_filler = "XXXXXXXX";
  clean.system_f = "AB";
  clean.subs[0].created = "2024";

  fx::Handle h(fx::load(fx::put("damaged.gsb", fx::to_gsb(damaged))));
  ASSERT_TRUE(h);
  const std::string first = written(h.get(), "first.gsb");
  EXPECT_TRUE(same_bytes(first, fx::to_gsb(clean)));
  EXPECT_TRUE(h->fixed & TAVO_FIX_UNPRINTABLE);
  EXPECT_TRUE(same_bytes(written(h.get(), "second.gsb"), first));
  ASSERT_GE(first.size(), 16u);
  EXPECT_EQ(first.substr(first.size() - 16), std::string("END     ") + std::string(8, '\0'));
}

// A damaged file can nest its grids thousands deep; writing it takes no
// stack in proportion.  The writes run on a thread with a small stack, which
// a walk recursing once per level would overflow.
TEST(Write, DeepNestingOnASmallStack) {
#ifdef __EMSCRIPTEN__
  GTEST_SKIP() << "needs a thread of its own, which this WebAssembly build cannot start";
#endif
  fx::Grid g = fx::simple_grid();
  g.subs.clear();
  const int depth = 10000;
  for (int i = 0; i < depth; i++)
    g.subs.push_back(fx::make_sub("G" + std::to_string(i),
                                  i == 0 ? "NONE" : "G" + std::to_string(i - 1), 0, 0, 0, 0, 1, 1));
  const std::string image = fx::to_gsb(g);
  fx::Handle h(fx::load(fx::put("deep.gsb", image)));
  ASSERT_TRUE(h);

  struct Job {
    TAVO_HDR *hdr;
    std::string bin, asc;
    int rc_bin = -1, rc_asc = -1;
  } job{h.get(), fx::temp_path("deep_out.gsb"), fx::temp_path("deep_out.gsa")};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void *p) -> void * {
                  Job *j = static_cast<Job *>(p);
                  j->rc_bin = tavo_write_file(j->hdr, j->bin.c_str(), 0);
                  j->rc_asc = tavo_write_file(j->hdr, j->asc.c_str(), 0);
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.rc_bin, 0);
  EXPECT_EQ(job.rc_asc, 0);
  EXPECT_TRUE(same_bytes(fx::read_file(job.bin), image));
  fx::Handle t(fx::load(job.asc));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->num_recs, depth);
  EXPECT_EQ(t->recs[depth - 1].parent, &t->recs[depth - 2]);
}

// A record without accuracies in memory writes 0.0 for both, in either form.
TEST(Write, NoAccuraciesWriteZeros) {
  fx::Grid g = fx::simple_grid();
  fx::Handle h(fx::load(fx::put("acc.gsb", fx::to_gsb(g))));
  ASSERT_TRUE(h);
  ASSERT_NE(h->recs[0].accurs, nullptr);
  tavo_memdealloc(h->recs[0].accurs);
  h->recs[0].accurs = nullptr;

  for (fx::Node &n : g.subs[0].nodes) n.lat_acc = n.lon_acc = 0.0f;
  EXPECT_TRUE(same_bytes(written(h.get(), "noacc.gsb"), fx::to_gsb(g)));
  const std::string text = written(h.get(), "noacc.gsa");
  // The first node: 0.25 and -0.5 shifts, then the two zero accuracies.
  EXPECT_NE(text.find("\n0.25            -0.5            0.0             0.0\n"), std::string::npos)
      << text;
}

// A stream that fails is reported, also when the failure shows only as the
// last buffer is flushed on closing.
TEST(Write, FullDeviceIsAnIoError) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fx::Handle h(fx::load(fx::put("full.gsb", fx::to_gsb(fx::simple_grid()))));
  ASSERT_TRUE(h);
  EXPECT_EQ(tavo_write_file_bin(h.get(), "/dev/full", TAVO_ENDIAN_INPUT_FILE), TAVO_ERR_IOERR);
  EXPECT_EQ(tavo_write_file_asc(h.get(), "/dev/full"), TAVO_ERR_IOERR);
}

// ---------------------------------------------------------------------------
// Entry point
// ---------------------------------------------------------------------------

TEST(WriteFile, ExtensionPicksTheWriter) {
  fx::Handle h(fx::load(fx::put("ext.gsb", fx::to_gsb(fx::simple_grid()))));
  ASSERT_TRUE(h);
  EXPECT_TRUE(same_bytes(written(h.get(), "OUT.GSB"), fx::to_gsb(fx::simple_grid())));
  EXPECT_EQ(written(h.get(), "out.gsa").rfind("NUM_OREC 11\nNUM_SREC 11\n", 0), 0u);
  std::string txt = fx::temp_path("out.txt");
  EXPECT_EQ(tavo_write_file(h.get(), txt.c_str(), 0), TAVO_ERR_UNKNOWN_FILE_TYPE);
  EXPECT_FALSE(file_exists(txt));
}

// Each failed check returns its code and creates no file.
TEST(WriteFile, Preconditions) {
  const std::string gsb = fx::put("pre.gsb", fx::to_gsb(fx::parent_child_grid()));
  fx::Handle full(fx::load(gsb));
  fx::Handle no_orig(fx::load(gsb, false, true));
  fx::Handle no_data(fx::load(gsb, true, false));
  fx::Handle text_no_data(
      fx::load(fx::put("pre.gsa", fx::to_gsa(fx::parent_child_grid())), true, false));
  fx::Handle neither(fx::load(gsb, false, false));
  ASSERT_TRUE(full && no_orig && no_data && text_no_data && neither);

  // Values for the first grid only, as a failed binary load can leave them:
  // the check covers every active grid, not only the first.
  fx::Handle partial(fx::load(gsb));
  ASSERT_TRUE(partial);
  ASSERT_EQ(partial->num_recs, 2);
  tavo_memdealloc(partial->recs[1].shifts);
  partial->recs[1].shifts = nullptr;
  // The real case: a file cut short inside its last grid's values.
  std::string cut = fx::to_gsb(fx::parent_child_grid());
  cut.resize(cut.size() - 16 - 40);
  int rc = 0;
  fx::Handle short_file(
      tavo_load_file(fx::put("short.gsb", cut).c_str(), true, true, nullptr, &rc));
  EXPECT_EQ(rc, TAVO_ERR_IOERR);
  ASSERT_TRUE(short_file);

  const std::string out = fx::temp_path("pre_out.gsb");
  const std::string out_asc = fx::temp_path("pre_out.gsa");
  const std::string out_txt = fx::temp_path("pre_out.txt");
  const std::string long_path = fx::temp_path(std::string(1100, 'a') + ".gsb");
  struct Case {
    const char *what;
    TAVO_HDR *hdr;
    const char *path;
    int rc;
  };
  const Case cases[] = {
      // Each check in its turn: a handle failing several gets the first.
      {"no handle", nullptr, out.c_str(), TAVO_ERR_NULL_HDR},
      {"no handle, no path", nullptr, nullptr, TAVO_ERR_NULL_HDR},
      {"no path", full.get(), nullptr, TAVO_ERR_NULL_PATHNAME},
      {"empty path", full.get(), "", TAVO_ERR_NULL_PATHNAME},
      {"empty path, neither images nor values", neither.get(), "", TAVO_ERR_NULL_PATHNAME},
      {"images not kept", no_orig.get(), out.c_str(), TAVO_ERR_ORIG_DATA_NOT_KEPT},
      {"neither images nor values", neither.get(), out.c_str(), TAVO_ERR_ORIG_DATA_NOT_KEPT},
      {"values not read", no_data.get(), out.c_str(), TAVO_ERR_DATA_NOT_READ},
      {"values not read, unknown type", no_data.get(), out_txt.c_str(), TAVO_ERR_DATA_NOT_READ},
      {"text values not read", text_no_data.get(), out_asc.c_str(), TAVO_ERR_DATA_NOT_READ},
      {"values of the first grid only", partial.get(), out.c_str(), TAVO_ERR_DATA_NOT_READ},
      {"values of the first grid only, text", partial.get(), out_asc.c_str(),
       TAVO_ERR_DATA_NOT_READ},
      {"file cut short", short_file.get(), out.c_str(), TAVO_ERR_DATA_NOT_READ},
      {"path too long", full.get(), long_path.c_str(), TAVO_ERR_CANNOT_OPEN_FILE},
      {"no such folder", full.get(), "/nonexistent-folder/x.gsb", TAVO_ERR_CANNOT_OPEN_FILE},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tavo_write_file(c.hdr, c.path, TAVO_ENDIAN_INPUT_FILE), c.rc) << c.what;
    EXPECT_FALSE(file_exists(out)) << c.what;
    EXPECT_FALSE(file_exists(out_asc)) << c.what;
    EXPECT_FALSE(file_exists(out_txt)) << c.what;
  }

  // Headers not read: checked after the path, before the images and values.
  const int num_recs = neither->num_recs;
  neither->num_recs = 0;
  EXPECT_EQ(tavo_write_file(neither.get(), out.c_str(), 0), TAVO_ERR_HDRS_NOT_READ);
  EXPECT_EQ(tavo_write_file(neither.get(), "", 0), TAVO_ERR_NULL_PATHNAME);
  neither->num_recs = num_recs;
  EXPECT_FALSE(file_exists(out));
}

// ---------------------------------------------------------------------------
// Text writer
// ---------------------------------------------------------------------------

// One grid of 2 x 2 nodes in degrees.
fx::Grid example_grid() {
  fx::Grid g;
  g.gs_type = "DEGREES";
  g.version = "V1.0";
  g.major_f = 1.5;
  g.minor_f = 1.25;
  g.major_t = 1.5;
  g.minor_t = 1.375;
  fx::SubFile s = fx::make_sub("GRID1", "NONE", 50.0, 50.5, 120.0, 120.5, 0.5, 0.5);
  s.created = "01-01-24";
  s.updated = "02-01-24";
  s.nodes = {{0.5f, -1.25f, 0.125f, 0.25f},
             {0.375f, -2.5f, 0.0f, 0.0f},
             {0.123f, 1.0f, 0.125f, 0.125f},
             {-0.25f, 0.75f, 0.25f, 0.25f}};
  g.subs = {s};
  return g;
}

const char *const EXAMPLE_TEXT =
    "NUM_OREC 11\n"
    "NUM_SREC 11\n"
    "NUM_FILE 1\n"
    "GS_TYPE  DEGREES\n"
    "VERSION  V1.0\n"
    "SYSTEM_F OLD\n"
    "SYSTEM_T NEW\n"
    "MAJOR_F  1.5\n"
    "MINOR_F  1.25\n"
    "MAJOR_T  1.5\n"
    "MINOR_T  1.375\n"
    "\n"
    "SUB_NAME GRID1\n"
    "PARENT   NONE\n"
    "CREATED  01-01-24\n"
    "UPDATED  02-01-24\n"
    "S_LAT    50.0\n"
    "N_LAT    50.5\n"
    "E_LONG   120.0\n"
    "W_LONG   120.5\n"
    "LAT_INC  0.5\n"
    "LONG_INC 0.5\n"
    "GS_COUNT 4\n"
    "\n"
    "0.5             -1.25           0.125           0.25\n"
    "0.375           -2.5            0.0             0.0\n"
    "0.1230000033974648 1.0             0.125           0.125\n"
    "-0.25           0.75            0.25            0.25\n"
    "\n"
    "END\n";

TEST(WriteAsc, ExampleFile) {
  fx::Handle h(fx::load(fx::put("example.gsb", fx::to_gsb(example_grid(), true))));
  ASSERT_TRUE(h);
  EXPECT_EQ(written(h.get(), "example.gsa"), EXAMPLE_TEXT);
}

// A value text of exactly 16 characters fills its field and still gets one
// blank; texts are trimmed, an all-blank one writes nothing after the
// keyword, and '#' is written as it stands.
TEST(WriteAsc, FieldsAndTexts) {
  fx::Grid g = example_grid();
  g.version = "        ";
  g.system_t = "  NEW";
  g.subs[0].updated = "A#B";
  g.subs[0].nodes[1].lon_shift = 12345.6787109375f;  // prints as 16 characters
  fx::Handle h(fx::load(fx::put("fields.gsb", fx::to_gsb(g))));
  ASSERT_TRUE(h);
  const std::string text = written(h.get(), "fields.gsa");
  EXPECT_NE(text.find("\nVERSION  \nSYSTEM_F OLD\nSYSTEM_T NEW\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nUPDATED  A#B\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n0.375           12345.6787109375 0.0             0.0\n"),
            std::string::npos)
      << text;
}

// A text grid file is written with '.' whatever the locale: in a locale
// whose decimal point is ',' the file is the same, byte for byte.
TEST(WriteAsc, CommaLocaleWritesPoints) {
  fx::Handle h(fx::load(fx::put("comma.gsb", fx::to_gsb(example_grid()))));
  ASSERT_TRUE(h);
  fx::CommaLocale loc;
  if (!loc.ok()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  const std::string text = written(h.get(), "comma.gsa");
  loc.restore();
  EXPECT_EQ(text, EXAMPLE_TEXT);
}

// ---------------------------------------------------------------------------
// Round trip binary -> text -> binary
// ---------------------------------------------------------------------------

// The header texts, keywords included: the overview's, then each grid's in
// tree order (the writer puts a child listed before its parent after it).
void sf_texts_of(const TAVO_HDR *h, const TAVO_REC *r, std::string &s) {
  for (; r != nullptr; r = r->next) {
    const TAVO_FILE_SF &sf = h->subfiles[r->rec_num];
    const char *fields[] = {sf.n_sub_name, sf.s_sub_name, sf.n_parent,  sf.s_parent,
                            sf.n_created,  sf.s_created,  sf.n_updated, sf.s_updated,
                            sf.n_s_lat,    sf.n_n_lat,    sf.n_e_lon,   sf.n_w_lon,
                            sf.n_lat_inc,  sf.n_lon_inc,  sf.n_gs_count};
    for (const char *f : fields) s.append(f, 8);
    sf_texts_of(h, r->sub, s);
  }
}

std::string texts_of(const TAVO_HDR *h) {
  std::string s;
  const TAVO_FILE_OV &ov = *h->overview;
  const char *fields[] = {ov.n_num_orec, ov.n_num_srec, ov.n_num_file, ov.n_gs_type,  ov.s_gs_type,
                          ov.n_version,  ov.s_version,  ov.n_system_f, ov.s_system_f, ov.n_system_t,
                          ov.s_system_t, ov.n_major_f,  ov.n_minor_f,  ov.n_major_t,  ov.n_minor_t};
  for (const char *f : fields) s.append(f, 8);
  sf_texts_of(h, h->first_parent, s);
  return s;
}

// The tree, depth first, each grid as name/parent:children.
void tree_of(const TAVO_REC *r, std::string &s) {
  for (; r != nullptr; r = r->next) {
    s += std::string(r->record_name) + "/" + r->parent_name + ":" + std::to_string(r->num_subs) +
         " ";
    tree_of(r->sub, s);
  }
}

// Grid values of the records in tree order, bit for bit.
void values_of(const TAVO_REC *r, std::string &s) {
  for (; r != nullptr; r = r->next) {
    s.append(reinterpret_cast<const char *>(r->shifts),
             sizeof(TAVO_SHIFT) * static_cast<size_t>(r->num));
    s.append(reinterpret_cast<const char *>(r->accurs),
             sizeof(TAVO_SHIFT) * static_cast<size_t>(r->num));
    values_of(r->sub, s);
  }
}

void expect_round_trip(const std::string &gsb, const std::string &tag) {
  fx::Handle a(fx::load(gsb));
  ASSERT_TRUE(a) << tag;
  const std::string gsa = fx::temp_path(tag + ".gsa");
  ASSERT_EQ(tavo_write_file(a.get(), gsa.c_str(), 0), 0) << tag;
  fx::Handle b(fx::load(gsa));
  ASSERT_TRUE(b) << tag;
  const std::string gsb2 = fx::temp_path(tag + "_back.gsb");
  ASSERT_EQ(tavo_write_file(b.get(), gsb2.c_str(), 0), 0) << tag;
  fx::Handle c(fx::load(gsb2));
  ASSERT_TRUE(c) << tag;

  EXPECT_EQ(texts_of(c.get()), texts_of(a.get())) << tag;
  std::string ta, tc, va, vc;
  tree_of(a->first_parent, ta);
  tree_of(c->first_parent, tc);
  EXPECT_EQ(tc, ta) << tag;
  values_of(a->first_parent, va);
  values_of(c->first_parent, vc);
  EXPECT_TRUE(vc == va) << tag << ": grid values differ";
}

TEST(RoundTrip, BinaryTextBinary) {
  // Values that need all nine digits of a float, tiny and subnormal ones,
  // negative zero, and a child listed before its parent.
  fx::Grid g = fx::parent_child_grid();
  unsigned seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>(static_cast<int>(seed >> 8) - (1 << 23)) / 3.0e3f;
  };
  for (fx::SubFile &s : g.subs)
    for (fx::Node &n : s.nodes) n = {next(), next(), next() * 1e-6f, next() * 1e-30f};
  g.subs[0].nodes[0] = {1e-45f, -0.0f, 3.4028235e38f, 1.17549435e-38f};
  std::swap(g.subs[0], g.subs[1]);
  g.system_t = "ETRS_89";
  expect_round_trip(fx::put("rt.gsb", fx::to_gsb(g, true, false)), "rt");
}

// A file written in one locale reads back in another with the source's
// values, bit for bit: written under de_DE.UTF-8 (decimal point ',') and
// read under C, and the reverse.
TEST(RoundTrip, TextAcrossLocales) {
  fx::Grid g = fx::parent_child_grid();
  unsigned seed = 777;
  for (fx::SubFile &s : g.subs) {
    for (fx::Node &n : s.nodes) {
      seed = seed * 1103515245u + 12345u;
      const float v = static_cast<float>(static_cast<int>(seed >> 8) - (1 << 23)) / 7.0e3f;
      n = {v, -v / 3.0f, v * 1e-7f, 1.0f / (1.0f + v * v)};
    }
  }
  g.major_f = 6377397.155;
  g.minor_t = 0.1;
  fx::Handle src(fx::load(fx::put("locales.gsb", fx::to_gsb(g))));
  ASSERT_TRUE(src);
  std::string want_values;
  values_of(src->first_parent, want_values);

  const std::string in_c = fx::temp_path("locales_c.gsa");
  ASSERT_EQ(tavo_write_file(src.get(), in_c.c_str(), 0), 0);
  fx::Handle ref(fx::load(in_c));  // written and read in C
  ASSERT_TRUE(ref);

  const struct {
    const char *writer, *reader;
  } passes[] = {{"de_DE.UTF-8", "C"}, {"C", "de_DE.UTF-8"}};
  for (const auto &p : passes) {
    SCOPED_TRACE(std::string("written in ") + p.writer + ", read in " + p.reader);
    const std::string path = fx::temp_path("locales.gsa");
    if (setlocale(LC_ALL, p.writer) == nullptr) {
      if (fx::oracles_required()) ADD_FAILURE() << p.writer << " is not installed";
      continue;
    }
    const int wrc = tavo_write_file(src.get(), path.c_str(), 0);
    if (setlocale(LC_ALL, p.reader) == nullptr) {
      setlocale(LC_ALL, "C");
      if (fx::oracles_required()) ADD_FAILURE() << p.reader << " is not installed";
      continue;
    }
    int rc = -1;
    fx::Handle back(tavo_load_file(path.c_str(), true, true, nullptr, &rc));
    setlocale(LC_ALL, "C");
    ASSERT_EQ(wrc, 0);
    ASSERT_EQ(rc, 0) << tavo_errmsg(rc, nullptr);
    EXPECT_EQ(fx::read_file(path), fx::read_file(in_c));
    std::string got_values;
    values_of(back->first_parent, got_values);
    EXPECT_TRUE(got_values == want_values) << "grid values differ";
    EXPECT_EQ(back->overview->d_major_f, 6377397.155);
    EXPECT_EQ(back->overview->d_minor_t, 0.1);
    EXPECT_EQ(memcmp(back->overview, ref->overview, sizeof(TAVO_FILE_OV)), 0);
    for (int i = 0; i < back->num_recs; i++) {
      EXPECT_EQ(memcmp(&back->subfiles[i], &ref->subfiles[i], sizeof(TAVO_FILE_SF)), 0) << i;
    }
  }
}

TEST(RoundTrip, RealGrid) {
  const std::string path = fx::real_grid("ntf_r93.gsb");
  if (path.empty()) GTEST_SKIP() << "ntf_r93.gsb is not installed";
  expect_round_trip(path, "ntf_r93");
}

// Binary -> text -> binary gives exactly the bytes of the library's own
// binary rewrite of the source (not of the source itself: agency files'
// end-record filler is not always zero, which every rewrite repairs).
void expect_same_bytes_through_text(const std::string &gsb, const std::string &tag) {
  fx::Handle a(fx::load(gsb));
  ASSERT_TRUE(a) << tag;
  const std::string direct = written(a.get(), tag + "_direct.gsb", TAVO_ENDIAN_LITTLE);
  const std::string gsa = fx::temp_path(tag + "_via.gsa");
  ASSERT_EQ(tavo_write_file(a.get(), gsa.c_str(), 0), 0) << tag;
  fx::Handle b(fx::load(gsa));
  ASSERT_TRUE(b) << tag;
  EXPECT_TRUE(same_bytes(written(b.get(), tag + "_back.gsb", TAVO_ENDIAN_LITTLE), direct)) << tag;
}

// Header doubles whose short form reads back as another double: the text
// holds the digits that bring each back, and the round trip is exact.
TEST(RoundTrip, HeaderDoublesBitForBit) {
  fx::Grid g = fx::simple_grid();
  g.subs[0].s_lat = 3012.4999999999995;  // the short form says 3012.5
  g.subs[0].n_lat = g.subs[0].s_lat + 7200.0;
  g.major_f = 6378137.000000001;
  g.minor_t = 6356752.314140356;
  g.major_t = 0.1 + 0.2;
  const std::string gsb = fx::put("digits.gsb", fx::to_gsb(g));
  fx::Handle h(fx::load(gsb));
  ASSERT_TRUE(h);
  const std::string text = written(h.get(), "digits.gsa");
  EXPECT_NE(text.find("\nS_LAT    3012.4999999999995\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMAJOR_F  6378137.000000001\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMINOR_F  6356752.314\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMAJOR_T  0.30000000000000004\n"), std::string::npos) << text;
  expect_same_bytes_through_text(gsb, "digits");
}

// Every agency grid that is installed.
TEST(RoundTrip, EveryAgencyGridByteForByte) {
  std::vector<std::string> grids;
  const std::string any = fx::real_grid("ntf_r93.gsb");
  if (any.empty()) GTEST_SKIP() << "the agency grids are not installed";
  const std::string dir = any.substr(0, any.rfind('/'));
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    const std::string p = e.path().string();
    if (tavo_filetype(p.c_str()) == TAVO_FILE_TYPE_BIN) grids.push_back(p);
  }
  EXPECT_GE(grids.size(), 4u);
  for (const std::string &p : grids) {
    SCOPED_TRACE(p);
    expect_same_bytes_through_text(p, p.substr(p.rfind('/') + 1));
  }
}

// A text file can hold only finite numbers.  A NaN or an infinity in a
// header number or a node value refuses the text write with 324 before any
// file is made; the binary form still takes the handle.
TEST(WriteAsc, NotFiniteIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  fx::Grid g = fx::parent_child_grid();
  fx::Grid bad_major = g, bad_node = g, bad_acc = g;
  bad_major.major_f = nan;
  bad_node.subs[0].nodes[3].lat_shift = static_cast<float>(nan);
  bad_acc.subs[1].nodes[0].lon_acc = static_cast<float>(-inf);
  struct Case {
    const char *what;
    fx::Grid grid;
    void (*damage)(TAVO_HDR *);  // in memory, where a load would refuse it
  };
  const Case cases[] = {
      {"MAJOR_F NaN", bad_major, nullptr},
      {"shift NaN", bad_node, nullptr},
      {"child's accuracy -inf", bad_acc, nullptr},
      {"MINOR_T inf", g, [](TAVO_HDR *h) { h->overview->d_minor_t = HUGE_VAL; }},
      {"child's S_LAT NaN", g,
       [](TAVO_HDR *h) { h->subfiles[1].d_s_lat = std::numeric_limits<double>::quiet_NaN(); }},
      {"LONG_INC -inf", g, [](TAVO_HDR *h) { h->subfiles[0].d_lon_inc = -HUGE_VAL; }},
  };
  const std::string gsa = fx::temp_path("finite.gsa");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fx::Handle h(fx::load(fx::put("finite.gsb", fx::to_gsb(c.grid))));
    ASSERT_TRUE(h);
    if (c.damage != nullptr) c.damage(h.get());
    unlink(gsa.c_str());
    EXPECT_EQ(tavo_write_file(h.get(), gsa.c_str(), 0), TAVO_ERR_NOT_FINITE);
    EXPECT_FALSE(file_exists(gsa));
    written(h.get(), "finite.gsb");
  }
  EXPECT_STREQ(tavo_errmsg(TAVO_ERR_NOT_FINITE, nullptr), "Number not finite");
}

}  // namespace
