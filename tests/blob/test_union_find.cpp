// Union-find over blob records: roots, path compression and the rank rule.
#include <gtest/gtest.h>

#include "blob.h"

namespace {

// Copying the blob out is sound because makeSet marks a root with a null parent, not with a
// pointer to itself that would go stale.
CvBlob fresh() {
  CvBlob blob{};
  makeSet(&blob);
  return blob;
}

TEST(UnionFind, MakeSetMakesASingletonOfRankZero) {
  CvBlob other{};
  CvBlob blob{};
  // Both fields start out wrong on purpose: a value-initialized blob already has a null parent and
  // rank 0, so a makeSet that did nothing would pass.
  blob.parent = &other;
  blob.rank = 4;
  makeSet(&blob);
  EXPECT_EQ(blob.parent, nullptr);
  EXPECT_EQ(blob.rank, 0u);
}

TEST(UnionFind, FindOnARootReturnsItUnchanged) {
  CvBlob root = fresh();
  root.rank = 2;
  EXPECT_EQ(find(&root), &root);
  EXPECT_EQ(root.parent, nullptr);
  EXPECT_EQ(root.rank, 2u);
}

TEST(UnionFind, FindCompressesTheWholePath) {
  CvBlob a = fresh(), b = fresh(), c = fresh(), d = fresh();
  a.parent = &b;
  b.parent = &c;
  c.parent = &d;
  // The chain is a -> b -> c -> d, so one find from the far end must relink a and b straight to d;
  // c already points there.
  EXPECT_EQ(find(&a), &d);
  EXPECT_EQ(a.parent, &d);
  EXPECT_EQ(b.parent, &d);
  EXPECT_EQ(c.parent, &d);
  EXPECT_EQ(d.parent, nullptr);
}

// merge(a, b) on two roots of the given ranks.
struct RankCase {
  const char* name;
  unsigned int rankA, rankB;
  bool aWins;
  unsigned int rootRank;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const RankCase& c, std::ostream* os) { *os << c.name; }

class MergeByRank : public ::testing::TestWithParam<RankCase> {};

TEST_P(MergeByRank, LinksTheLowerRankUnderTheHigherAndTheSecondUnderTheFirstOnATie) {
  const RankCase& c = GetParam();
  CvBlob a = fresh(), b = fresh();
  a.rank = c.rankA;
  b.rank = c.rankB;
  merge(&a, &b);
  CvBlob* root = c.aWins ? &a : &b;
  CvBlob* child = c.aWins ? &b : &a;
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_EQ(child->parent, root);
  EXPECT_EQ(root->rank, c.rootRank);
  // The loser keeps its rank; only the root's may change, and only on a tie: 2 and 2 give 3, while
  // 1 and 0 stay at 1.
  EXPECT_EQ(child->rank, c.aWins ? c.rankB : c.rankA);
}

INSTANTIATE_TEST_SUITE_P(Ranks, MergeByRank,
                         ::testing::Values(RankCase{"FreshPair", 0, 0, true, 1}, RankCase{"TieAtTwo", 2, 2, true, 3},
                                           RankCase{"FirstHigher", 1, 0, true, 1},
                                           RankCase{"SecondHigher", 0, 1, false, 1}),
                         [](const ::testing::TestParamInfo<RankCase>& info) { return info.param.name; });

TEST(UnionFind, MergeLinksTheRootsOfNonRootArguments) {
  // a -> ra and b -> rb, both roots of rank 1: rb goes under ra.
  CvBlob ra = fresh(), rb = fresh(), a = fresh(), b = fresh();
  ra.rank = rb.rank = 1;
  a.parent = &ra;
  b.parent = &rb;
  merge(&a, &b);
  EXPECT_EQ(ra.parent, nullptr);
  EXPECT_EQ(rb.parent, &ra);
  // b keeps its link to rb, which was still a root when merge looked it up; the later find(&b)
  // goes through rb to ra.
  EXPECT_EQ(b.parent, &rb);
  EXPECT_EQ(a.rank, 0u);
  EXPECT_EQ(ra.rank, 2u);
  EXPECT_EQ(find(&b), &ra);
}

TEST(UnionFind, MergeWithinOneSetOnlyCompressesPaths) {
  // a -> b -> r and c -> r.
  CvBlob r = fresh(), b = fresh(), a = fresh(), c = fresh();
  r.rank = 2;
  b.rank = 1;
  b.parent = &r;
  a.parent = &b;
  c.parent = &r;
  // Both arguments lead to r, so nothing may be linked: treating r and r as a tie would make r its
  // own parent and raise its rank to 3.
  merge(&a, &c);
  EXPECT_EQ(r.parent, nullptr);
  EXPECT_EQ(r.rank, 2u);
  EXPECT_EQ(b.rank, 1u);
  EXPECT_EQ(a.parent, &r);
  EXPECT_EQ(b.parent, &r);
  EXPECT_EQ(c.parent, &r);
  merge(&a, &a);
  EXPECT_EQ(r.rank, 2u);
  EXPECT_EQ(a.parent, &r);
}

}  // namespace
