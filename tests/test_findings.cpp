// Tests of tavo_validate_ex: the findings of a validation run as structs,
// the report printed from them as tavo.h describes, and what each finding
// says of the record, the field and the repair it is about.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// The findings of one run, released at the end of the object.
struct Found {
  int rc = -1;
  TAVO_FINDING *items = nullptr;
  int count = -1;
  std::string text;  // what the run printed on its stream, when it had one

  Found(const Found &) = delete;
  Found &operator=(const Found &) = delete;
  explicit Found(TAVO_HDR *hdr, bool print = false) {
    if (print) {
      text = fx::capture([&](FILE *fp) { rc = tavo_validate_ex(hdr, fp, &items, &count); });
    } else {
      rc = tavo_validate_ex(hdr, nullptr, &items, &count);
    }
  }
  ~Found() { tavo_free_findings(items); }
  const TAVO_FINDING &operator[](int i) const { return items[i]; }
};

// The report as tavo.h says it is printed from the findings: the path line,
// each finding's line and value lines, and a closing blank line unless a
// record failed its own checks (a fault about no other record).
std::string report_from(const TAVO_HDR *hdr, const Found &run) {
  if (run.count == 0) return "";
  std::string s = std::string(hdr->path) + ":\n";
  bool stopped = false;
  for (int i = 0; i < run.count; i++) {
    const TAVO_FINDING &f = run[i];
    s += "  " + std::string(f.line) + "\n";
    for (int v = 0; v < f.num_values; v++) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "    %-12s= %s\n", f.values[v].label, f.values[v].text);
      s += buf;
    }
    if (f.severity == TAVO_FINDING_FAULT && f.other < 0) stopped = true;
  }
  return stopped ? s : s + "\n";
}

TAVO_HDR *load_gsb(const fx::Grid &g, const std::string &name) {
  return fx::load(fx::put(name, fx::to_gsb(g)), true, true);
}

// A child whose south and north edges lie half a parent cell off the
// parent's grid lines (203, then 204), with two overview keywords wrong.
fx::Grid misaligned_child() {
  fx::Grid g = fx::parent_child_grid();
  g.subs[1] = fx::make_sub("CHILD", "PARENT", 41.5, 42.5, 77, 79, 0.5, 0.5);
  g.kw[8] = "minor_f";
  g.kw[9] = "major_t";
  return g;
}

// Record 0's count does not match its lattice; record 1's image is wrong.
fx::Grid record_fault() {
  fx::Grid g = fx::simple_grid();
  g.subs.push_back(g.subs[0]);
  g.subs[1].name = "GRID2";
  g.subs[1].kw[0] = "sub_name";
  g.subs[0].nodes.resize(5);
  return g;
}

// A tab in a name (cut at load, repaired in the image), a keyword in lower
// case, and no end record.
fx::Grid load_time_repairs() {
  fx::Grid g = fx::simple_grid();
  g.subs[0].name = "AB\tCD";
  g.kw[4] = "version";
  g.end = false;
  return g;
}

