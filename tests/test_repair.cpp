// Tests of the header image checks: keyword and free-text fields of the
// kept overview and sub-file images, their in-place repair and their report
// lines.  Images are built by hand; whole files go through test_validate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "tavo_test_internal.h"

namespace {

// An 8-byte field from a string of exactly 8 bytes (NULs allowed).
void set_field(char *field, const std::string &bytes) {
  // A short literal would make memcpy read past the string, so the size is asserted first.
  // ASSERT_EQ leaves only this helper, not the calling test: the test runs on with the field
  // unchanged. Bytes with an embedded NUL need the std::string(text, 8) form, because a plain
  // literal converts only up to its first NUL.
  ASSERT_EQ(bytes.size(), 8u);
  memcpy(field, bytes.data(), 8);
}

// Header fields carry no terminator, so the length is given explicitly. This also keeps NUL bytes
// in the compared value.
std::string field(const char *f) { return std::string(f, 8); }

// A handle with clean kept images: keywords right, texts printable.
struct Images {
  // The constructor points hdr at ov and sf of this same object. A copied Images would still point
  // at the images of its source, so each test builds its own.
  TAVO_HDR hdr{};
  TAVO_FILE_OV ov{};
  TAVO_FILE_SF sf[3]{};

  Images() {
    // The path is the first report line, printed as "dir/grid.gsb:" with its directory.
    strcpy(hdr.path, "dir/grid.gsb");
    hdr.num_recs = 3;
    hdr.overview = &ov;
    hdr.subfiles = sf;
    const struct {
      char *f;
      const char *text;
    } ov_fields[] = {
        {ov.n_num_orec, "NUM_OREC"}, {ov.n_num_srec, "NUM_SREC"}, {ov.n_num_file, "NUM_FILE"},
        {ov.n_gs_type, "GS_TYPE "},  {ov.n_version, "VERSION "},  {ov.n_system_f, "SYSTEM_F"},
        {ov.n_system_t, "SYSTEM_T"}, {ov.n_major_f, "MAJOR_F "},  {ov.n_minor_f, "MINOR_F "},
        {ov.n_major_t, "MAJOR_T "},  {ov.n_minor_t, "MINOR_T "},  {ov.s_gs_type, "SECONDS "},
        {ov.s_version, "NTv2.0  "},  {ov.s_system_f, "ED50    "}, {ov.s_system_t, "etrs_89 "},
    };
    // Exactly 8 bytes are copied, without the literal's NUL, which would spill into whatever
    // follows the field. The free texts include lower case and an underscore, so a check that
    // accepted only upper-case names would fail on the clean image.
    for (const auto &f : ov_fields) memcpy(f.f, f.text, 8);
    for (int n = 0; n < 3; n++) {
      TAVO_FILE_SF &s = sf[n];
      const struct {
        char *f;
        const char *text;
      } sf_fields[] = {
          {s.n_sub_name, "SUB_NAME"}, {s.n_parent, "PARENT  "},   {s.n_created, "CREATED "},
          {s.n_updated, "UPDATED "},  {s.n_s_lat, "S_LAT   "},    {s.n_n_lat, "N_LAT   "},
          {s.n_e_lon, "E_LONG  "},    {s.n_w_lon, "W_LONG  "},    {s.n_lat_inc, "LAT_INC "},
          {s.n_lon_inc, "LONG_INC"},  {s.n_gs_count, "GS_COUNT"}, {s.s_sub_name, "Grid-1  "},
          {s.s_parent, "NONE    "},   {s.s_created, "20240101"},  {s.s_updated, "2024_1a "},
      };
      // All three sub-file images get the same content, so a test can damage one and still
      // recognise the others as untouched.
      for (const auto &f : sf_fields) memcpy(f.f, f.text, 8);
    }
  }
};

// A control byte is rendered as a caret followed by the byte plus 64: tab is 0x09, and 0x09 + 0x40
// = 0x49, the letter I. A byte with the high bit set goes the same way, with the sum cut to 8
// bits.
TEST(Printable, RendersEveryByteOfTheField) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"NUM_OREC", "NUM_OREC"},
      {"ABC\tDEFG", "ABC^IDEFG"},
      {std::string("ABCDE\0\0\0", 8), "ABCDE^@^@^@"},
      {std::string(8, '\0'), "^@^@^@^@^@^@^@^@"},
      {"A\x1F\x7F"
       "B    ",
       "A^_\x7F"
       "B    "},  // DEL stays
      {"\x80\xFF"
       "CD    ",
       "^\xC0^?CD    "},                 // 0x80 -> caret, 0xC0; 0xFF -> caret, '?'
      {"\xE9t\xE9     ", "^)t^)     "},  // 0xE9 + 64 wraps to 0x29
  };
  for (const Case &c : cases) {
    // The longest rendering is eight bytes of two characters each plus the terminator, 17 in all.
    char buf[24];
    // The fill leaves no NUL in the buffer, so the end of the string read back has to come from
    // tavo_printable.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(tavo_printable(buf, c.in.data()), buf);
    EXPECT_EQ(std::string(buf), c.out) << c.out;
  }
}

