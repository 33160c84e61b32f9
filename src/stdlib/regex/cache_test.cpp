/*
 * Checks the text of compile failures, the reuse and eviction order of a small cache, and its size
 * limit when several threads use it at once.
 */
#include "stdlib/regex/cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ovpolicy::stdlib::regex {
namespace {

TEST(RegexCacheTest, CompileErrorsCarryTheCompilersText) {
  auto bad = Compile("a(b");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "error parsing regexp: missing ): a(b");
  auto backref = Compile("(a)\\1");
  ASSERT_FALSE(backref.ok());
  EXPECT_EQ(backref.error().Message(), "error parsing regexp: invalid escape sequence: \\1");
  auto good = Compile("^é+$");
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(RE2::FullMatch("éé", *good.value()));  // UTF-8: one character per é
}

TEST(RegexCacheTest, ReturnsTheSameCompiledPatternAndEvictsTheLeastRecentlyUsed) {
  PatternCache cache(2);
  auto a1 = cache.Get("a");
  auto b = cache.Get("b");
  auto a2 = cache.Get("a");  // "a" is now the most recent
  ASSERT_TRUE(a1.ok() && a2.ok() && b.ok());
  EXPECT_EQ(a1.value().get(), a2.value().get());
  ASSERT_TRUE(cache.Get("c").ok());  // evicts "b"
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(cache.Get("a").value().get(), a1.value().get());
  // The variable b keeps the first object alive, so its address cannot be reused and a different
  // pointer proves a new compile. This insertion evicts "c", as "a" was read just before.
  EXPECT_NE(cache.Get("b").value().get(), b.value().get());
  auto bad = cache.Get("(");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "error parsing regexp: missing ): (");
  // A failed pattern takes up a slot like a good one; here it pushes out "a".
  EXPECT_EQ(cache.Size(), 2u);
}

TEST(RegexCacheTest, ManyThreadsShareOneCache) {
  PatternCache cache(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 200; ++i) {
        // Six patterns, x0+ to x5+, compete for four slots, so lookups also evict and recompile; t
        // makes the threads start at different digits.
        const char digit = static_cast<char>('0' + (i + t) % 6);
        const std::string pattern{'x', digit, '+'};
        auto re = cache.Get(pattern);
        ASSERT_TRUE(re.ok());
        EXPECT_TRUE(RE2::PartialMatch(std::string{'a', 'x', digit}, *re.value()));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.Size(), 4u);
}

}  // namespace
}  // namespace ovpolicy::stdlib::regex
