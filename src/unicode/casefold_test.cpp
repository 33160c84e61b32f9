#include "unicode/casefold.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unicode/utf8.h"

namespace ovpolicy::unicode {
namespace {

constexpr char32_t kCodeSpace = 0x110000;

// The C and S mappings of CaseFolding.txt for every code point (identity where none is given),
// or an empty table when the file is not installed.
std::vector<char32_t> ReadSimpleFolding() {
  std::ifstream in("/usr/share/unicode/CaseFolding.txt");
  if (!in) return {};
  std::vector<char32_t> fold(kCodeSpace);
  for (char32_t c = 0; c < kCodeSpace; ++c) fold[c] = c;
  std::string line;
  int mappings = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned from = 0, to = 0;
    char status = 0;
    if (std::sscanf(line.c_str(), "%x; %c; %x", &from, &status, &to) != 3) continue;
    if (status != 'C' && status != 'S') continue;
    fold[from] = to;
    ++mappings;
  }
  if (mappings < 1000) return {};  // not the table we expect
  return fold;
}

std::string Utf8(char32_t c) {
  std::string s;
  AppendUtf8(s, c);
  return s;
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(CaseFold, SimpleFoldMatchesTableForEveryCodePoint) {
  const auto fold = ReadSimpleFolding();
  ASSERT_FALSE(fold.empty()) << "CaseFolding.txt of unicode-data is missing";
  for (char32_t c = 0; c < kCodeSpace; ++c) {
    ASSERT_EQ(SimpleFold(c), fold[c]) << std::hex << static_cast<std::uint32_t>(c);
  }
}

// Every character equals its folding and differs from its simple lower and upper forms exactly
// when the table folds them apart.
TEST(CaseFold, EqualFoldAgreesWithTableForEveryCharacter) {
  const auto fold = ReadSimpleFolding();
  ASSERT_FALSE(fold.empty()) << "CaseFolding.txt of unicode-data is missing";
  for (char32_t c = 0; c < kCodeSpace; ++c) {
    if (IsSurrogate(c)) continue;
    const std::string s = Utf8(c);
    ASSERT_TRUE(EqualFold(s, Utf8(fold[c]))) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_TRUE(EqualFold(std::string("x").append(s).append("y"),
                          std::string("X").append(Utf8(fold[c])).append("Y")))
        << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t other : {c + 1, c ^ 0x20, fold[c] + 1}) {
      if (other >= kCodeSpace || IsSurrogate(other)) continue;
      ASSERT_EQ(EqualFold(s, Utf8(other)), fold[c] == fold[other])
          << std::hex << static_cast<std::uint32_t>(c) << " " << static_cast<std::uint32_t>(other);
    }
  }
}

TEST(CaseFold, Examples) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"credentials", "Credentials", true},
      {"TOKEN", "token", true},
      {"", "", true},
      {"a", "", false},
      {"ab", "a", false},
      {"i", "\u0130", false},  // capital I with dot: no simple folding
      {"i", "\u0131", false},  // dotless i
      {"I", "\u0131", false},
      {"\u0130", "\u0131", false},
      {"\u0130", "\u0130", true},
      {"k", "\u212A", true},       // Kelvin sign
      {"s", "\u017F", true},       // long s
      {"\u00DF", "\u1E9E", true},  // sharp s and its capital
      {"ss", "\u00DF", false},     // full folding only
      {"\u03C3", "\u03C2", true},  // sigma and final sigma
      {"\u00B5", "\u039C", true},  // micro sign and capital mu
      {"\u01C4", "\u01C5", true},  // DŽ and its title case
      {"\u13A0", "\uAB70", true},  // Cherokee capital and small letter
      {"\u13F0", "\u13F8", true},
      {"\xff", "\xff", true},     // a malformed byte matches itself
      {"\xff", "\xfe", false},    // and no other byte
      {"\xff", "\uFFFD", false},  // nor the replacement character
      {"a\xc3", "A\xc3", true},
      {"\xc3", "\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace ovpolicy::unicode