TEST(ValidateOv, CleanImageIsLeftAloneAndRcPassesThrough) {
  Images im;
  // The whole record is compared bytewise at the end, so a change to a numeric field or to padding
  // would show up as well as one to a text.
  const TAVO_FILE_OV before = im.ov;
  for (int rc : {0, 101, 205}) {
    std::string out =
        fx::capture([&](FILE *fp) { EXPECT_EQ(tavo_validate_ov(&im.hdr, fp, rc), rc); });
    EXPECT_EQ(out, "");
    // Without a stream the incoming rc must come back too, including the non-zero ones.
    EXPECT_EQ(tavo_validate_ov(&im.hdr, nullptr, rc), rc);
  }
  EXPECT_EQ(memcmp(&before, &im.ov, sizeof before), 0);
  EXPECT_EQ(im.hdr.fixed, 0);
}

TEST(ValidateOv, LowerCaseKeywordWithAndWithoutStream) {
  Images im;
  set_field(im.ov.n_num_orec, "num_orec");
  std::string out =
      fx::capture([&](FILE *fp) { EXPECT_EQ(tavo_validate_ov(&im.hdr, fp, 0), 101); });
  EXPECT_EQ(out, "dir/grid.gsb:\n  overview record: \"num_orec\" should be \"NUM_OREC\"\n");
  EXPECT_EQ(field(im.ov.n_num_orec), "NUM_OREC");
  EXPECT_EQ(im.hdr.fixed, 0);  // a keyword repair is not a load-time flag

  // A fresh image is needed here, since the call above has already repaired the first one. With a
  // null stream the keyword is still corrected, but rc stays 0: 101 goes with a reported finding,
  // not with the repair itself.
  Images quiet;
  set_field(quiet.ov.n_num_orec, "num_orec");
  EXPECT_EQ(tavo_validate_ov(&quiet.hdr, nullptr, 0), 0);
  EXPECT_EQ(field(quiet.ov.n_num_orec), "NUM_OREC");
}