TEST(Findings, TheReportIsPrintedFromThem) {
  const struct {
    const char *name;
    fx::Grid grid;
  } cases[] = {
      {"clean", fx::parent_child_grid()}, {"overlap", fx::overlapping_with_keyword()},
      {"misaligned", misaligned_child()}, {"record", record_fault()},
      {"repairs", load_time_repairs()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".gsb";
    // Each run repairs the images it examines: one handle per run.
    fx::Handle printed(load_gsb(c.grid, name)), kept(load_gsb(c.grid, name)),
        both(load_gsb(c.grid, name));
    ASSERT_TRUE(printed && kept && both);
    int rc = -1;
    const std::string text = fx::capture([&](FILE *fp) { rc = tavo_validate(printed.get(), fp); });
    Found quiet(kept.get());
    EXPECT_EQ(quiet.rc, rc);
    EXPECT_EQ(report_from(kept.get(), quiet), text);
    // With a stream as well, the same report is printed and the same
    // findings are kept.
    Found loud(both.get(), true);
    EXPECT_EQ(loud.rc, rc);
    EXPECT_EQ(loud.text, text);
    ASSERT_EQ(loud.count, quiet.count);
    for (int i = 0; i < loud.count; i++)
      EXPECT_EQ(std::memcmp(&loud[i], &quiet[i], sizeof(TAVO_FINDING)), 0) << i;
  }
  const std::string chenyx = fx::real_grid("CHENYX06a.gsb");
  if (chenyx.empty()) GTEST_SKIP() << "proj-data is not installed";
  fx::Handle a(fx::load(chenyx, true, false)), b(fx::load(chenyx, true, false));
  ASSERT_TRUE(a && b);
  const std::string text = fx::capture([&](FILE *fp) { tavo_validate(a.get(), fp); });
  Found run(b.get());
  EXPECT_EQ(run.count, 3);
  EXPECT_EQ(report_from(b.get(), run), text);
}

TEST(Findings, HeaderRepairsNameTheFieldAndItsBytes) {
  fx::Handle h(load_gsb(load_time_repairs(), "repairs.gsb"));
  ASSERT_TRUE(h);
  Found run(h.get());
  EXPECT_EQ(run.rc, TAVO_ERR_FILE_NEEDS_FIXING);
  ASSERT_EQ(run.count, 4);

  const TAVO_FINDING &kw = run[0];
  EXPECT_EQ(kw.code, TAVO_ERR_FILE_NEEDS_FIXING);
  EXPECT_EQ(kw.severity, TAVO_FINDING_REPAIR);
  EXPECT_EQ(kw.rec, -1);
  EXPECT_EQ(kw.other, -1);
  EXPECT_EQ(kw.fix, 0);
  EXPECT_TRUE(kw.repaired);
  EXPECT_TRUE(kw.keyword);
  EXPECT_STREQ(kw.field, "VERSION");
  EXPECT_EQ(std::string(kw.before, 8), "version ");
  EXPECT_EQ(std::string(kw.after, 8), "VERSION ");
  EXPECT_STREQ(kw.line, "overview record: \"version \" should be \"VERSION \"");
  EXPECT_EQ(kw.num_values, 0);

  const TAVO_FINDING &text = run[1];
  EXPECT_EQ(text.rec, 0);
  EXPECT_TRUE(text.repaired);
  EXPECT_FALSE(text.keyword);
  EXPECT_STREQ(text.field, "SUB_NAME");
  EXPECT_EQ(std::string(text.before, 8), "AB\tCD   ");
  EXPECT_EQ(std::string(text.after, 8), "AB      ");
  EXPECT_EQ(std::string(h->subfiles[0].s_sub_name, 8), "AB      ");

  // The repairs made while loading, by bit, lowest first.
  const int bits[] = {TAVO_FIX_UNPRINTABLE, TAVO_FIX_END_MISSING};
  const char *lines[] = {"fix: name contains unprintable character", "fix: end record not found"};
  for (int i = 0; i < 2; i++) {
    const TAVO_FINDING &f = run[2 + i];
    EXPECT_EQ(f.fix, bits[i]);
    EXPECT_EQ(f.severity, TAVO_FINDING_REPAIR);
    EXPECT_EQ(f.code, TAVO_ERR_FILE_NEEDS_FIXING);
    EXPECT_FALSE(f.repaired);
    EXPECT_STREQ(f.field, "");
    EXPECT_EQ(f.rec, -1);
    EXPECT_STREQ(f.line, lines[i]);
  }

  // The fields are mended: a second run finds only the load-time repairs.
  Found again(h.get());
  EXPECT_EQ(again.rc, TAVO_ERR_FILE_NEEDS_FIXING);
  ASSERT_EQ(again.count, 2);
  EXPECT_EQ(again[0].fix, TAVO_FIX_UNPRINTABLE);
  EXPECT_EQ(again[1].fix, TAVO_FIX_END_MISSING);
}

TEST(Findings, OverviewKeywordsComeInTheReportsOrder) {
  // MAJOR_T is examined before MINOR_F, though the record holds MINOR_F
  // first.
  fx::Handle h(load_gsb(misaligned_child(), "order.gsb"));
  ASSERT_TRUE(h);
  Found run(h.get());
  ASSERT_GE(run.count, 2);
  EXPECT_STREQ(run[0].field, "MAJOR_T");
  EXPECT_STREQ(run[1].field, "MINOR_F");
}

TEST(Findings, FaultsNameTheirRecordsAndValues) {
  struct Value {
    const char *label, *text;
  };
  const struct Case {
    const char *name;
    std::function<fx::Grid()> grid;
    int index;  // of the finding in the run
    int code, rec, other;
    const char *line;
    std::vector<Value> values;
  } cases[] = {
      {"alignment",
       misaligned_child,
       2,
       TAVO_ERR_INV_LAT_MIN,
       1,
       0,
       "record   1: parent   0: subfile LAT_MIN not on parent grid line",
       {{"par LAT_MIN", "40.0"},
        {"par LAT_INC", "1.0"},
        {"num cells", "2"},
        {"sub LAT_MIN", "41.5"},
        {"should be", "42.0"}}},
      {"overlap",
       fx::overlapping_with_keyword,
       1,
       TAVO_ERR_PARENT_OVERLAP,
       0,
       2,
       "record 0: record   2: parent overlap",
       {}},
      {"record",
       record_fault,
       0,
       TAVO_ERR_INV_DELTA,
       0,
       -1,
       "record   0: NROWS * NCOLS != COUNT",
       {{"nrows", "3"}, {"ncols", "4"}, {"num", "5"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fx::Handle h(load_gsb(c.grid(), std::string(c.name) + ".gsb"));
    ASSERT_TRUE(h);
    Found run(h.get());
    ASSERT_GT(run.count, c.index);
    const TAVO_FINDING &f = run[c.index];
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.severity, TAVO_FINDING_FAULT);
    EXPECT_EQ(f.rec, c.rec);
    EXPECT_EQ(f.other, c.other);
    EXPECT_EQ(f.fix, 0);
    EXPECT_FALSE(f.repaired);
    EXPECT_STREQ(f.field, "");
    EXPECT_STREQ(f.line, c.line);
    ASSERT_EQ(f.num_values, static_cast<int>(c.values.size()));
    for (int i = 0; i < f.num_values; i++) {
      EXPECT_STREQ(f.values[i].label, c.values[i].label) << i;
      EXPECT_STREQ(f.values[i].text, c.values[i].text) << i;
    }
  }
}

TEST(Findings, KeptFindingsCountAsAStreamDoes) {
  // A repaired header field counts (101) when the findings are kept, as it
  // does with a stream, and not when the run reports nowhere.
  fx::Grid g = fx::simple_grid();
  g.kw[0] = "num_orec";
  fx::Handle kept(load_gsb(g, "lower.gsb")), silent(load_gsb(g, "lower.gsb"));
  ASSERT_TRUE(kept && silent);
  Found run(kept.get());
  EXPECT_EQ(run.rc, TAVO_ERR_FILE_NEEDS_FIXING);
  EXPECT_EQ(run.count, 1);
  int count = -1;
  EXPECT_EQ(tavo_validate_ex(silent.get(), nullptr, nullptr, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(std::string(silent->overview->n_num_orec, 8), "NUM_OREC");

  // A clean file has no findings and no array; a NULL handle is refused.
  fx::Handle clean(load_gsb(fx::simple_grid(), "clean.gsb"));
  Found none(clean.get());
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.items, nullptr);
  TAVO_FINDING *items = reinterpret_cast<TAVO_FINDING *>(&count);
  count = 7;
  EXPECT_EQ(tavo_validate_ex(nullptr, nullptr, &items, &count), TAVO_ERR_NULL_HDR);
  EXPECT_EQ(items, nullptr);
  EXPECT_EQ(count, 0);
  tavo_free_findings(nullptr);
}

}  // namespace
