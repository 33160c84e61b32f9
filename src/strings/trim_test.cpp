#include "strings/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::strings {
namespace {

struct Row {
  std::string in, want;
};

TEST(TrimSpaceTest, CutsAsciiWhiteSpaceOnly) {
  const Row rows[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {"\ta\r\n", "a"},
      {"a \t b", "a \t b"},  // inner space stays
      {"\xc2\xa0"
       "a\xc2\xa0",
       "\xc2\xa0"
       "a\xc2\xa0"},  // no-break space is not ASCII space
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},
      {"\xff ", "\xff"},
  };
  for (const Row& r : rows) EXPECT_EQ(TrimSpace(r.in), r.want) << "input: " << r.in;
}

TEST(TrimSpaceTest, ResultPointsIntoTheInput) {
  const std::string in = "  word ";
  const std::string_view got = TrimSpace(in);
  EXPECT_EQ(got.data(), in.data() + 2);
  EXPECT_EQ(got.size(), 4u);
}

TEST(TrimUnicodeSpaceTest, CutsUnicodeWhiteSpaceAndKeepsInvalidBytes) {
  const Row rows[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0"
       "a\xe3\x80\x80",
       "a"},                               // no-break space, ideographic space
      {"\xe2\x80\x83x\xe2\x80\xa8", "x"},  // em space, line separator
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero width space is not white space
      {" \xff ", "\xff"},                  // an invalid byte is kept ...
      {"\xc2 x", "\xc2 x"},                // ... and a truncated sequence too
      {" a\xc2", "a\xc2"},
      {"\xc2\xa0", ""},
      {"\xc2\xa0\xc2", "\xc2"},
  };
  for (const Row& r : rows) EXPECT_EQ(TrimUnicodeSpace(r.in), r.want) << "input: " << r.in;
}

}  // namespace
}  // namespace ovpolicy::strings
