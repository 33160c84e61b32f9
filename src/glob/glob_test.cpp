/*
 * Checks the glob matcher from three sides: a table of pattern and text pairs with the expected
 * answer, lists of well-formed and malformed patterns, and long inputs that would expose runaway
 * backtracking. The table calls Match alone, so malformed rows show that it rejects bad patterns
 * without a prior call to Valid.
 */
#include "glob/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::glob {
namespace {

TEST(GlobTest, Matches) {
  struct Case {
    std::string pattern, text;
    bool want;
  };
  // Backslashes are doubled for C++, so "[\\]]" is the pattern [\]], a class holding only "]". The
  // two-byte character's literal is split before "c" because a hex escape would otherwise take
  // that "c" as another digit.
  const std::vector<Case> cases = {
      {"registry.example/acme/widget", "registry.example/acme/widget", true},
      {"registry.example/acme/widget", "registry.example/acme/Widget", false},  // case counts
      {"*", "registry.example/acme/widget", false},  // "*" does not cross "/"
      {"*", "widget", true},
      {"*", "", true},
      {"*/*/*", "registry.example/acme/widget", true},
      {"*/*/*", "registry.example/acme", false},
      {"*/*", "a/b/c", false},
      {"registry.example/*/*", "registry.example/acme/widget", true},
      {"*/acme/*", "other.host/acme/x", true},
      {"*/acme/*", "other.host/acmex/x", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a?c",
       "a\xc3\xa9"
       "c",
       true},  // one character, two bytes
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[a-c]x", "cx", true},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[^a]", "/", true},  // classes are not limited by "/"
      {"[\\]]", "]", true},
      {"[a\\-z]", "-", true},
      {"[a\\-z]", "b", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"a\\?", "a?", true},
      {"*a*b*", "xaybz", true},
      {"*a*b*", "xbya", false},
      {"h/*-*", "h/x-y-z", true},
      {"", "", true},
      {"", "x", false},
      // Malformed patterns match nothing, not even their own text.
      {"[", "[", false},
      {"[]", "[]", false},
      {"[^]", "x", false},
      {"[a-", "a", false},
      {"[z-a]", "b", false},
      {"a\\", "a\\", false},
      {"[abc", "a", false},
      {"!a", "!a", true},  // "!" is an ordinary character
      {"[!a]", "b", false},
      {"[!a]", "!", true},
  };
  // EXPECT lets the loop go on after a mismatch, so the printed pattern and text are what identify
  // each failing row.
  for (const Case& c : cases)
    EXPECT_EQ(Match(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
}

TEST(GlobTest, Valid) {
  for (const char* p : {"*", "a/b", "[a-z]", "[^x]", "\\[", "[\\]]", "**"})
    EXPECT_TRUE(Valid(p)) << p;
  for (const char* p : {"[", "[]", "[^]", "[a-", "[b-a]", "x\\", "[\\"})
    EXPECT_FALSE(Valid(p)) << p;
}

TEST(GlobTest, ManyStarsStayFast) {
  // No "b" occurs in the text, so a matcher that retried every way of sharing 5000 characters
  // among 200 stars would practically never return. No time is asserted; a regression shows as a
  // hang.
  const std::string pattern = std::string(200, '*') + "b";
  const std::string text(5000, 'a');
  EXPECT_FALSE(Match(pattern, text));
  EXPECT_TRUE(Match("*" + std::string(100, 'a') + "*", text));
}

}  // namespace
}  // namespace ovpolicy::glob
