// Linking sub-files into the forest of top-level grids and their children.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace {

using fx::Forest;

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

namespace {

// Linking as first written, a search of all records for every parent and a
// walk of all records for every record's children: quadratic, but plain
// enough to check by eye.  The library's linking must give the same
// result, code, links, counts and repairs alike.
int reference_fix_ptrs(TAVO_HDR *hdr) {
  hdr->num_parents = 0;
  hdr->first_parent = nullptr;
  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_REC *r = &hdr->recs[i];
    if (!r->active) continue;
    r->parent = r->sub = r->next = nullptr;
    r->num_subs = 0;
  }
  auto same = [](const char *a, const char *b) { return tavo_strcmp_i(a, b) == 0; };
  TAVO_REC *last_top = nullptr;
  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_REC *r = &hdr->recs[i];
    if (!r->active) continue;
    for (;;) {
      if (same(r->record_name, "        ")) hdr->fixed |= TAVO_FIX_SUBNAME_BLANK;
      if (same(r->parent_name, "NONE    ")) {
        hdr->num_parents++;
        if (last_top == nullptr) hdr->first_parent = r;
        else last_top->next = r;
        last_top = r;
        break;
      }
      if (same(r->record_name, r->parent_name)) return TAVO_ERR_INV_PARENT_NAME;
      TAVO_REC *p = nullptr;
      for (int j = 0; j < hdr->num_recs && p == nullptr; j++) {
        TAVO_REC *c = &hdr->recs[j];
        if (c != r && c->active && same(c->record_name, r->parent_name)) p = c;
      }
      if (p != nullptr) {
        r->parent = p;
        p->num_subs++;
        break;
      }
      if (!same(r->parent_name, "        ")) return TAVO_ERR_PARENT_NOT_FOUND;
      std::memcpy(r->parent_name, "NONE    ", 9);
      if (hdr->subfiles != nullptr) std::memcpy(hdr->subfiles[r->rec_num].s_parent, "NONE    ", 8);
      hdr->fixed |= TAVO_FIX_PARENT_BLANK;
    }
  }
  if (hdr->first_parent == nullptr) return TAVO_ERR_NO_TOP_LEVEL_PARENT;
  const long max_chain = static_cast<long>(hdr->num_recs) - hdr->num_parents + 1;
  for (int i = 0; i < hdr->num_recs; i++) {
    const TAVO_REC *r = &hdr->recs[i];
    if (!r->active) continue;
    long steps = 0;
    for (const TAVO_REC *p = r->parent; p != nullptr; p = p->parent) {
      if (++steps > max_chain) return TAVO_ERR_PARENT_LOOP;
    }
  }
  for (int i = 0; i < hdr->num_recs; i++) {
    TAVO_REC *p = &hdr->recs[i];
    if (!p->active) continue;
    TAVO_REC *last = nullptr;
    for (int j = 0; j < hdr->num_recs; j++) {
      TAVO_REC *c = &hdr->recs[j];
      if (c == p || !c->active || c->parent != p) continue;
      if (last == nullptr) p->sub = c;
      else last->next = c;
      last = c;
    }
  }
  return TAVO_ERR_OK;
}

// A record pointer as its index, -1 for null, so that two handles compare.
int index_of(const Forest &f, const TAVO_REC *p) {
  return p == nullptr ? -1 : static_cast<int>(p - f.recs.data());
}

