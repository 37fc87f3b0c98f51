// Tests of the text grid file reader: the format's quirks, every error code,
// damaged counts, the end line, and agreement with the binary reader.

#include <gtest/gtest.h>
#include <float.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "tavo_test_internal.h"

namespace {

// Replaces the first occurrence of from (which must exist) by to.
std::string edit(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no [" << from << "] in the file";
    return text;
  }
  return text.replace(at, from.size(), to);
}

// The text of the simple grid (one sub-file of 3 x 4 nodes), as the fixture
// writes it: one header line per field, four numbers per data line, "END".
std::string simple_gsa() { return fx::to_gsa(fx::simple_grid()); }

// The data line of a node as the fixture writes it, between its newlines.
std::string node_line(const fx::Node &n) {
  return "\n" + fx::num(n.lat_shift) + " " + fx::num(n.lon_shift) + " " + fx::num(n.lat_acc) + " " +
         fx::num(n.lon_acc) + "\n";
}

// Loads text through the public entry point.
TAVO_HDR *load_text(const std::string &text, int *rc, bool keep_orig = true, bool read_data = true,
                    const std::string &name = "t.gsa") {
  const std::string path = fx::put(name, text);
  return tavo_load_file(path.c_str(), keep_orig, read_data, nullptr, rc);
}

std::string str8(const char *p) { return std::string(p, 8); }

int index_of(const TAVO_HDR *h, const TAVO_REC *r) {
  return r == nullptr ? -1 : static_cast<int>(r - h->recs);
}

// Everything a load builds, except what depends on the representation
// (file type, pads, offsets).
void expect_same_handle(const TAVO_HDR *a, const TAVO_HDR *b) {
  ASSERT_EQ(a->num_recs, b->num_recs);
  EXPECT_EQ(a->num_parents, b->num_parents);
  EXPECT_EQ(a->keep_orig, b->keep_orig);
  EXPECT_EQ(a->fixed, b->fixed);
  EXPECT_EQ(a->hdr_conv, b->hdr_conv);
  EXPECT_EQ(a->dat_conv, b->dat_conv);
  EXPECT_STREQ(a->gs_type, b->gs_type);
  EXPECT_EQ(a->lat_min, b->lat_min);
  EXPECT_EQ(a->lat_max, b->lat_max);
  EXPECT_EQ(a->lon_min, b->lon_min);
  EXPECT_EQ(a->lon_max, b->lon_max);
  EXPECT_EQ(index_of(a, a->first_parent), index_of(b, b->first_parent));
  ASSERT_EQ(a->overview != nullptr, b->overview != nullptr);
  if (a->overview != nullptr) {
    EXPECT_EQ(memcmp(a->overview, b->overview, sizeof(TAVO_FILE_OV)), 0) << "overview images";
  }
  ASSERT_EQ(a->subfiles != nullptr, b->subfiles != nullptr);
  for (int i = 0; i < a->num_recs; ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    if (a->subfiles != nullptr) {
      EXPECT_EQ(memcmp(&a->subfiles[i], &b->subfiles[i], sizeof(TAVO_FILE_SF)), 0);
    }
    fx::expect_same_record(a, b, i);
    const TAVO_REC &x = a->recs[i], &y = b->recs[i];
    EXPECT_EQ(x.sskip + x.nskip + x.wskip + x.eskip, 0);
    EXPECT_EQ(y.sskip + y.nskip + y.wskip + y.eskip, 0);
  }
}

// A grid in minutes with two top-level grids, the second with a child that
// comes before it in the file, and values that need all digits of a float.
fx::Grid forest_grid() {
  fx::Grid g;
  g.gs_type = "MINUTES";
  g.system_f = "DATUM A";
  auto odd = [](int r, int c) {
    fx::Node n;
    n.lat_shift = static_cast<float>(0.1 * r - 1.0 / 3.0 * c);
    n.lon_shift = static_cast<float>(-2.0 / 7.0 * (r + 1) + 1e-7 * c);
    n.lat_acc = static_cast<float>(0.001 * (r + c));
    n.lon_acc = static_cast<float>(1e-9 * (r + 1));
    return n;
  };
  g.subs.push_back(fx::make_sub("WEST", "NONE", 2400, 2460, 4800, 4860, 15, 20, odd));
  g.subs.push_back(fx::make_sub("KID", "EAST", 2415, 2430, 4725, 4740, 7.5, 7.5, odd));
  g.subs.push_back(fx::make_sub("EAST", "NONE", 2400, 2460, 4700, 4760, 15, 15, odd));
  return g;
}

