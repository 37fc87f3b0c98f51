// Linking sub-files into the forest of top-level grids and their children.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace {

// A handle with hand-made records: (name, parent) pairs in file order.
struct Forest {
  TAVO_HDR hdr;
  std::vector<TAVO_REC> recs;
  std::vector<TAVO_FILE_SF> images;

  using Names = std::vector<std::pair<std::string, std::string>>;
  Forest(std::initializer_list<std::pair<std::string, std::string>> names, bool keep = false)
      : Forest(Names(names), keep) {}
  explicit Forest(const Names &names, bool keep = false)
      : recs(names.size()), images(names.size()) {
    std::memset(&hdr, 0, sizeof hdr);
    std::memset(recs.data(), 0, recs.size() * sizeof(TAVO_REC));
    std::memset(images.data(), 0, images.size() * sizeof(TAVO_FILE_SF));
    for (size_t i = 0; i < names.size(); i++) {
      pad(recs[i].record_name, names[i].first);
      pad(recs[i].parent_name, names[i].second);
      std::memcpy(images[i].s_parent, recs[i].parent_name, 8);
      recs[i].active = 1;
      recs[i].rec_num = static_cast<int>(i);
    }
    hdr.num_recs = static_cast<int>(names.size());
    hdr.recs = recs.data();
    hdr.subfiles = keep ? images.data() : nullptr;
  }
  static void pad(char *field, std::string s) {
    s.resize(8, ' ');
    std::memcpy(field, s.data(), 8);
    field[8] = '\0';
  }
  TAVO_REC *r(int i) { return &recs[static_cast<size_t>(i)]; }
  int link() { return tavo_fix_ptrs(&hdr); }
};

// The top-level chain, then each record's child chain, as record numbers.
std::vector<int> chain(const TAVO_REC *first) {
  std::vector<int> out;
  for (const TAVO_REC *p = first; p != nullptr; p = p->next) out.push_back(p->rec_num);
  return out;
}

}  // namespace

TEST(Link, SingleTopLevelRecord) {
  Forest f({{"A", "NONE"}});
  ASSERT_EQ(f.link(), 0);
  EXPECT_EQ(f.hdr.first_parent, f.r(0));
  EXPECT_EQ(f.hdr.num_parents, 1);
  EXPECT_EQ(f.r(0)->sub, nullptr);
  EXPECT_EQ(f.r(0)->num_subs, 0);
  EXPECT_EQ(f.hdr.fixed, 0);
}

TEST(Link, ChainsRunInFileOrderAndIgnoreCase) {
  // child, parent, child, second top-level (lower-case "none"), grandchild
  Forest f({{"C1", "par"}, {"PAR", "NONE"}, {"C2", "PAR"}, {"TOP2", "none"}, {"G", "c2"}});
  ASSERT_EQ(f.link(), 0);
  EXPECT_EQ(chain(f.hdr.first_parent), (std::vector<int>{1, 3}));
  EXPECT_EQ(f.hdr.num_parents, 2);
  EXPECT_EQ(chain(f.r(1)->sub), (std::vector<int>{0, 2}));
  EXPECT_EQ(f.r(1)->num_subs, 2);
  EXPECT_EQ(f.r(0)->parent, f.r(1));
  EXPECT_EQ(chain(f.r(2)->sub), (std::vector<int>{4}));
  EXPECT_EQ(f.r(4)->parent, f.r(2));
  EXPECT_EQ(f.r(3)->sub, nullptr);

  // Linking again gives the same links and counts.
  ASSERT_EQ(f.link(), 0);
  EXPECT_EQ(f.r(1)->num_subs, 2);
  EXPECT_EQ(chain(f.r(1)->sub), (std::vector<int>{0, 2}));
  EXPECT_EQ(f.hdr.num_parents, 2);
}

