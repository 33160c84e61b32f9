#include "meta/streams/wrap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "meta/streams/color.h"

namespace ovpolicy::meta::streams {
namespace {

TEST(WrapTest, Cases) {
  const std::string long20(20, 'a');
  struct Case {
    std::string in;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"foo bar", 5, "foo\nbar"},
      {"foo bar", 7, "foo bar"},
      {long20, 10, long20},  // a word at least as long as the limit stays whole
      {"ab " + long20 + " cd", 10, "ab\n" + long20 + "\ncd"},
      {"one two three four five", 9, "one two\nthree\nfour five"},
      {"   abc def", 6, "   abc\ndef"},  // leading white space is kept
      {"       ab", 4, "\nab"},          // unless it alone runs past the limit
      {"a b\nc d", 3, "a b\nc d"},       // existing line ends stay
      {"abc   \nd", 4, "abc\nd"},        // white space before a line end past the limit
      {"ab  \nd", 4, "ab  \nd"},         // ... and within it
      {"\n\nab\n", 1, "\n\nab\n"},
      {"abc  ", 4, "abc"},
      {"abc ", 4, "abc "},
      {"a\tb", 2, "a\nb"},
      {"a  \t b", 3, "a\nb"},  // a run of white space is dropped whole at a break
      {"\xC3\xA9\xC3\xA9\xC3\xA9 ab", 7, "\xC3\xA9\xC3\xA9\xC3\xA9\nab"},  // bytes, not characters
      {"\xC3\xA9\xC3\xA9\xC3\xA9 ab", 9, "\xC3\xA9\xC3\xA9\xC3\xA9 ab"},
      {"abc\xE3\x80\x80"
       "def",
       5, "abc\ndef"},  // U+3000 is white space
      {"abc\xE3\x80\x80"
       "def",
       12,
       "abc\xE3\x80\x80"
       "def"},
      {"a\xff\xfe b", 3, "a\xff\xfe\nb"},  // bytes that form no character belong to the word
      {"", 5, ""},
      {"  ab  ", 6, "  ab  "},  // a line exactly at the limit keeps all its white space
      {"ab \xE3\x80\x80", 6, "ab \xE3\x80\x80"},
      {"  ab  ", 5, "  ab"},  // one byte over drops the trailing run
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrapString(c.in, c.limit), c.want) << "limit " << c.limit << ": " << c.in;
  }
}

TEST(WrapTest, ColouredWordBreaksEarlierThanItsVisibleWidth) {
  const std::string text = ColorFormatter{}.Color("ab [red]cd[reset]");
  ASSERT_EQ(text, "ab \x1b[31mcd\x1b[0m");
  // Visible "ab cd" is 5 columns, but the word holds 11 bytes.
  EXPECT_EQ(WrapString(text, 12), "ab\n\x1b[31mcd\x1b[0m");
  EXPECT_EQ(WrapString(text, 14), text);
}

// The wrapping rules applied one character at a time, with the pending white space and word
// held as texts: the plain form that the wrapper's run-at-once scanning must agree with.
std::string ReferenceWrap(const std::string& text, std::size_t limit) {
  std::string out, space, word;
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    bool is_space = false;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      if (word.empty()) {
        if (line + space.size() <= limit) out += space;
      } else {
        out += space + word;
      }
      out += '\n';
      line = 0;
      space.clear();
      word.clear();
      ++i;
      continue;
    }
    if (text.compare(i, 3, "\xE3\x80\x80") == 0) {
      len = 3, is_space = true;
    } else if (text.compare(i, 2, "\xC3\xA9") == 0) {
      len = 2;
    } else {
      is_space = b == ' ' || b == '\t';
    }
    const std::string ch = text.substr(i, len);
    i += len;
    if (is_space) {
      if (space.empty() || !word.empty()) {
        line += space.size() + word.size();
        out += space + word;
        space.clear();
        word.clear();
      }
      space += ch;
    } else {
      word += ch;
      if (line + space.size() + word.size() > limit && word.size() < limit) {
        out += '\n';
        line = 0;
        space.clear();
      }
    }
  }
  if (word.empty()) {
    if (line + space.size() <= limit) out += space;
  } else {
    out += space + word;
  }
  return out;
}

TEST(WrapTest, AgreesWithCharacterByCharacterRules) {
  const char* pieces[] = {"a", "bb", "cccc", "\xC3\xA9", " ", "\t", "\n", "\xE3\x80\x80", "\xff"};
  std::mt19937 rng(22);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 24);
    for (int k = 0; k < count; ++k) text += pieces[rng() % std::size(pieces)];
    const std::size_t limit = 1 + rng() % 12;
    ASSERT_EQ(WrapString(text, limit), ReferenceWrap(text, limit))
        << "limit " << limit << ": " << text;
  }
}

}  // namespace
}  // namespace ovpolicy::meta::streams