TEST(LoadAsc, SameGridAsBinaryAndText) {
  const fx::Grid grids[] = {fx::simple_grid(), fx::parent_child_grid(), forest_grid()};
  for (const fx::Grid &g : grids) {
    SCOPED_TRACE("grid in " + g.gs_type);
    for (bool keep : {true, false}) {
      for (bool data : {true, false}) {
        fx::Handle bin(fx::load(fx::put("same.gsb", fx::to_gsb(g)), keep, data));
        fx::Handle asc(fx::load(fx::put("same.gsa", fx::to_gsa(g)), keep, data));
        ASSERT_TRUE(bin && asc);
        EXPECT_EQ(asc->file_type, TAVO_FILE_TYPE_ASC);
        // A text handle keeps no open file, has no mutex and no byte order.
        EXPECT_EQ(asc->fp, nullptr);
        EXPECT_EQ(asc->mutex, nullptr);
        EXPECT_FALSE(asc->pads_present);
        EXPECT_FALSE(asc->swap_data);
        expect_same_handle(bin.get(), asc.get());
      }
    }
  }
}

// The tree of the forest grid: EAST is the second top-level grid and KID
// its only child, although KID comes first in the file.
TEST(LoadAsc, LinksTheTree) {
  fx::Handle h(fx::load(fx::put("forest.gsa", fx::to_gsa(forest_grid()))));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->num_parents, 2);
  EXPECT_EQ(h->first_parent, &h->recs[0]);
  EXPECT_EQ(h->recs[0].next, &h->recs[2]);
  EXPECT_EQ(h->recs[2].sub, &h->recs[1]);
  EXPECT_EQ(h->recs[1].parent, &h->recs[2]);
  EXPECT_EQ(h->recs[2].num_subs, 1);
  // MINUTES: header values to degrees by 1/60, data to seconds by 60.
  EXPECT_EQ(h->hdr_conv, 1.0 / 60.0);
  EXPECT_EQ(h->dat_conv, 60.0);
  EXPECT_DOUBLE_EQ(h->recs[0].lat_min, 40.0);
  EXPECT_DOUBLE_EQ(h->recs[0].lon_min, -81.0);
}

struct ErrCase {
  const char *what;
  std::string text;
  int rc;
};

