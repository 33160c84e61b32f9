#include "policy/subgraph_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovpolicy::policy {
namespace {

using runtime::EvalGraph;

// a -> b -> c, and d on its own.
std::unique_ptr<EvalGraph> Chain() {
  auto g = std::make_unique<EvalGraph>();
  for (const char* key : {"a", "b", "c", "d"}) EXPECT_FALSE(g->AddNode(key, nullptr).has_value());
  EXPECT_FALSE(g->Connect("a", "b").has_value());
  EXPECT_FALSE(g->Connect("b", "c").has_value());
  return g;
}

// Takes a copy of `keys` `times` times into `leases` and counts the copies that carry the mark
// node of an earlier round; with `mark`, marks each copy taken.
std::size_t TakeAndMark(SubgraphCache& cache, const EvalGraph& source,
                        const std::vector<std::string>& keys, std::size_t times, bool mark,
                        std::vector<SubgraphCache::Lease>& leases) {
  std::size_t marked = 0;
  for (std::size_t i = 0; i < times; ++i) {
    auto lease = cache.Take(source, keys);
    EXPECT_TRUE(lease.ok());
    if (!lease.ok()) continue;
    EvalGraph& g = lease.value().Graph();
    if (g.NodeImpl("seen")) ++marked;
    if (mark) {
      EXPECT_FALSE(g.AddNode("seen", nullptr).has_value());
    }
    leases.push_back(std::move(lease.value()));
  }
  return marked;
}

TEST(SubgraphCache, AReturnedCopyServesTheNextEvaluationOfTheSameKeys) {
  auto source = Chain();
  SubgraphCache cache;
  const std::vector<std::string> keys{"c"};
  const EvalGraph* first = nullptr;
  {
    auto lease = cache.Take(*source, keys);
    ASSERT_TRUE(lease.ok());
    first = &lease.value().Graph();
    EXPECT_EQ(first->Keys(), (std::vector<std::string>{"a", "b", "c"}));
  }
  auto again = cache.Take(*source, keys);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(&again.value().Graph(), first);
  // Other keys get a copy of their own.
  auto other = cache.Take(*source, std::vector<std::string>{"d"});
  ASSERT_TRUE(other.ok());
  EXPECT_NE(&other.value().Graph(), first);
  EXPECT_EQ(other.value().Graph().Keys(), (std::vector<std::string>{"d"}));
}

// A shared list of keys is kept as it is for its set, not copied, and finds the same copies as
// an equal list given by reference.
TEST(SubgraphCache, ASharedListOfKeysIsKeptAndMatchesAnEqualList) {
  auto source = Chain();
  SubgraphCache cache;
  auto shared = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"c"});
  const EvalGraph* first = nullptr;
  {
    auto lease = cache.Take(*source, shared);
    ASSERT_TRUE(lease.ok());
    first = &lease.value().Graph();
    EXPECT_EQ(first->Keys(), (std::vector<std::string>{"a", "b", "c"}));
  }
  EXPECT_EQ(shared.use_count(), 2);  // the caller's and the cache's
  auto again = cache.Take(*source, std::vector<std::string>{"c"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(&again.value().Graph(), first);
  // A set first taken by reference keeps a copy of its own, which a shared equal list finds.
  { ASSERT_TRUE(cache.Take(*source, std::vector<std::string>{"b"}).ok()); }
  auto other = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"b"});
  auto b = cache.Take(*source, other);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value().Graph().Keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(other.use_count(), 1);
}

// A shared list asked for again finds the copies of its own keys, also with another list asked
// for in between, an equal list made anew and a change of the source.
TEST(SubgraphCache, ASharedListAskedForAgainFindsItsOwnCopies) {
  auto source = Chain();
  SubgraphCache cache;
  auto c = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"c"});
  auto d = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"d"});
  const std::vector<std::string> ofC{"a", "b", "c"};
  const std::vector<std::string> ofD{"d"};
  for (int round = 0; round < 3; ++round) {
    for (const auto& [keys, want] : {std::pair{c, ofC}, std::pair{d, ofD}, std::pair{c, ofC}}) {
      auto lease = cache.Take(*source, keys);
      ASSERT_TRUE(lease.ok());
      EXPECT_EQ(lease.value().Graph().Keys(), want) << round;
    }
  }
  auto equal = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"d"});
  {
    auto lease = cache.Take(*source, equal);
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(lease.value().Graph().Keys(), ofD);
  }
  ASSERT_FALSE(source->AddNode("e", nullptr).has_value());
  ASSERT_FALSE(source->Connect("e", "c").has_value());
  for (int round = 0; round < 2; ++round) {
    auto lease = cache.Take(*source, c);
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(lease.value().Graph().Keys(), (std::vector<std::string>{"a", "b", "c", "e"}));
  }
}

