#include "unicode/grapheme.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "unicode/utf8.h"

namespace ovpolicy::unicode {
namespace {

TEST(GraphemeTest, Table) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"\r\n", 1},
      {"e\xCC\x81", 1},                                         // e + combining acute
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9", 1},      // ZWJ sequence
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xA9", 2},  // flag pair + lone indicator
      {"a\xFF\x80"
       "b",
       4},                  // each invalid byte is one cluster
      {"\xFF\xCC\x81", 2},  // a mark after an invalid byte
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(GraphemeCount(text), want) << testing::PrintToString(std::string(text));
  }
}

TEST(GraphemeTest, BoundariesEndWithSize) {
  const auto b = GraphemeBoundaries("ae\xCC\x81z");
  EXPECT_EQ(b, (std::vector<std::size_t>{0, 1, 4, 5}));
}

// Every line of the Unicode 15.0 test file, shipped by Debian's unicode-data package.
TEST(GraphemeTest, UnicodeConformanceFile) {
  std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  ASSERT_TRUE(in) << "install unicode-data (scripts/setup does)";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string tok, text;
    std::vector<std::size_t> want;
    while (fields >> tok) {
      if (tok == "\xC3\xB7") {  // ÷ marks a boundary
        want.push_back(text.size());
      } else if (tok != "\xC3\x97") {  // × marks no boundary
        AppendUtf8(text, static_cast<char32_t>(std::stoul(tok, nullptr, 16)));
      }
    }
    EXPECT_EQ(GraphemeBoundaries(text), want) << line;
    ++checked;
  }
  EXPECT_GT(checked, 600);
}

}  // namespace
}  // namespace ovpolicy::unicode