TEST(LoadAsc, ErrorCodes) {
  const std::string g = simple_gsa();
  const std::string ov11 = "NUM_OREC 11\nNUM_SREC 11\n";
  const std::string node0 = node_line(fx::default_node(0, 0));
  const size_t last_data = g.rfind("\n", g.rfind("END") - 3);  // end of the 11th data line
  const ErrCase cases[] = {
      {"NUM_OREC 12", edit(g, "NUM_OREC 11", "NUM_OREC 12"), TAVO_ERR_INV_NUM_OREC},
      {"NUM_OREC checked before line 2 is read", "NUM_OREC 12\n", TAVO_ERR_INV_NUM_OREC},
      {"NUM_OREC beyond the int range", edit(g, "NUM_OREC 11", "NUM_OREC 4294967307"),
       TAVO_ERR_INV_NUM_OREC},
      {"NUM_OREC without a value", edit(g, "NUM_OREC 11", "NUM_OREC"), TAVO_ERR_INV_NUM_OREC},
      {"NUM_SREC 10", edit(g, "NUM_SREC 11", "NUM_SREC 10"), TAVO_ERR_INV_NUM_SREC},
      {"NUM_FILE 0", edit(g, "NUM_FILE 1", "NUM_FILE 0"), TAVO_ERR_INV_NUM_FILE},
      {"NUM_FILE checked before line 4 is read", ov11 + "NUM_FILE -3\n", TAVO_ERR_INV_NUM_FILE},
      {"GS_TYPE SEC", edit(g, "GS_TYPE SECONDS", "GS_TYPE SEC"), TAVO_ERR_INV_GS_TYPE},
      {"GS_TYPE without a value", edit(g, "GS_TYPE SECONDS", "GS_TYPE"), TAVO_ERR_INV_GS_TYPE},
      {"GS_TYPE naming another unit", edit(g, "GS_TYPE SECONDS", "GS_TYPE RADIANS"),
       TAVO_ERR_INV_GS_TYPE},
      {"GS_COUNT 0", edit(g, "GS_COUNT 12", "GS_COUNT 0"), TAVO_ERR_INV_GS_COUNT},
      {"GS_COUNT -1", edit(g, "GS_COUNT 12", "GS_COUNT -1"), TAVO_ERR_INV_GS_COUNT},
      {"ends inside the overview", g.substr(0, g.find("SYSTEM_T")), TAVO_ERR_UNEXPECTED_EOF},
      {"ends inside a sub-file header", g.substr(0, g.find("W_LONG")), TAVO_ERR_UNEXPECTED_EOF},
      {"ends one data line early", g.substr(0, last_data + 1), TAVO_ERR_UNEXPECTED_EOF},
      {"empty file", "", TAVO_ERR_UNEXPECTED_EOF},
      {"only comments", "# nothing\n\n", TAVO_ERR_UNEXPECTED_EOF},
      // Counts that the rest of the file cannot hold fail at once, as the
      // early end of file they would run into, without sizing arrays by them.
      {"NUM_FILE 2 with one sub-file", edit(g, "NUM_FILE 1", "NUM_FILE 2"),
       TAVO_ERR_UNEXPECTED_EOF},
      {"NUM_FILE at the int limit", edit(g, "NUM_FILE 1", "NUM_FILE 2147483647"),
       TAVO_ERR_UNEXPECTED_EOF},
      {"NUM_FILE beyond the int range", edit(g, "NUM_FILE 1", "NUM_FILE 99999999999999"),
       TAVO_ERR_UNEXPECTED_EOF},
      {"GS_COUNT at the int limit, no END",
       edit(g.substr(0, g.rfind("END")), "GS_COUNT 12", "GS_COUNT 2147483647"),
       TAVO_ERR_UNEXPECTED_EOF},
      // Such counts still read the lines that are there, and a bad one
      // among them is reported as such: END read as a data line is one.
      {"GS_COUNT at the int limit", edit(g, "GS_COUNT 12", "GS_COUNT 2147483647"),
       TAVO_ERR_INVALID_LINE},
      {"GS_COUNT at the int limit, a line of 3 numbers",
       edit(edit(g, "GS_COUNT 12", "GS_COUNT 2147483647"), node0, "\n0.25 -0.5 0.01\n"),
       TAVO_ERR_INVALID_LINE},
      {"NUM_FILE at the int limit, first GS_COUNT 0",
       edit(edit(g, "NUM_FILE 1", "NUM_FILE 2147483647"), "GS_COUNT 12", "GS_COUNT 0"),
       TAVO_ERR_INV_GS_COUNT},
      {"NUM_FILE at the int limit, a line of 3 numbers",
       edit(edit(g, "NUM_FILE 1", "NUM_FILE 2147483647"), node0, "\n0.25 -0.5 0.01\n"),
       TAVO_ERR_INVALID_LINE},
      {"GS_COUNT one more than the lines, no END",
       edit(g.substr(0, g.rfind("END")), "GS_COUNT 12", "GS_COUNT 13"), TAVO_ERR_UNEXPECTED_EOF},
      // With END present, the END line is read as a data line of one token.
      {"GS_COUNT one more than the lines", edit(g, "GS_COUNT 12", "GS_COUNT 13"),
       TAVO_ERR_INVALID_LINE},
      {"data line with 3 numbers", edit(g, node0, "\n0.25 -0.5 0.01\n"), TAVO_ERR_INVALID_LINE},
      {"data line with 1 number", edit(g, node0, "\n0.25\n"), TAVO_ERR_INVALID_LINE},
      {"data line cut by a comment", edit(g, node0, "\n0.25 # -0.5\n"), TAVO_ERR_INVALID_LINE},
      {"fourth of five values not a number", edit(g, node0, "\n0.25 -0.5 0.01 1.0D-01 7\n"),
       TAVO_ERR_INVALID_LINE},
      {"node value beyond the float range", edit(g, node0, "\n0.25 -0.5 0.01 1e39\n"),
       TAVO_ERR_INVALID_LINE},
      {"header number without a value", edit(g, "MAJOR_F 6378137", "MAJOR_F"),
       TAVO_ERR_INVALID_LINE},
      {"header number followed by a word", edit(g, "N_LAT 187200", "N_LAT 187200 arcsec"),
       TAVO_ERR_INVALID_LINE},
      // An integer is still read as atoi reads it: no digits give 0, which
      // fails the count's own check.
      {"GS_COUNT not a number", edit(g, "GS_COUNT 12", "GS_COUNT abc"), TAVO_ERR_INV_GS_COUNT},
      {"parent not found", edit(g, "PARENT NONE", "PARENT ELSEWHERE"), TAVO_ERR_PARENT_NOT_FOUND},
      {"grid names itself as parent", edit(g, "PARENT NONE", "PARENT GRID1"),
       TAVO_ERR_INV_PARENT_NAME},
  };
  for (const ErrCase &c : cases) {
    for (bool keep : {true, false}) {
      for (bool data : {true, false}) {
        int rc = -12345;
        TAVO_HDR *h = load_text(c.text, &rc, keep, data);
        EXPECT_EQ(h, nullptr) << c.what;
        EXPECT_EQ(rc, c.rc) << c.what << " (keep_orig " << keep << ", read_data " << data << ")";
        tavo_delete(h);
      }
    }
  }
  int rc = -12345;
  EXPECT_EQ(tavo_load_file(fx::temp_path("missing.gsa").c_str(), 1, 1, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, TAVO_ERR_CANNOT_OPEN_FILE);
}

struct HeaderCase {
  const char *what;
  std::string text;
  std::function<void(const TAVO_HDR *)> check;
};

TEST(LoadAsc, HeaderLines) {
  const std::string g = simple_gsa();
  const HeaderCase cases[] = {
      {"keywords are taken by position", edit(g, "NUM_OREC 11", "FOO 11"),
       [](const TAVO_HDR *h) {
         EXPECT_EQ(str8(h->overview->n_num_orec), "FOO     ");
         EXPECT_EQ(h->overview->i_num_orec, 11);
       }},
      {"a long keyword is cut", edit(g, "SUB_NAME GRID1", "SUB_NAME_OF_GRID GRID1"),
       [](const TAVO_HDR *h) { EXPECT_EQ(str8(h->subfiles[0].n_sub_name), "SUB_NAME"); }},
      {"integers stop at the point", edit(g, "NUM_OREC 11", "NUM_OREC 11.0"),
       [](const TAVO_HDR *h) { EXPECT_EQ(h->overview->i_num_orec, 11); }},
      {"integers take a sign and leading zeros", edit(g, "GS_COUNT 12", "GS_COUNT +0012"),
       [](const TAVO_HDR *h) { EXPECT_EQ(h->recs[0].num, 12); }},
      {"texts are cut at 8", edit(g, "SYSTEM_F OLD", "SYSTEM_F  LONGNAME12"),
       [](const TAVO_HDR *h) { EXPECT_EQ(str8(h->overview->s_system_f), "LONGNAME"); }},
      {"a text value keeps inner blanks", edit(g, "SYSTEM_T NEW", "SYSTEM_T  NEW ONE  "),
       [](const TAVO_HDR *h) { EXPECT_EQ(str8(h->overview->s_system_t), "NEW ONE "); }},
      {"quotes around a value go", edit(g, "SYSTEM_T NEW", "SYSTEM_T 'A B'"),
       [](const TAVO_HDR *h) { EXPECT_EQ(str8(h->overview->s_system_t), "A B     "); }},
      {"an absent value gives 8 blanks", edit(g, "VERSION NTv2.0", "VERSION"),
       [](const TAVO_HDR *h) { EXPECT_EQ(str8(h->overview->s_version), "        "); }},
      {"lower-case GS_TYPE is raised and flagged", edit(g, "GS_TYPE SECONDS", "GS_TYPE seconds"),
       [](const TAVO_HDR *h) {
         EXPECT_STREQ(h->gs_type, "SECONDS ");
         EXPECT_EQ(str8(h->overview->s_gs_type), "seconds ");
         EXPECT_EQ(h->fixed, TAVO_FIX_LOWERCASE);
         EXPECT_EQ(h->hdr_conv, 1.0 / 3600.0);
       }},
      {"a comma is a decimal point too", edit(g, "MAJOR_F 6378137", "MAJOR_F 6378137,5"),
       [](const TAVO_HDR *h) { EXPECT_EQ(h->overview->d_major_f, 6378137.5); }},
      {"numbers in exponent form", edit(g, "S_LAT 180000", "S_LAT 1.8e5"),
       [](const TAVO_HDR *h) { EXPECT_EQ(h->subfiles[0].d_s_lat, 180000.0); }},
      {"comments, blank lines and CR LF anywhere",
       [&] {
         std::string t =
             "# a text grid\r\n\r\n" + edit(g, "NUM_SREC 11\n", "NUM_SREC 11 # units\n\n");
         std::string crlf;
         for (char c : t) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return edit(crlf, "\r\n0.25 -0.5", "\r\n  # node 0\r\n\r\n0.25 -0.5");
       }(),
       [](const TAVO_HDR *h) {
         EXPECT_EQ(str8(h->overview->s_version), "NTv2.0  ");
         EXPECT_EQ(h->recs[0].shifts[0][1], 0.25f);
         EXPECT_EQ(h->recs[0].accurs[11][0], fx::default_node(2, 3).lon_acc);
         EXPECT_EQ(h->fixed, 0);
       }},
  };
  for (const HeaderCase &c : cases) {
    int rc = -12345;
    fx::Handle h(load_text(c.text, &rc));
    ASSERT_EQ(rc, 0) << c.what << ": " << tavo_errmsg(rc, nullptr);
    ASSERT_TRUE(h) << c.what;
    SCOPED_TRACE(c.what);
    c.check(h.get());
  }
}

TEST(LoadAsc, DataLines) {
  const std::string g = simple_gsa();
  struct Case {
    const char *what;
    std::string line;  // replaces node (0, 0)
    float lat, lon, lat_acc, lon_acc;
  };
  const std::string hundred = [] {
    std::string s = "1.5 -2.5 0.125 0.0625";
    for (int i = 4; i < 100; ++i) s += " 9";
    return s;
  }();
  const Case cases[] = {
      {"2 numbers give accuracies 0", "1.5 -2.5", 1.5f, -2.5f, 0.0f, 0.0f},
      {"4 numbers", "1.5 -2.5 0.125 0.0625", 1.5f, -2.5f, 0.125f, 0.0625f},
      {"5 numbers: the fifth is ignored", "1.5 -2.5 0.125 0.0625 77", 1.5f, -2.5f, 0.125f, 0.0625f},
      {"100 numbers", hundred, 1.5f, -2.5f, 0.125f, 0.0625f},
      {"tabs and a trailing comment", "\t1.5\t-2.5  0.125 0.0625 # node", 1.5f, -2.5f, 0.125f,
       0.0625f},
      {"5 numbers: the rest of the fourth token is not read", "1.5 -2.5 0.125 0.0625 x 1;0", 1.5f,
       -2.5f, 0.125f, 0.0625f},
      {"values narrowed to float", "0.1 1e-50 3.4028234663852886e38 -3.4028235e38", 0.1f, 0.0f,
       FLT_MAX, -FLT_MAX},
  };
  for (const Case &c : cases) {
    int rc = -12345;
    fx::Handle h(load_text(edit(g, node_line(fx::default_node(0, 0)), "\n" + c.line + "\n"), &rc));
    ASSERT_EQ(rc, 0) << c.what;
    const TAVO_REC &r = h->recs[0];
    EXPECT_EQ(r.shifts[0][1], c.lat) << c.what;
    EXPECT_EQ(r.shifts[0][0], c.lon) << c.what;
    EXPECT_EQ(r.accurs[0][1], c.lat_acc) << c.what;
    EXPECT_EQ(r.accurs[0][0], c.lon_acc) << c.what;
    // The next node is untouched by the odd line.
    EXPECT_EQ(r.shifts[1][1], fx::default_node(0, 1).lat_shift) << c.what;
  }
}

// A number in a text file is a decimal number in full, read alike in every
// locale: one token, as a node value and as a header number.
TEST(LoadAsc, NumbersMustBeDecimalInFull) {
  struct Case {
    const char *token;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"1", true, 1.0},        {"-0.5", true, -0.5},    {"+2.", true, 2.0},
      {".5", true, 0.5},       {"0,5", true, 0.5},      {"1e-3", true, 0.001},
      {"1E+03", true, 1000.0}, {"-0,25e1", true, -2.5}, {"1e-400", true, 0.0},
      {"abc", false, 0},       {"1.0D-01", false, 0},   {"1;0", false, 0},
      {"1.2.3", false, 0},     {"1,2.3", false, 0},     {"0x1p3", false, 0},
      {"nan", false, 0},       {"inf", false, 0},       {"-infinity", false, 0},
      {"1e999", false, 0},     {"--1", false, 0},       {"1e", false, 0},
      {"1e+", false, 0},       {".", false, 0},         {"-", false, 0},
      {"\"\"", false, 0},      {"5abc", false, 0},      {"1_000", false, 0},
  };
  const std::string g = simple_gsa();
  const std::string node0 = node_line(fx::default_node(0, 0));
  const char *locales[] = {"C", "de_DE.UTF-8"};
  for (const char *name : locales) {
    fx::ScopedLocale loc(name);
    if (!loc.ok()) continue;
    for (const Case &c : cases) {
      const std::string as_node = edit(g, node0, std::string("\n") + c.token + " -0.5 0.01 0.02\n");
      const std::string as_header = edit(g, "MAJOR_F 6378137", std::string("MAJOR_F ") + c.token);
      for (bool data : {true, false}) {
        SCOPED_TRACE(std::string("[") + c.token + "] in locale " + name +
                     (data ? ", values read" : ", values not read"));
        int rc_node = -12345, rc_header = -12345;
        fx::Handle node(load_text(as_node, &rc_node, true, data));
        fx::Handle header(load_text(as_header, &rc_header, true, data));
        if (!c.ok) {
          EXPECT_EQ(rc_node, TAVO_ERR_INVALID_LINE);
          EXPECT_FALSE(node);
          EXPECT_EQ(rc_header, TAVO_ERR_INVALID_LINE);
          EXPECT_FALSE(header);
          continue;
        }
        ASSERT_EQ(rc_node, 0);
        ASSERT_EQ(rc_header, 0);
        EXPECT_EQ(header->overview->d_major_f, c.value);
        if (data) {
          EXPECT_EQ(node->recs[0].shifts[0][1], static_cast<float>(c.value));
        }
      }
    }
  }
}

