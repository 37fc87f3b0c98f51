// Cleaning 8-byte header texts, with the repair bits each rule sets.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.h"

namespace {

struct Case {
  std::string in;  // exactly 8 bytes
  bool user;
  std::string out;
  int bits;
};

}  // namespace

TEST(Names, CleanupTable) {
  const Case cases[] = {
      {"GRID01  ", true, "GRID01  ", 0},
      {"grid01  ", true, "grid01  ", 0},
      {"AB-CD   ", true, "AB-CD   ", 0},
      {std::string("AB\0CDEFG", 8), true, "AB      ", 0x01},  // text ends at the NUL
      {"seconds ", false, "SECONDS ", 0x02},
      {"AB1CDEFG", false, "AB      ", 0x04},
      {"AB1CDEFG", true, "AB1CDEFG", 0},
      {"ab-XYZ  ", false, "AB      ", 0x06},
      {"A\xe9"
       "BCDEFG",
       true, "A       ", 0x01},
      {"A\xe9"
       "BCDEFG",
       false, "A       ", 0x01},
      {"A\x7f"
       "BC    ",
       true,
       "A\x7f"
       "BC    ",
       0},  // DEL survives in user data
      {"A\x7f"
       "BC    ",
       false, "A       ", 0x04},
      {"A B_C   ", false, "A B_C   ", 0},  // inner blanks never end the text
      {"\t       ", true, "        ", 0x01},
  };
  for (const Case &c : cases) {
    TAVO_HDR hdr;
    std::memset(&hdr, 0, sizeof hdr);
    char tgt[9] = "????????";
    int bits = tavo_cleanup_str(&hdr, tgt, c.in.data(), c.user);
    EXPECT_EQ(std::string(tgt, 8), c.out) << c.in;
    EXPECT_EQ(bits, c.bits) << c.in;
    EXPECT_EQ(hdr.fixed, c.bits) << c.in;
    EXPECT_EQ(tgt[8], '\0');  // nothing written past the 8 bytes
  }
}

TEST(Names, FixedAccumulatesAcrossCalls) {
  TAVO_HDR hdr;
  std::memset(&hdr, 0, sizeof hdr);
  char tgt[8];
  tavo_cleanup_str(&hdr, tgt, "seconds ", 0);
  tavo_cleanup_str(&hdr, tgt, "AB1     ", 0);
  EXPECT_EQ(hdr.fixed, 0x06);
  tavo_cleanup_str(&hdr, tgt, "CLEAN   ", 1);
  EXPECT_EQ(hdr.fixed, 0x06);
}
