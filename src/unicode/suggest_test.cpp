#include "unicode/suggest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::unicode {
namespace {

TEST(LevenshteinTest, Distances) {
  struct Case {
    std::string a, b;
    std::size_t want;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"kitten", "sitting", 3},
      {"flaw", "lawn", 2},
      {"abc", "abc", 0},
      {"abc", "acb", 2},           // a swap is two edits
      {"caf\xC3\xA9", "cafe", 1},  // é is one code point, not two bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", 1},
      {"e\xCC\x81", "e", 1},  // combining accent is a code point of its own
      {"a\xFF", "a\xFE", 1},  // distinct invalid bytes differ
      {"a\xFF", "a\xFF", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Levenshtein(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(Levenshtein(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(NameSuggestionTest, FirstCloseCandidateInListOrder) {
  const std::vector<std::string> names = {"length", "lower", "upper", "lookup"};
  EXPECT_EQ(NameSuggestion("lenght", names), "length");  // distance 2
  EXPECT_EQ(NameSuggestion("lowr", names), "lower");
  // "loo" is 3 edits from "lower" and from "lookup".
  EXPECT_EQ(NameSuggestion("loo", names), "");
  // Both "upper" and "lower" are within 2 of "uower"; the first in list order wins.
  EXPECT_EQ(NameSuggestion("uower", names), "lower");
  const std::vector<std::string> reversed = {"upper", "lower"};
  EXPECT_EQ(NameSuggestion("uower", reversed), "upper");
  EXPECT_EQ(NameSuggestion("anything", std::vector<std::string>{}), "");
  EXPECT_EQ(NameSuggestion("", std::vector<std::string>{"abc", "ab"}), "ab");
}

}  // namespace
}  // namespace ovpolicy::unicode