TEST(SubgraphCache, CopiesInUseAreNeverLentTwice) {
  auto source = Chain();
  SubgraphCache cache;
  const std::vector<std::string> keys{"b"};
  auto one = cache.Take(*source, keys);
  auto two = cache.Take(*source, keys);
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(two.ok());
  EXPECT_NE(&one.value().Graph(), &two.value().Graph());
  EXPECT_EQ(two.value().Graph().Edges(),
            (std::vector<std::pair<std::string, std::string>>{{"a", "b"}}));
}

TEST(SubgraphCache, AChangedSourceGivesNewCopies) {
  auto source = Chain();
  SubgraphCache cache;
  const std::vector<std::string> keys{"c"};
  { ASSERT_TRUE(cache.Take(*source, keys).ok()); }
  // A new parent of a copied node, then an edge alone: each change is seen.
  ASSERT_FALSE(source->AddNode("e", nullptr).has_value());
  ASSERT_FALSE(source->Connect("e", "b").has_value());
  {
    auto lease = cache.Take(*source, keys);
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(lease.value().Graph().Keys(), (std::vector<std::string>{"a", "b", "c", "e"}));
  }
  ASSERT_FALSE(source->Connect("d", "c").has_value());
  auto lease = cache.Take(*source, keys);
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(lease.value().Graph().Keys(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(SubgraphCache, AMissingKeyIsNamed) {
  auto source = Chain();
  SubgraphCache cache;
  auto lease = cache.Take(*source, std::vector<std::string>{"a", "zz"});
  ASSERT_FALSE(lease.ok());
  EXPECT_EQ(lease.error().NodeKey, "zz");
}

TEST(SubgraphCache, ACopyTakenOnceIsNeitherTakenFromNorKeptByTheCache) {
  auto source = Chain();
  SubgraphCache cache;
  const std::vector<std::string> keys{"c"};
  const EvalGraph* kept = nullptr;
  {
    auto lease = cache.Take(*source, keys);
    ASSERT_TRUE(lease.ok());
    kept = &lease.value().Graph();
  }
  {
    auto once = SubgraphCache::TakeOnce(*source, keys);
    ASSERT_TRUE(once.ok());
    EXPECT_NE(&once.value().Graph(), kept);
    EXPECT_EQ(once.value().Graph().Keys(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(once.value().Graph().AddNode("seen", nullptr).has_value());
  }
  // The one idle copy is still the first, and the marked copy went nowhere.
  std::vector<SubgraphCache::Lease> leases;
  EXPECT_EQ(TakeAndMark(cache, *source, keys, 2, false, leases), 0u);
  ASSERT_EQ(leases.size(), 2u);
  EXPECT_EQ(&leases[0].Graph(), kept);
  auto missing = SubgraphCache::TakeOnce(*source, std::vector<std::string>{"zz"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().NodeKey, "zz");
}

TEST(SubgraphCache, AtMostSoManyIdleCopiesAreKeptPerKeys) {
  auto source = Chain();
  SubgraphCache cache;
  const std::vector<std::string> keys{"c"};
  const std::size_t over = SubgraphCache::kIdlePerKeys + 2;
  // More leases of one set at once than are kept for it; each copy is marked by a node of its
  // own, so a copy lent again is known by its mark.
  auto takeAll = [&](bool mark) {
    std::vector<SubgraphCache::Lease> leases;
    return TakeAndMark(cache, *source, keys, over, mark, leases);
  };
  EXPECT_EQ(takeAll(true), 0u);
  EXPECT_EQ(takeAll(false), SubgraphCache::kIdlePerKeys);
}

TEST(SubgraphCache, AtMostSoManyIdleCopiesAreKeptInAll) {
  auto source = Chain();
  SubgraphCache cache;
  // Every nonempty set of the four keys, each lent as often as it is kept for at once: more
  // copies than are kept in all.
  std::vector<std::vector<std::string>> sets;
  const std::vector<std::string> all{"a", "b", "c", "d"};
  for (unsigned bits = 1; bits < 16; ++bits) {
    std::vector<std::string> keys;
    for (unsigned i = 0; i < 4; ++i) {
      if ((bits & (1u << i)) != 0) keys.push_back(all[i]);
    }
    sets.push_back(std::move(keys));
  }
  ASSERT_GT(sets.size() * SubgraphCache::kIdlePerKeys, SubgraphCache::kMaxIdle);
  auto round = [&](bool mark) {
    std::vector<SubgraphCache::Lease> leases;
    std::size_t marked = 0;
    for (const auto& keys : sets) {
      marked += TakeAndMark(cache, *source, keys, SubgraphCache::kIdlePerKeys, mark, leases);
    }
    return marked;
  };
  EXPECT_EQ(round(true), 0u);
  EXPECT_EQ(round(false), SubgraphCache::kMaxIdle);
}

}  // namespace
}  // namespace ovpolicy::policy
