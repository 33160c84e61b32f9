/*
 * Pins the exact text UnifiedDiff returns for equal, changed, empty and wholly different line
 * lists, including the line numbers and counts in its hunk headers.
 */
#include "casetest/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::casetest {
namespace {

using Lines = std::vector<std::string>;

TEST(DiffTest, EqualGivesNothing) { EXPECT_EQ(UnifiedDiff({"a"}, {"a"}, "e", "a"), ""); }

TEST(DiffTest, ChangeWithContext) {
  const Lines expected = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  Lines actual = expected;
  actual[4] = "five";
  EXPECT_EQ(UnifiedDiff(expected, actual, "exp", "act"),
            "--- exp\n+++ act\n"
            "@@ -2,7 +2,7 @@\n"
            " 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n");
}

TEST(DiffTest, EmptySidesAndSeparateHunks) {
  // An empty side is written as start 0 and count 0, while a side of one line still spells out its
  // count, as in 1,1.
  EXPECT_EQ(UnifiedDiff({}, {"x", "y"}, "e", "a"), "--- e\n+++ a\n@@ -0,0 +1,2 @@\n+x\n+y\n");
  EXPECT_EQ(UnifiedDiff({"x"}, {}, "e", "a"), "--- e\n+++ a\n@@ -1,1 +0,0 @@\n-x\n");
  Lines expected;
  for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
  Lines actual = expected;
  actual.erase(actual.begin() + 1);           // drop "1"
  // With "1" gone, index 16 holds "17", so the new line lands between "16" and "17".
  actual.insert(actual.begin() + 16, "new");  // before "17"
  EXPECT_EQ(UnifiedDiff(expected, actual, "e", "a"),
            "--- e\n+++ a\n"
            "@@ -1,5 +1,4 @@\n 0\n-1\n 2\n 3\n 4\n"
            "@@ -15,6 +14,7 @@\n 14\n 15\n 16\n+new\n 17\n 18\n 19\n");
}

TEST(DiffTest, LargeInputsStayBounded) {
  Lines a, b;
  for (int i = 0; i < 5000; ++i) {
    a.push_back(std::string("a").append(std::to_string(i)));
    b.push_back(std::string("b").append(std::to_string(i)));
  }
  // The two inputs share no line, so all 5000 removals come in one hunk.
  const std::string d = UnifiedDiff(a, b, "e", "a");
  EXPECT_NE(d.find("@@ -1,5000 +1,5000 @@\n-a0\n"), std::string::npos);
  EXPECT_NE(d.find("\n+b4999\n"), std::string::npos);
}

}  // namespace
}  // namespace ovpolicy::casetest