TEST(LoadAsc, EndLine) {
  const std::string body = simple_gsa().substr(0, simple_gsa().rfind("END"));
  struct Case {
    std::string tail;
    bool missing;
  };
  const Case cases[] = {
      {"END\n", false},        {"end\n", false},           {"End", false},
      {"\"END\"\n", false},    {"  END  # done\n", false}, {"", true},
      {"END OF FILE\n", true}, {"ENDE\n", true},           {"# END\n", true},
      {"FINISH\nEND\n", true},
  };
  for (const Case &c : cases) {
    int rc = -12345;
    fx::Handle h(load_text(body + c.tail, &rc));
    ASSERT_EQ(rc, 0) << "[" << c.tail << "]";
    EXPECT_EQ(h->fixed, c.missing ? TAVO_FIX_END_MISSING : 0) << "[" << c.tail << "]";
  }
}

// Counts are checked against the bytes left, but a file cut to the fewest
// bytes its counts allow still loads: the last data line needs no newline.
TEST(LoadAsc, TightFileLoads) {
  fx::Grid g = fx::simple_grid();
  g.subs[0] = fx::make_sub("ONE", "NONE", 0, 0, 0, 0, 1, 1);
  g.end = false;
  std::string text = fx::to_gsa(g);
  text = text.substr(0, text.find("GS_COUNT")) + "GS_COUNT 1\n1 2";
  int rc = -12345;
  fx::Handle h(load_text(text, &rc));
  ASSERT_EQ(rc, 0) << tavo_errmsg(rc, nullptr);
  EXPECT_EQ(h->recs[0].shifts[0][1], 1.0f);
  EXPECT_EQ(h->recs[0].shifts[0][0], 2.0f);
  EXPECT_EQ(h->fixed, TAVO_FIX_END_MISSING);

  // Three nodes in 11 bytes.
  g.subs[0] = fx::make_sub("ROW", "NONE", 0, 0, 0, 2, 1, 1);
  text = fx::to_gsa(g);
  text = text.substr(0, text.find("GS_COUNT")) + "GS_COUNT 3\n1 2\n3 4\n5 6";
  fx::Handle h3(load_text(text, &rc));
  ASSERT_EQ(rc, 0) << tavo_errmsg(rc, nullptr);
  EXPECT_EQ(h3->recs[0].shifts[2][0], 6.0f);
}