TEST(ValidateOv, EveryFieldInExaminationOrder) {
  // All eleven keywords wrong and all four texts unprintable: one line each,
  // the path once, the ellipsoid keywords as MAJOR_F, MAJOR_T, MINOR_F,
  // MINOR_T although the record holds MAJOR_F, MINOR_F, MAJOR_T, MINOR_T.
  Images im;
  TAVO_FILE_OV &ov = im.ov;
  set_field(ov.n_num_orec, "num_orec");
  set_field(ov.n_num_srec, "NUM-SREC");
  set_field(ov.n_num_file, "NUM_FILe");
  set_field(ov.n_gs_type, "GS_TYPE\t");
  set_field(ov.n_version, std::string("VERSION\0", 8));
  // The two SYSTEM keywords are swapped. Each is valid in the other's place, so this shows that a
  // field is compared with its own keyword and not with a list of known ones.
  set_field(ov.n_system_f, "SYSTEM_T");
  set_field(ov.n_system_t, "SYSTEM_F");
  set_field(ov.n_major_f, "major_f ");
  set_field(ov.n_minor_f, "minor_f ");
  set_field(ov.n_major_t, "major_t ");
  set_field(ov.n_minor_t, "minor_t ");
  set_field(ov.s_gs_type, std::string("SECONDS\0", 8));
  // Repair keeps the text before the first unprintable byte and blanks the rest: "NT" is followed
  // by 0x01, so "v2.0" is lost as well and six blanks remain.
  set_field(ov.s_version, "NT\x01v2.0 ");
  // The literal is split because D is a hex digit and would be read as part of the escape. 0xC4 +
  // 0x40 = 0x104, cut to 0x04, which is the raw byte expected after the caret below. As the bad
  // byte comes first, the repaired field is all blanks.
  set_field(ov.s_system_f,
            "\xC4"
            "D50    ");
  set_field(ov.s_system_t, "ETRS89\n ");
  std::string out =
      fx::capture([&](FILE *fp) { EXPECT_EQ(tavo_validate_ov(&im.hdr, fp, 0), 101); });
  EXPECT_EQ(out,
            "dir/grid.gsb:\n"
            "  overview record: \"num_orec\" should be \"NUM_OREC\"\n"
            "  overview record: \"NUM-SREC\" should be \"NUM_SREC\"\n"
            "  overview record: \"NUM_FILe\" should be \"NUM_FILE\"\n"
            "  overview record: \"GS_TYPE^I\" should be \"GS_TYPE \"\n"
            "  overview record: \"VERSION^@\" should be \"VERSION \"\n"
            "  overview record: \"SYSTEM_T\" should be \"SYSTEM_F\"\n"
            "  overview record: \"SYSTEM_F\" should be \"SYSTEM_T\"\n"
            "  overview record: \"major_f \" should be \"MAJOR_F \"\n"
            "  overview record: \"major_t \" should be \"MAJOR_T \"\n"
            "  overview record: \"minor_f \" should be \"MINOR_F \"\n"
            "  overview record: \"minor_t \" should be \"MINOR_T \"\n"
            "  overview record: \"SECONDS^@\" should be \"SECONDS \"\n"
            "  overview record: \"NT^Av2.0 \" should be \"NT      \"\n"
            "  overview record: \"^\x04"
            "D50    \" should be \"        \"\n"
            "  overview record: \"ETRS89^J \" should be \"ETRS89  \"\n");
  EXPECT_EQ(field(ov.n_major_t), "MAJOR_T ");
  EXPECT_EQ(field(ov.n_minor_f), "MINOR_F ");
  EXPECT_EQ(field(ov.s_gs_type), "SECONDS ");
  EXPECT_EQ(field(ov.s_version), "NT      ");
  EXPECT_EQ(field(ov.s_system_f), "        ");
  // Exact equality: the four texts set this one flag, and the eleven keyword repairs add nothing
  // to it.
  EXPECT_EQ(im.hdr.fixed, TAVO_FIX_UNPRINTABLE);

  // Everything is repaired: a second pass finds nothing.
  out = fx::capture([&](FILE *fp) { EXPECT_EQ(tavo_validate_ov(&im.hdr, fp, 0), 0); });
  EXPECT_EQ(out, "");
}

TEST(ValidateOv, RcAlreadySetSuppressesThePathLineAndIsKept) {
  Images im;
  set_field(im.ov.n_version, "Version ");
  // The path line is printed only while rc is still 0, so a caller that arrives with 205 gets the
  // finding alone. The earlier code also wins over 101.
  std::string out =
      fx::capture([&](FILE *fp) { EXPECT_EQ(tavo_validate_ov(&im.hdr, fp, 205), 205); });
  EXPECT_EQ(out, "  overview record: \"Version \" should be \"VERSION \"\n");
  EXPECT_EQ(field(im.ov.n_version), "VERSION ");
}

