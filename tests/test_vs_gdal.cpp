// test_vs_gdal.cpp -- files written by tavo, read by GDAL's own grid driver.
//
// Every real agency grid is loaded, written back as a binary file in each
// byte order, and both the source and the written file are read by GDAL:
// the size and georeferencing it reports (gdalinfo), the header texts (with
// the standard keywords in the written file) and the values it reads
// (gdal_translate to a raw dump) must be the same for both.  A made-up file
// of nested grids checks the same for several sub-grids in tree order.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// The keywords of the header texts, in the order gdalinfo lists them.
const std::vector<std::string> STANDARD_KEYS = {"CREATED",  "GS_TYPE",  "MAJOR_F", "MAJOR_T",
                                                "MINOR_F",  "MINOR_T",  "PARENT",  "SUB_NAME",
                                                "SYSTEM_F", "SYSTEM_T", "UPDATED", "VERSION"};

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// gdalinfo of one sub-grid, with the file's path taken out so that the
// reports of two files can be compared.
std::string gdal_info(const std::string &path, int sub, int *status) {
  const std::string name = "NTv2:" + std::to_string(sub) + ":" + path;
  std::string out = fx::run("gdalinfo " + quoted(name) + " 2>&1", status);
  for (size_t at; (at = out.find(path)) != std::string::npos;)
    out.replace(at, path.size(), "<file>");
  return out;
}

// Splits a gdalinfo report into the dataset's metadata lines ("  KEY=value"
// under "Metadata:") and the rest.
void split_metadata(const std::string &info, std::string *rest, std::vector<std::string> *keys,
                    std::vector<std::string> *values) {
  size_t pos = 0;
  bool in_md = false;
  while (pos < info.size()) {
    size_t end = info.find('\n', pos);
    if (end == std::string::npos) end = info.size();
    const std::string line = info.substr(pos, end - pos);
    pos = end + 1;
    if (line == "Metadata:") {
      in_md = true;
    } else if (in_md && line.rfind("  ", 0) == 0 && line.find('=') != std::string::npos) {
      const size_t eq = line.find('=');
      keys->push_back(line.substr(2, eq - 2));
      values->push_back(line.substr(eq + 1));
      continue;
    } else {
      in_md = false;
    }
    *rest += line + "\n";
  }
  std::sort(values->begin(), values->end());
}

int gdal_sub_count(const std::string &path) {
  const std::string out = fx::run("gdalinfo " + quoted(path) + " 2>/dev/null");
  int n = 0;
  while (out.find("SUBDATASET_" + std::to_string(n) + "_NAME=") != std::string::npos) n++;
  return n;
}

// The four bands of one sub-grid as GDAL reads them, raw Float32 values.
std::string gdal_values(const std::string &path, int sub, const std::string &dump) {
  const std::string name = "NTv2:" + std::to_string(sub) + ":" + path;
  int status = -1;
  fx::run("gdal_translate -q -of ENVI -ot Float32 " + quoted(name) + " " + quoted(dump) + " 2>&1",
          &status);
  EXPECT_EQ(status, 0) << "gdal_translate " << name;
  return fx::read_file(dump);
}

TEST(VsGdal, WrittenGridsReadAsTheirSources) {
  if (!fx::have_program("gdalinfo") || !fx::have_program("gdal_translate"))
    GTEST_SKIP() << "GDAL is not installed";
  int tested = 0;
  for (const char *grid : fx::AGENCY_GRIDS) {
    const std::string src = fx::real_grid(grid);
    if (src.empty()) continue;
    SCOPED_TRACE(grid);
    fx::Handle h(fx::load(src));
    ASSERT_TRUE(h);

    const int subs = gdal_sub_count(src);
    EXPECT_EQ(subs, h->num_recs);
    for (int order : {TAVO_ENDIAN_BIG, TAVO_ENDIAN_LITTLE}) {
      const std::string out =
          fx::temp_path(std::string(order == TAVO_ENDIAN_BIG ? "be_" : "le_") + grid);
      ASSERT_EQ(tavo_write_file(h.get(), out.c_str(), order), 0);
      EXPECT_EQ(gdal_sub_count(out), subs);
      for (int i = 0; i < subs; i++) {
        SCOPED_TRACE("byte order " + std::to_string(order) + ", sub-grid " + std::to_string(i));
        int st_src = -1, st_out = -1;
        const std::string info_src = gdal_info(src, i, &st_src);
        const std::string info_out = gdal_info(out, i, &st_out);
        ASSERT_EQ(st_src, 0) << info_src;
        ASSERT_EQ(st_out, 0) << info_out;
        // Everything but the header texts is reported alike.  The texts keep
        // their values, while their keywords are the standard ones (one of
        // the Swiss grids names its systems DATUM_F and DATUM_T).
        std::string rest_src, rest_out;
        std::vector<std::string> keys_src, keys_out, values_src, values_out;
        split_metadata(info_src, &rest_src, &keys_src, &values_src);
        split_metadata(info_out, &rest_out, &keys_out, &values_out);
        EXPECT_EQ(rest_out, rest_src);
        EXPECT_EQ(values_out, values_src);
        EXPECT_EQ(keys_out, STANDARD_KEYS);

        const std::string v_src = gdal_values(src, i, fx::temp_path("src.raw"));
        const std::string v_out = gdal_values(out, i, fx::temp_path("out.raw"));
        EXPECT_FALSE(v_src.empty());
        EXPECT_TRUE(v_out == v_src) << "GDAL reads other values from the written file";
      }
    }
    tested++;
  }
  if (tested == 0) GTEST_SKIP() << "no real grid is installed";
}