TEST(LoadAsc, KeepOrigAndReadData) {
  const std::string text = fx::to_gsa(fx::parent_child_grid());
  for (bool keep : {true, false}) {
    for (bool data : {true, false}) {
      int rc = -12345;
      fx::Handle h(load_text(text, &rc, keep, data));
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(h->keep_orig, keep ? 1 : 0);
      EXPECT_EQ(h->overview != nullptr, keep);
      EXPECT_EQ(h->subfiles != nullptr, keep);
      for (int i = 0; i < h->num_recs; ++i) {
        EXPECT_EQ(h->recs[i].shifts != nullptr, data);
        EXPECT_EQ(h->recs[i].accurs != nullptr, data && keep);
      }
    }
  }
  // Without read_data the data lines are still read and their tokens counted.
  int rc = -12345;
  TAVO_HDR *h = load_text(edit(text, "\n1.25 ", "\n"), &rc, true, false);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(rc, TAVO_ERR_INVALID_LINE);
}

TEST(LoadAsc, ExtentAndExtensionCase) {
  const fx::Grid g = fx::parent_child_grid();
  const std::string path = fx::put("UPPER.GSA", fx::to_gsa(g));
  fx::Handle whole(fx::load(path));
  // A text file always loads whole, whatever extent is passed.
  TAVO_EXTENT ext = {-79.5, 41.5, -78.5, 42.5};
  fx::Handle clipped(fx::load(path, true, true, &ext));
  ASSERT_TRUE(whole && clipped);
  EXPECT_EQ(whole->file_type, TAVO_FILE_TYPE_ASC);
  expect_same_handle(whole.get(), clipped.get());
  EXPECT_EQ(clipped->recs[0].num, 25);
  EXPECT_TRUE(clipped->recs[0].active && clipped->recs[1].active);
}

// Text files write '.' whatever the locale; a process running in a locale
// whose decimal point is ',' reads them exactly as in the C locale.
TEST(LoadAsc, CommaLocaleReadsTheSameValues) {
  const std::string path = fx::put("locale.gsa", fx::to_gsa(forest_grid()));
  fx::Handle in_c(fx::load(path));
  ASSERT_TRUE(in_c);
  fx::CommaLocale loc;
  if (!loc.ok()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  fx::Handle in_de(fx::load(path));
  loc.restore();
  ASSERT_TRUE(in_de);
  expect_same_handle(in_c.get(), in_de.get());
  EXPECT_EQ(in_de->overview->d_minor_f, 6356752.314);
  EXPECT_EQ(in_de->subfiles[1].d_lat_inc, 7.5);
}

}  // namespace