TEST(ValidateOvField, FreeTextCases) {
  struct Case {
    std::string in;
    std::string line;  // the quoted part of the report line, "" for none
    std::string repaired;
    int fixed;
  } cases[] = {
      {"ABC\tDEFG", "\"ABC^IDEFG\" should be \"ABC     \"", "ABC     ", TAVO_FIX_UNPRINTABLE},
      {std::string("NAD27\0\0\0", 8), "\"NAD27^@^@^@\" should be \"NAD27   \"", "NAD27   ",
       TAVO_FIX_UNPRINTABLE},
      {"AB\x7F"
       "CD   ",
       "",
       "AB\x7F"
       "CD   ",
       0},  // DEL is printable here
      {"AB\x80"
       "CD   ",
       "\"AB^\xC0"
       "CD   \" should be \"AB      \"",
       "AB      ", TAVO_FIX_UNPRINTABLE},
      {"ab_12_cd", "", "ab_12_cd", 0},
      {"  x-y.z ", "", "  x-y.z ", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.repaired);
    Images im;
    set_field(im.ov.s_version, c.in);
    std::string out = fx::capture([&](FILE *fp) {
      // A null keyword selects the free-text check. The field passed must lie in the image of the
      // same handle, as it is repaired in place.
      EXPECT_EQ(tavo_validate_ov_field(&im.hdr, fp, im.ov.s_version, nullptr, 0),
                c.line.empty() ? 0 : 101);
    });
    EXPECT_EQ(out, c.line.empty() ? "" : "dir/grid.gsb:\n  overview record: " + c.line + "\n");
    EXPECT_EQ(field(im.ov.s_version), c.repaired);
    EXPECT_EQ(im.hdr.fixed, c.fixed);

    // Without a stream: the same repair and the same flag, rc untouched.
    Images quiet;
    set_field(quiet.ov.s_version, c.in);
    EXPECT_EQ(tavo_validate_ov_field(&quiet.hdr, nullptr, quiet.ov.s_version, nullptr, 0), 0);
    EXPECT_EQ(field(quiet.ov.s_version), c.repaired);
    EXPECT_EQ(quiet.hdr.fixed, c.fixed);
  }
}

TEST(ValidateSf, TabInParentKeyword) {
  Images im;
  set_field(im.sf[2].n_parent, "PARENT\t ");
  std::string out = fx::capture([&](FILE *fp) {
    int rc = 0;
    // Feeding rc from one call into the next is what limits the path line to one per file: records
    // 0 and 1 leave it at 0, and record 2 turns it into 101.
    for (int n = 0; n < 3; n++) rc = tavo_validate_sf(&im.hdr, fp, n, rc);
    EXPECT_EQ(rc, 101);
  });
  EXPECT_EQ(out, "dir/grid.gsb:\n  subfile rec   2: \"PARENT^I \" should be \"PARENT  \"\n");
  EXPECT_EQ(field(im.sf[2].n_parent), "PARENT  ");
  EXPECT_EQ(im.hdr.fixed, 0);
}

