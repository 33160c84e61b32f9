/*
 * Checks that names with equal text share one interned object, within one thread and across eight
 * threads at once.
 */
#include "vyr/filename.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ovpolicy::vyr {
namespace {

TEST(FileNameTest, EqualTextIsOneObject) {
  const FileName a("policy.vyr");
  const FileName b(std::string("policy.vyr"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(&a.Str(), &b.Str());
  EXPECT_NE(a, FileName("other.vyr"));
  EXPECT_TRUE(FileName().empty());
  EXPECT_EQ(FileName(), FileName(""));
  EXPECT_LT(FileName("a.vyr"), FileName("b.vyr"));
  EXPECT_EQ(a + ":1", "policy.vyr:1");
}

TEST(FileNameTest, InterningFromManyThreadsAgrees) {
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, i] {
      // These names push the thread's one-entry cache along, so the lookup of "shared.vyr" after
      // the loop has to go through the locked pool.
      for (int n = 0; n < 1000; ++n) FileName(std::to_string(n) + ".vyr");
      seen[i] = &FileName("shared.vyr").Str();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace ovpolicy::vyr
