#include "unicode/casemap.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ovpolicy::unicode {
namespace {

constexpr char32_t kCodeSpace = 0x110000;

struct Mappings {
  std::vector<char32_t> upper, lower, title;
};

char32_t Field(const std::string& text, char32_t self) {
  return text.empty() ? self : static_cast<char32_t>(std::stoul(text, nullptr, 16));
}

// The simple mappings of UnicodeData.txt for every code point (identity where none is given;
// title case falls back to upper case), or empty tables when the file is not installed.
Mappings ReadMappings() {
  std::ifstream in("/usr/share/unicode/UnicodeData.txt");
  if (!in) return {};
  Mappings m{std::vector<char32_t>(kCodeSpace), std::vector<char32_t>(kCodeSpace),
             std::vector<char32_t>(kCodeSpace)};
  for (char32_t c = 0; c < kCodeSpace; ++c) m.upper[c] = m.lower[c] = m.title[c] = c;
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, ';')) f.push_back(item);
    while (f.size() < 15) f.emplace_back();
    const auto c = static_cast<char32_t>(std::stoul(f[0], nullptr, 16));
    m.upper[c] = Field(f[12], c);
    m.lower[c] = Field(f[13], c);
    m.title[c] = f[14].empty() ? m.upper[c] : Field(f[14], c);
    ++lines;
  }
  if (lines < 30000) return {};  // not the table we expect
  return m;
}

TEST(CaseMap, SimpleMappingsMatchTheDataForEveryCodePoint) {
  const Mappings m = ReadMappings();
  ASSERT_FALSE(m.upper.empty()) << "UnicodeData.txt of unicode-data is missing";
  for (char32_t c = 0; c < kCodeSpace; ++c) {
    ASSERT_EQ(SimpleUpper(c), m.upper[c]) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(SimpleLower(c), m.lower[c]) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(SimpleTitle(c), m.title[c]) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(CaseMap, Strings) {
  struct Case {
    const char* in;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Hello, World 42", "HELLO, WORLD 42", "hello, world 42"},
      {"stra\u00DFe", "STRA\u00DFE", "stra\u00DFe"},  // ß has no simple upper case
      {"\u1E9E", "\u1E9E", "\u00DF"},                 // capital sharp s lowers to ß
      {"\u00C0\u00C9", "\u00C0\u00C9", "\u00E0\u00E9"},
      {"\u0130", "\u0130", "i"},                         // dotted capital I: simple lower is i
      {"\u01C5", "\u01C4", "\u01C6"},                    // Dž: title case of a digraph
      {"\u03A3\u03C2", "\u03A3\u03A3", "\u03C3\u03C2"},  // no context: final sigma stays
      {"a\xff"
       "b\xc3",
       "A\xff"
       "B\xc3",
       "a\xff"
       "b\xc3"},                                   // bytes outside characters kept
      {"\U0001E900", "\U0001E900", "\U0001E922"},  // Adlam: four-byte letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUpper(c.in), c.upper) << c.in;
    EXPECT_EQ(ToLower(c.in), c.lower) << c.in;
  }
}

}  // namespace
}  // namespace ovpolicy::unicode
