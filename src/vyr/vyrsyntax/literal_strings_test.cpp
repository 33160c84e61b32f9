#include "vyr/vyrsyntax/literal_strings.h"

#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Two values share their node when their bytes are the same memory.
bool Shared(const value::TypedValue& a, const value::TypedValue& b) {
  return a.AsString().data() == b.AsString().data();
}

TEST(LiteralStrings, EqualShortAsciiTextsShareOneValue) {
  LiteralStrings table;
  const std::string a = "prod", b = "prod";
  value::TypedValue first = table.Get(a);
  value::TypedValue again = table.Get(b);
  EXPECT_TRUE(first.RawEquals(value::StringVal("prod")));
  EXPECT_TRUE(Shared(first, again));
  EXPECT_FALSE(Shared(first, table.Get("prof")));
  EXPECT_TRUE(Shared(table.Get(""), table.Get("")));
  EXPECT_EQ(table.size(), 3u);
}

// Texts that are not shared still get exactly the value StringVal makes of them.
TEST(LiteralStrings, OtherTextsGetValuesOfTheirOwn) {
  const std::string longText(LiteralStrings::kMaxBytes + 1, 'x');
  const std::string longest(LiteralStrings::kMaxBytes, 'x');
  struct Case {
    std::string text;
    bool shared;
  };
  const Case cases[] = {
      {longText, false},
      {longest, true},
      {"e\xCC\x81", false},  // e and a combining acute accent, normalized to one character
      {"caf\xC3\xA9", false},
      {"tab\tand\nnewline", true},
  };
  for (const Case& c : cases) {
    LiteralStrings table;
    value::TypedValue v = table.Get(c.text);
    EXPECT_TRUE(v.RawEquals(value::StringVal(c.text))) << c.text;
    EXPECT_EQ(Shared(v, table.Get(c.text)), c.shared) << c.text;
  }
}

// The text "s" followed by `i`.
std::string Numbered(std::size_t i) {
  std::string text = "s";
  text += std::to_string(i);
  return text;
}

// Past its bound the table remembers no more texts, but every value stays right, and the
// texts it holds are still shared.
TEST(LiteralStrings, BoundedTableKeepsValuesRight) {
  LiteralStrings table;
  const std::size_t n = LiteralStrings::kMaxEntries + 500;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string text = Numbered(i);
    ASSERT_TRUE(table.Get(text).RawEquals(value::StringVal(text))) << text;
  }
  EXPECT_EQ(table.size(), LiteralStrings::kMaxEntries);
  EXPECT_TRUE(Shared(table.Get("s0"), table.Get("s0")));
  const std::string late = Numbered(n - 1);
  EXPECT_FALSE(Shared(table.Get(late), table.Get(late)));
  EXPECT_TRUE(table.Get(late).RawEquals(value::StringVal(late)));
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