// A file of several grids, nested three deep, with sub-grids stored before
// and after their parents: the written file holds each grid right after its
// parent's values, and GDAL reads every grid of it, by name, as it reads
// that grid of the source.
TEST(VsGdal, WrittenTreeReadsAsItsSource) {
  if (!fx::have_program("gdalinfo") || !fx::have_program("gdal_translate"))
    GTEST_SKIP() << "GDAL is not installed";
  // Bounds in degrees, longitudes positive west; the file holds seconds.
  auto sub = [](const std::string &name, const std::string &parent, double s, double n, double e,
                double w, double inc) {
    const double k = 3600;
    return fx::make_sub(name, parent, s * k, n * k, e * k, w * k, inc * k, inc * k);
  };
  fx::Grid g;
  g.subs = {sub("C1", "P1", 41, 43, 77, 79, 0.5),          sub("P1", "NONE", 40, 44, 76, 80, 1),
            sub("G1", "C1", 41.5, 42.5, 77.5, 78.5, 0.25), sub("P2", "NONE", 40, 44, 70, 74, 1),
            sub("C2", "P2", 41, 43, 71, 73, 0.5),          sub("C3", "P1", 40, 41, 76, 77, 0.5)};
  // GDAL reads only the padded layout, so the source is padded.
  const std::string src = fx::put("tree_src.gsb", fx::to_gsb(g));
  fx::Handle h(fx::load(src));
  ASSERT_TRUE(h);

  auto sub_name = [](const std::string &info) {
    const std::string tag = "  SUB_NAME=";
    const size_t at = info.find(tag);
    if (at == std::string::npos) return std::string("?");
    const size_t from = at + tag.size();
    return info.substr(from, info.find('\n', from) - from);
  };
  std::vector<std::string> src_names;
  for (int i = 0; i < gdal_sub_count(src); i++) {
    int status = -1;
    src_names.push_back(sub_name(gdal_info(src, i, &status)));
    ASSERT_EQ(status, 0);
  }
  ASSERT_EQ(src_names, (std::vector<std::string>{"C1", "P1", "G1", "P2", "C2", "C3"}));

  for (int order : {TAVO_ENDIAN_BIG, TAVO_ENDIAN_LITTLE}) {
    SCOPED_TRACE("byte order " + std::to_string(order));
    const std::string out = fx::temp_path(order == TAVO_ENDIAN_BIG ? "tree_be.gsb" : "tree_le.gsb");
    ASSERT_EQ(tavo_write_file(h.get(), out.c_str(), order), 0);
    std::vector<std::string> out_names;
    for (int j = 0; j < gdal_sub_count(out); j++) {
      int st_out = -1;
      const std::string info_out = gdal_info(out, j, &st_out);
      ASSERT_EQ(st_out, 0) << info_out;
      const std::string name = sub_name(info_out);
      out_names.push_back(name);
      const size_t i = static_cast<size_t>(std::find(src_names.begin(), src_names.end(), name) -
                                           src_names.begin());
      ASSERT_LT(i, src_names.size()) << name;
      SCOPED_TRACE(name);
      int st_src = -1;
      EXPECT_EQ(info_out, gdal_info(src, static_cast<int>(i), &st_src));
      EXPECT_TRUE(gdal_values(out, j, fx::temp_path("tree_out.raw")) ==
                  gdal_values(src, static_cast<int>(i), fx::temp_path("tree_src.raw")))
          << "GDAL reads other values from the written file";
    }
    EXPECT_EQ(out_names, (std::vector<std::string>{"P1", "C1", "G1", "C3", "P2", "C2"}));
  }
}

}  // namespace
