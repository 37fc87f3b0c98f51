// The error table, file types, and creating and deleting handles.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fixture.h"
#include "tavo_test_internal.h"

// Checks the lookups that need no file (message by code, the error table itself, file type by
// extension), then the life of a handle from tavo_create to tavo_delete. The handle tests put a
// one-byte file on disk first, because creation opens the path but does not parse what is in it.
// Result codes are preset to a value other than the expected one, so a call that forgets to set
// its code fails the test.
TEST(Handle, ErrmsgByCode) {
  char buf[32];
  EXPECT_STREQ(tavo_errmsg(313, nullptr), "Invalid extent");
  EXPECT_EQ(tavo_errmsg(313, buf), buf);
  EXPECT_STREQ(buf, "Invalid extent");
  EXPECT_STREQ(tavo_errmsg(999, nullptr), "?");
  EXPECT_STREQ(tavo_errmsg(999, buf), "999");
  EXPECT_STREQ(tavo_errmsg(-1, buf), "-1");  // the terminator row never matches
  EXPECT_STREQ(tavo_errmsg(-1, nullptr), "?");
  EXPECT_STREQ(tavo_errmsg(0, nullptr), "No error");
  EXPECT_STREQ(tavo_errmsg(206, nullptr), "Invalid LON_INC");
  EXPECT_STREQ(tavo_errmsg(323, nullptr), "Invalid line");
}

TEST(Handle, ErrorTableIsCompleteAndTerminated) {
  int rows = 0;
  while (tavo_errlist[rows].err_num >= 0) {
    ASSERT_NE(tavo_errlist[rows].err_msg, nullptr);
    rows++;
  }
  EXPECT_EQ(rows, 39);
  EXPECT_EQ(tavo_errlist[rows].err_msg, nullptr);
  // The longest message fits the documented buffer with its terminator.
  for (int i = 0; i < rows; i++) EXPECT_LE(std::strlen(tavo_errlist[i].err_msg) + 1, 23u);
}

TEST(Handle, FiletypeByWholeExtension) {
  struct Case {
    const char *path;
    int type;
  } cases[] = {
      {"a.gsb", TAVO_FILE_TYPE_BIN},       {"X.GsB", TAVO_FILE_TYPE_BIN},
      {"dir/b.gsa", TAVO_FILE_TYPE_ASC},   {"c.GSA", TAVO_FILE_TYPE_ASC},
      {nullptr, TAVO_FILE_TYPE_UNKNOWN},   {"", TAVO_FILE_TYPE_UNKNOWN},
      {"nodot", TAVO_FILE_TYPE_UNKNOWN},   {"a.gsbx", TAVO_FILE_TYPE_UNKNOWN},
      {"a.gs", TAVO_FILE_TYPE_UNKNOWN},    {"a.gsb.bak", TAVO_FILE_TYPE_UNKNOWN},
      {"a.gsb/x", TAVO_FILE_TYPE_UNKNOWN}, {".gsb", TAVO_FILE_TYPE_BIN},
      {"g.tif", TAVO_FILE_TYPE_TIF},       {"G.TIFF", TAVO_FILE_TYPE_TIF},
      {"g.TiF", TAVO_FILE_TYPE_TIF},       {"g.tiff.gz", TAVO_FILE_TYPE_UNKNOWN},
      {"g.tf", TAVO_FILE_TYPE_UNKNOWN},    {"g.tifff", TAVO_FILE_TYPE_UNKNOWN},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tavo_filetype(c.path), c.type) << (c.path ? c.path : "NULL");
}

