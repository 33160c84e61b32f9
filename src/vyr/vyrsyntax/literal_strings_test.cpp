#include "vyr/vyrsyntax/literal_strings.h"
#include "value/number.h"
#include "value/value.h"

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
      {longText, false},      {longest, true},
      {"e\xCC\x81", false},  // e and a combining acute accent, normalized to one character
      {"caf\xC3\xA9", false}, {"tab\tand\nnewline", true},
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

// Number literals are kept by their text, apart from strings of the same text; short whole
// numbers, whose values hold no node, are never kept.
TEST(LiteralStrings, NumbersAreKeptByTheirLiteralText) {
  LiteralStrings table;
  const std::string fraction = "2.5";
  EXPECT_EQ(table.FindNumber(fraction), nullptr);
  const value::TypedValue half = value::NumberVal(*value::Number::Parse("2.5"));
  table.KeepNumber(fraction, half);
  const std::string again = "2.5";
  const value::TypedValue* found = table.FindNumber(again);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->RawEquals(half));
  // Another text of the same number is another entry; a string of the same text is no number.
  EXPECT_EQ(table.FindNumber("2.50"), nullptr);
  EXPECT_TRUE(table.Get("2.5").RawEquals(value::StringVal("2.5")));
  EXPECT_TRUE(table.FindNumber("2.5")->RawEquals(half));
  EXPECT_EQ(table.size(), 2u);

  const std::string whole = "1024";
  table.KeepNumber(whole, value::NumberIntVal(1024));
  EXPECT_EQ(table.FindNumber(whole), nullptr);
  const std::string large = "123456789012345678901234567890";
  table.KeepNumber(large, value::NumberVal(*value::Number::Parse(large)));
  ASSERT_NE(table.FindNumber(large), nullptr);
  EXPECT_EQ(table.size(), 3u);
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
