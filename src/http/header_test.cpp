/*
 * Checks the header helpers with tables of accepted, rejected and recased inputs, including bytes
 * outside ASCII and embedded NULs.
 */
#include "http/header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::http {
namespace {

TEST(HeaderTest, CanonicalKeys) {
  struct Case {
    std::string in, want;
  };
  // An underscore is a token byte but starts no new word, so a_b becomes A_b and not A_B.
  std::vector<Case> cases = {
      {"x-api-key", "X-Api-Key"}, {"CONTENT-TYPE", "Content-Type"},
      {"accept", "Accept"},       {"x--y", "X--Y"},
      {"1a-b", "1a-B"},           {"a_b", "A_b"},
      {"bad name", "bad name"},  // no token: unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

TEST(HeaderTest, Tokens) {
  for (std::string ok : {"X-Api-Key", "a", "!#$%&'*+-.^_`|~09AZaz"}) EXPECT_TRUE(IsToken(ok)) << ok;
  // The length 2 keeps the NUL inside the string; without it the case would be the valid token
  // "a".
  for (std::string bad : std::vector<std::string>{"", "a b", "a:b", "a\"b", "a(b)", "a/b",
                                                  "\xc3\xa9", std::string("a\0", 2)}) {
    EXPECT_FALSE(IsToken(bad)) << bad;
  }
}

TEST(HeaderTest, LineBreaksAndNul) {
  EXPECT_FALSE(HasLineBreakOrNul("plain value\twith tab"));
  EXPECT_TRUE(HasLineBreakOrNul("a\rb"));
  EXPECT_TRUE(HasLineBreakOrNul("a\nb"));
  // The length 3 carries the NUL and the b after it into the value.
  EXPECT_TRUE(HasLineBreakOrNul(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace ovpolicy::http