TEST(Handle, CreateGivesFreshHandle) {
  std::string path = fx::put("fresh.gsb", "x");
  for (int type : {TAVO_FILE_TYPE_BIN, TAVO_FILE_TYPE_ASC}) {
    int rc = -1;
    TAVO_HDR *h = tavo_create(path.c_str(), type, &rc);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(h->path, path.c_str());
    EXPECT_EQ(h->file_type, type);
    // The bounds start inside out, so that taking minima and maxima over a first grid at 40 to 44
    // degrees north gives exactly 40 and 44.
    EXPECT_EQ(h->lat_min, 90.0);
    EXPECT_EQ(h->lat_max, -90.0);
    EXPECT_EQ(h->lon_min, 360.0);
    EXPECT_EQ(h->lon_max, -360.0);
    EXPECT_EQ(h->num_recs, 0);
    EXPECT_EQ(h->recs, nullptr);
    EXPECT_EQ(h->overview, nullptr);
    EXPECT_EQ(h->subfiles, nullptr);
    EXPECT_NE(h->fp, nullptr);
    // Demands a mutex for the binary type and a null pointer for the text type.
    EXPECT_EQ(h->mutex != nullptr, type == TAVO_FILE_TYPE_BIN);
    tavo_delete(h);
  }
}

TEST(Handle, CreateRefusesWhatCannotBeOpened) {
  int rc = 0;
  EXPECT_EQ(tavo_create(fx::temp_path("missing.gsb").c_str(), TAVO_FILE_TYPE_BIN, &rc), nullptr);
  EXPECT_EQ(rc, TAVO_ERR_CANNOT_OPEN_FILE);

  // A directory named like a grid file.
  std::string dir = fx::temp_path("adir.gsb");
  // On POSIX systems fopen can open a directory for reading, so a successful open alone does not
  // prove that the path is a file.
  std::filesystem::create_directory(dir);
  rc = 0;
  EXPECT_EQ(tavo_create(dir.c_str(), TAVO_FILE_TYPE_BIN, &rc), nullptr);
  EXPECT_EQ(rc, TAVO_ERR_CANNOT_OPEN_FILE);
}

TEST(Handle, PathLengthLimit) {
  // 1023 characters fit the handle; 1024 are refused, never cut short.
  // A file name holds at most 255 bytes, so the path is built through
  // directories.
  std::string p = fx::temp_path("");
  // Stops with p at 1013 or 1014 characters including its final slash, which leaves 5 or 6 letters
  // before ".gsb" to reach 1023.
  while (p.size() < 1023 - 10) {
    p += std::string(std::min<size_t>(200, 1023 - 10 - p.size()), 'd');
    std::filesystem::create_directory(p);
    p += "/";
  }
  std::string file = p + std::string(1023 - p.size() - 4, 'f') + ".gsb";
  ASSERT_EQ(file.size(), 1023u);
  fx::write_file(file, "x");
  int rc = -1;
  TAVO_HDR *h = tavo_create(file.c_str(), TAVO_FILE_TYPE_BIN, &rc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::strlen(h->path), 1023u);
  tavo_delete(h);

  std::string too_long = p + std::string(1024 - p.size() - 4, 'f') + ".gsb";
  // The file really exists, so the refusal comes from its length and not from a missing file.
  fx::write_file(too_long, "x");
  rc = 0;
  EXPECT_EQ(tavo_create(too_long.c_str(), TAVO_FILE_TYPE_BIN, &rc), nullptr);
  EXPECT_EQ(rc, TAVO_ERR_CANNOT_OPEN_FILE);
  EXPECT_EQ(tavo_load_file(too_long.c_str(), 1, 1, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, TAVO_ERR_CANNOT_OPEN_FILE);
}

TEST(Handle, DeleteAcceptsPartialHandles) {
  tavo_delete(nullptr);
  // A handle whose header reading failed before the record array existed.
  std::string path = fx::put("partial.gsb", "x");
  int rc = -1;
  TAVO_HDR *h = tavo_create(path.c_str(), TAVO_FILE_TYPE_BIN, &rc);
  ASSERT_NE(h, nullptr);
  // The count now claims 1000 records while recs is still null, so deletion must not trust
  // num_recs alone.
  h->num_recs = 1000;
  tavo_delete(h);
}