TEST(Link, BlankParentBecomesTopLevel) {
  Forest f({{"A", ""}, {"B", "A"}}, /*keep=*/true);
  ASSERT_EQ(f.link(), 0);
  EXPECT_STREQ(f.r(0)->parent_name, "NONE    ");
  EXPECT_EQ(std::string(f.images[0].s_parent, 8), "NONE    ");
  EXPECT_EQ(f.hdr.fixed, TAVO_FIX_PARENT_BLANK);
  EXPECT_EQ(f.hdr.first_parent, f.r(0));
  EXPECT_EQ(f.r(1)->parent, f.r(0));
  // A second run finds "NONE" in place; the bit stays set.
  f.hdr.fixed = 0;
  ASSERT_EQ(f.link(), 0);
  EXPECT_EQ(f.hdr.fixed, 0);
}

TEST(Link, BlankNameIsFlaggedAndLinked) {
  Forest f({{"", "NONE"}, {"B", ""}});
  ASSERT_EQ(f.link(), 0);
  EXPECT_EQ(f.hdr.fixed & TAVO_FIX_SUBNAME_BLANK, TAVO_FIX_SUBNAME_BLANK);
  // B's blank parent matches the blank-named record, so it becomes its child.
  EXPECT_EQ(f.r(1)->parent, f.r(0));
}

TEST(Link, DuplicateNamesAttachToTheFirst) {
  Forest f({{"A", "NONE"}, {"A", "NONE"}, {"K", "A"}});
  ASSERT_EQ(f.link(), 0);
  EXPECT_EQ(f.r(2)->parent, f.r(0));
  EXPECT_EQ(f.r(1)->num_subs, 0);
}

TEST(Link, NamingErrors) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> names;
    int rc;
  } cases[] = {
      {{{"A", "NONE"}, {"B", "B"}}, TAVO_ERR_INV_PARENT_NAME},
      {{{"", ""}}, TAVO_ERR_INV_PARENT_NAME},  // blank name and blank parent
      {{{"A", "NONE"}, {"B", "MISSING"}}, TAVO_ERR_PARENT_NOT_FOUND},
      {{{"A", "B"}, {"B", "A"}}, TAVO_ERR_NO_TOP_LEVEL_PARENT},
      {{{"T", "NONE"}, {"A", "B"}, {"B", "A"}}, TAVO_ERR_PARENT_LOOP},
      {{{"T", "NONE"}, {"A", "C"}, {"B", "A"}, {"C", "B"}}, TAVO_ERR_PARENT_LOOP},
  };
  for (const Case &c : cases) {
    Forest f(c.names);
    EXPECT_EQ(f.link(), c.rc) << c.names.size() << " records";
  }
}

TEST(Link, InactiveRecordsAreNeitherLinkedNorLinkedTo) {
  Forest f({{"P", "NONE"}, {"C1", "P"}, {"C2", "P"}, {"Q", "NONE"}});
  ASSERT_EQ(f.link(), 0);
  f.r(1)->active = 0;
  f.r(3)->active = 0;
  ASSERT_EQ(f.link(), 0);
  EXPECT_EQ(f.r(0)->num_subs, 1);
  EXPECT_EQ(chain(f.r(0)->sub), (std::vector<int>{2}));
  EXPECT_EQ(chain(f.hdr.first_parent), (std::vector<int>{0}));
  EXPECT_EQ(f.hdr.num_parents, 1);

  // A child whose only parent is inactive no longer finds it.
  f.r(0)->active = 0;
  f.r(3)->active = 1;
  EXPECT_EQ(f.link(), TAVO_ERR_PARENT_NOT_FOUND);
}

TEST(Link, DeepChainIsNotALoop) {
  std::vector<std::pair<std::string, std::string>> names{{"N0", "NONE"}};
  for (int i = 1; i < 1000; i++)
    names.push_back({"N" + std::to_string(i), "N" + std::to_string(i - 1)});
  Forest f(names);
  ASSERT_EQ(f.link(), 0);
  EXPECT_EQ(f.r(998)->sub, f.r(999));
}
