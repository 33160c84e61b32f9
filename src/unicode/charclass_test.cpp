#include "unicode/charclass.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ovpolicy::unicode {
namespace {

constexpr char32_t kCodeSpace = 0x110000;

// Reads the code points listed with `property` in a Unicode data file ("XXXX..YYYY ; Name").
// Returns an empty vector when the file is not installed.
std::vector<bool> ReadProperty(const std::string& path, const std::string& property) {
  std::ifstream in(path);
  if (!in) return {};
  std::vector<bool> set(kCodeSpace, false);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    auto semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::string name = line.substr(semi + 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (name != property) continue;
    std::string cps = line.substr(0, semi);
    auto dots = cps.find("..");
    char32_t first = std::stoul(cps.substr(0, dots), nullptr, 16);
    char32_t last =
        dots == std::string::npos ? first : std::stoul(cps.substr(dots + 2), nullptr, 16);
    for (char32_t c = first; c <= last; ++c) set[c] = true;
  }
  return set;
}

// Code points whose age is 9.0 or earlier.
std::vector<bool> ReadAgeUpTo9() {
  std::vector<bool> set(kCodeSpace, false);
  for (const char* v : {"1.1", "2.0", "2.1", "3.0", "3.1", "3.2", "4.0", "4.1", "5.0", "5.1", "5.2",
                        "6.0", "6.1", "6.2", "6.3", "7.0", "8.0", "9.0"}) {
    auto part = ReadProperty("/usr/share/unicode/DerivedAge.txt", v);
    if (part.empty()) return {};
    for (char32_t c = 0; c < kCodeSpace; ++c) set[c] = set[c] || part[c];
  }
  return set;
}

TEST(CharClass, WhiteSpaceExamples) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00A0', U'\u2028',
                     U'\u2029', U'\u3000', U'\u1680', U'\u202F'}) {
    EXPECT_TRUE(IsWhiteSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {U'a', U'\0', U'\u200B', U'\uFEFF', U'\u180E', char32_t{0x110000}}) {
    EXPECT_FALSE(IsWhiteSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(CharClass, IdentifierExamples) {
  EXPECT_TRUE(IsIdStart(U'a'));
  EXPECT_TRUE(IsIdStart(U'\u00E9'));
  EXPECT_TRUE(IsIdStart(U'\u2118'));  // Other_ID_Start
  EXPECT_FALSE(IsIdStart(U'_'));      // the scanner adds "_" itself
  EXPECT_FALSE(IsIdStart(U'1'));
  EXPECT_FALSE(IsIdStart(U'\u2E2F'));  // a letter that is pattern syntax
  EXPECT_FALSE(IsIdStart(U'\u0301'));
  EXPECT_TRUE(IsIdContinue(U'\u0301'));
  EXPECT_TRUE(IsIdContinue(U'\u00B7'));  // Other_ID_Continue
  EXPECT_TRUE(IsIdContinue(U'_'));
  EXPECT_FALSE(IsIdContinue(U'-'));
  EXPECT_FALSE(IsIdContinue(U'\u200D'));
  // U+0560 became a letter in Unicode 11.0: not an identifier character at version 9.0.
  EXPECT_FALSE(IsIdStart(U'\u0560'));
  EXPECT_FALSE(IsIdContinue(U'\u0560'));
  EXPECT_FALSE(IsIdStart(char32_t{0xD800}));
  EXPECT_FALSE(IsIdContinue(char32_t{0x110000}));
}

TEST(CharClass, WhiteSpaceMatchesPropList) {
  auto ws = ReadProperty("/usr/share/unicode/PropList.txt", "White_Space");
  if (ws.empty()) GTEST_SKIP() << "unicode-data not installed";
  for (char32_t c = 0; c < kCodeSpace; ++c) {
    ASSERT_EQ(IsWhiteSpace(c), ws[c]) << std::hex << static_cast<std::uint32_t>(c);
  }
}

// The installed database is Unicode 15.0; its identifier sets cut down to the code points of
// 9.0 and earlier are what the classes answer.
TEST(CharClass, IdentifierSetsMatchDerivedProperties) {
  auto start = ReadProperty("/usr/share/unicode/DerivedCoreProperties.txt", "ID_Start");
  auto cont = ReadProperty("/usr/share/unicode/DerivedCoreProperties.txt", "ID_Continue");
  auto old = ReadAgeUpTo9();
  if (start.empty() || cont.empty() || old.empty()) GTEST_SKIP() << "unicode-data not installed";
  for (char32_t c = 0; c < kCodeSpace; ++c) {
    ASSERT_EQ(IsIdStart(c), start[c] && old[c]) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(IsIdContinue(c), cont[c] && old[c]) << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace ovpolicy::unicode