// Random files of many records: a random forest (parents before or after
// their children), names drawn from a small pool so that duplicates and
// case variants are common, and a few faults sprinkled in: blank names and
// parents, missing parents, loops, self-parents, inactive records.
Forest::Names random_names(std::mt19937 &rng, int n, int faults_per_1000) {
  std::uniform_int_distribution<int> pick(0, n - 1), per_1000(0, 999), pool(0, n / 2 + 1);
  auto name = [&](int k) {
    std::string s = "N" + std::to_string(k);
    if (per_1000(rng) < 300) s[0] = 'n';
    return s;
  };
  std::vector<int> ids(static_cast<size_t>(n));
  for (int &id : ids) id = pool(rng);
  Forest::Names names;
  for (int i = 0; i < n; i++) {
    std::string parent;
    if (i < 3 || per_1000(rng) < 50) parent = per_1000(rng) < 500 ? "NONE" : "none";
    else parent = name(ids[static_cast<size_t>(pick(rng))]);
    std::string own = name(ids[static_cast<size_t>(i)]);
    if (per_1000(rng) < faults_per_1000) {
      switch (per_1000(rng) % 4) {
        case 0:
          parent = "";
          break;
        case 1:
          own = "";
          break;
        case 2:
          parent = "MISSING";
          break;
        default:
          parent = own;
          break;
      }
    }
    names.push_back({own, parent});
  }
  return names;
}

}  // namespace

TEST(Link, ManyRecordsLinkAsTheQuadraticSearchDoes) {
  std::mt19937 rng(16);
  int by_code[400] = {};
  for (int round = 0; round < 400; round++) {
    const int n = 20 + round % 7 * 60;
    const Forest::Names names = random_names(rng, n, round % 3 == 0 ? 0 : 4);
    Forest got(names, /*keep=*/true), want(names, /*keep=*/true);
    // Some records inactive, as clipping leaves them.
    for (int i = 0; i < n; i++) {
      if (rng() % 10 == 0) got.r(i)->active = want.r(i)->active = 0;
    }
    for (int run = 0; run < 2; run++) {  // linking twice gives the same again
      const int rc = got.link();
      ASSERT_EQ(rc, reference_fix_ptrs(&want.hdr)) << "round " << round;
      if (run == 0) by_code[rc % 400]++;
      ASSERT_EQ(got.hdr.fixed, want.hdr.fixed) << "round " << round;
      ASSERT_EQ(got.hdr.num_parents, want.hdr.num_parents) << "round " << round;
      ASSERT_EQ(index_of(got, got.hdr.first_parent), index_of(want, want.hdr.first_parent));
      for (int i = 0; i < n; i++) {
        const TAVO_REC *g = got.r(i), *w = want.r(i);
        ASSERT_EQ(index_of(got, g->parent), index_of(want, w->parent)) << round << ":" << i;
        ASSERT_EQ(index_of(got, g->sub), index_of(want, w->sub)) << round << ":" << i;
        ASSERT_EQ(index_of(got, g->next), index_of(want, w->next)) << round << ":" << i;
        ASSERT_EQ(g->num_subs, w->num_subs) << round << ":" << i;
        ASSERT_STREQ(g->parent_name, w->parent_name) << round << ":" << i;
        ASSERT_EQ(std::memcmp(got.images[static_cast<size_t>(i)].s_parent,
                              want.images[static_cast<size_t>(i)].s_parent, 8),
                  0);
      }
    }
  }
  // The rounds reach success and every failure the names can cause.
  for (int code : {0, TAVO_ERR_INV_PARENT_NAME, TAVO_ERR_PARENT_NOT_FOUND, TAVO_ERR_PARENT_LOOP})
    EXPECT_GT(by_code[code % 400], 0) << "no round ended with code " << code;
}

TEST(Link, LoopFarDownADeepChain) {
  // T <- N0 <- N1 <- ... <- N4999, and a separate circle A -> B -> C -> A
  // reached from the last record: found, however long the chain before it.
  std::vector<std::pair<std::string, std::string>> names{{"T", "NONE"}, {"N0", "T"}};
  for (int i = 1; i < 5000; i++)
    names.push_back({"N" + std::to_string(i), "N" + std::to_string(i - 1)});
  names.push_back({"X", "A"});
  names.push_back({"A", "B"});
  names.push_back({"B", "C"});
  names.push_back({"C", "A"});
  Forest f(names);
  EXPECT_EQ(f.link(), TAVO_ERR_PARENT_LOOP);
  // The failure leaves the parent links made so far and no child chains.
  EXPECT_EQ(f.r(5)->parent, f.r(4));
  for (const TAVO_REC &r : f.recs) EXPECT_EQ(r.sub, nullptr);
}