TEST(ValidateSf, EveryFieldInRecordOrder) {
  Images im;
  TAVO_FILE_SF &s = im.sf[1];
  char *keywords[] = {s.n_sub_name, s.n_parent, s.n_created, s.n_updated, s.n_s_lat,   s.n_n_lat,
                      s.n_e_lon,    s.n_w_lon,  s.n_lat_inc, s.n_lon_inc, s.n_gs_count};
  for (char *k : keywords) {
    // Blanks and underscores are unaffected by tolower, but every keyword holds letters, so all
    // eleven end up wrong.
    for (int i = 0; i < 8; i++) k[i] = static_cast<char>(tolower(k[i]));
  }
  set_field(s.s_sub_name,
            "GRID\x01"
            "ABC");
  set_field(s.s_parent,
            "\xFF"
            "PARENT ");
  // The cut falls at the carriage return. The line feed behind it appears in the quoted original
  // but causes no second report line.
  set_field(s.s_created, "2024\r\n  ");
  // Written in two pieces because "\0" directly followed by "20" would be read as the single octal
  // escape \020.
  set_field(s.s_updated, std::string("\0"
                                     "2024010",
                                     8));
  std::string out =
      fx::capture([&](FILE *fp) { EXPECT_EQ(tavo_validate_sf(&im.hdr, fp, 1, 0), 101); });
  EXPECT_EQ(out,
            "dir/grid.gsb:\n"
            "  subfile rec   1: \"sub_name\" should be \"SUB_NAME\"\n"
            "  subfile rec   1: \"parent  \" should be \"PARENT  \"\n"
            "  subfile rec   1: \"created \" should be \"CREATED \"\n"
            "  subfile rec   1: \"updated \" should be \"UPDATED \"\n"
            "  subfile rec   1: \"s_lat   \" should be \"S_LAT   \"\n"
            "  subfile rec   1: \"n_lat   \" should be \"N_LAT   \"\n"
            "  subfile rec   1: \"e_long  \" should be \"E_LONG  \"\n"
            "  subfile rec   1: \"w_long  \" should be \"W_LONG  \"\n"
            "  subfile rec   1: \"lat_inc \" should be \"LAT_INC \"\n"
            "  subfile rec   1: \"long_inc\" should be \"LONG_INC\"\n"
            "  subfile rec   1: \"gs_count\" should be \"GS_COUNT\"\n"
            "  subfile rec   1: \"GRID^AABC\" should be \"GRID    \"\n"
            "  subfile rec   1: \"^?PARENT \" should be \"        \"\n"
            "  subfile rec   1: \"2024^M^J  \" should be \"2024    \"\n"
            "  subfile rec   1: \"^@2024010\" should be \"        \"\n");
  EXPECT_EQ(field(s.n_lon_inc), "LONG_INC");
  EXPECT_EQ(field(s.s_sub_name), "GRID    ");
  EXPECT_EQ(im.hdr.fixed, TAVO_FIX_UNPRINTABLE);
  // The other images are untouched.
  EXPECT_EQ(field(im.sf[0].s_sub_name), "Grid-1  ");
  EXPECT_EQ(field(im.sf[2].s_updated), "2024_1a ");
}

TEST(ValidateSfField, RcAlreadySetIsKept) {
  Images im;
  set_field(im.sf[0].n_gs_count, "GS_COUNt");
  std::string out = fx::capture([&](FILE *fp) {
    // The field-level call follows the same rule as the whole-record one: a non-zero rc is kept
    // and the path line left out, while the repair is still made.
    EXPECT_EQ(tavo_validate_sf_field(&im.hdr, fp, 0, im.sf[0].n_gs_count, "GS_COUNT", 312), 312);
  });
  EXPECT_EQ(out, "  subfile rec   0: \"GS_COUNt\" should be \"GS_COUNT\"\n");
  EXPECT_EQ(field(im.sf[0].n_gs_count), "GS_COUNT");
}

TEST(ValidateImages, AbsentImagesAreANoOp) {
  // The zeroed header has null overview and subfiles pointers, so both functions must return rc
  // before touching an image, even for record index 5 with num_recs at 0.
  TAVO_HDR hdr{};
  strcpy(hdr.path, "x.gsa");
  std::string out = fx::capture([&](FILE *fp) {
    EXPECT_EQ(tavo_validate_ov(&hdr, fp, 0), 0);
    EXPECT_EQ(tavo_validate_sf(&hdr, fp, 0, 0), 0);
    EXPECT_EQ(tavo_validate_ov(&hdr, fp, 206), 206);
    EXPECT_EQ(tavo_validate_sf(&hdr, fp, 5, 101), 101);
  });
  EXPECT_EQ(out, "");
}

}  // namespace
