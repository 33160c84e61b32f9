#include "stdlib/yaml/reader.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

#include "stdlib/yaml/documents_testing.h"
#include "stdlib/yaml/timestamp.h"

namespace ovpolicy::stdlib::yaml {
namespace {

std::string ErrorOf(std::string_view text) {
  auto r = Read(text);
  if (const auto* err = std::get_if<ReadError>(&r)) return ErrorText(*err);
  return "no error";
}

using yaml::testing::AliasBombDocument;

TEST(YamlReaderTest, AliasExpansionIsBoundedAtTheAliasThatCrossesTheBound) {
  // 9 levels of 10 aliases would expand to 10^9 nodes from 29 written ones: levels 1 and 2
  // add 100 and 1110 nodes, and the second alias of level 3 takes the sum past 2900.
  EXPECT_EQ(ErrorOf(AliasBombDocument(9, 10)),
            "on line 4, column 15: aliases expand the document to more than 2900 nodes");
  // Three levels stay within 100 times the document's own nodes.
  auto small = Read(AliasBombDocument(3, 10));
  EXPECT_TRUE(std::holds_alternative<value::TypedValue>(small));
}

TEST(YamlReaderTest, DeepNestingGivesTheDepthMessage) {
  EXPECT_EQ(ErrorOf(std::string(100000, '[')),
            "on line 1, column 257: document is nested more than 256 levels deep");
  std::string blocks;
  blocks.reserve(10000 * 10003 / 2);
  for (std::size_t i = 0; i < 10000; ++i) blocks.append(i, ' ').append("a:\n");
  EXPECT_EQ(ErrorOf(blocks),
            "on line 257, column 257: document is nested more than 256 levels deep");
  // 256 levels are allowed.
  EXPECT_EQ(ErrorOf(std::string(256, '[') + std::string(256, ']')), "no error");
  // Aliases cannot build a deeper value than the text may hold.
  const std::string deep = "a: &d " + std::string(200, '[') + std::string(200, ']') +
                           "\nb: " + std::string(100, '[') + "*d" + std::string(100, ']') + "\n";
  EXPECT_EQ(ErrorOf(deep), "on line 2, column 104: document is nested more than 256 levels deep");
}

TEST(YamlReaderTest, AnEmptyViewWithoutABufferReadsAsEmptyText) {
  // A default view has no buffer at all; it must read like "" rather than stop the program.
  auto none = Read(std::string_view());
  auto empty = Read("");
  ASSERT_EQ(none.index(), empty.index());
  EXPECT_EQ(ErrorOf(std::string_view()), ErrorOf(""));
}

TEST(YamlReaderTest, PlacesOfReaderErrors) {
  EXPECT_EQ(ErrorOf("a: \"é\xff\""), "on line 1, column 6: invalid leading UTF-8 octet");
  EXPECT_EQ(ErrorOf("a: b\n- c\n"), "on line 2, column 1: did not find expected key");
  EXPECT_EQ(ErrorOf("a: 'open\n"), "on line 2, column 1: found unexpected end of stream");
}

// Checks `fn` on a table of inputs and outputs (nullptr: the input is refused).
struct TextCase {
  const char* in;
  const char* out;
};
template <class Fn>
void CheckTable(Fn fn, std::initializer_list<TextCase> cases) {
  for (const TextCase& c : cases) {
    std::optional<std::string> r = fn(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(r) << c.in;
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
}

TEST(YamlTimestampTest, Forms) {
  CheckTable(TimestampToRfc3339,
             {
                 {"2001-12-14", "2001-12-14T00:00:00Z"},
                 {"2001-12-14t21:59:43.10-05:00", "2001-12-14T21:59:43.1-05:00"},
                 {"2001-12-14 21:59:43.10 -5", "2001-12-14T21:59:43.1-05:00"},
                 {"2001-12-15T02:59:43.1Z", "2001-12-15T02:59:43.1Z"},
                 {"2001-12-15 2:59:43.000", "2001-12-15T02:59:43Z"},
                 {"2001-1-5 2:59:43 +00:00", "2001-01-05T02:59:43Z"},
                 {"2024-02-29", "2024-02-29T00:00:00Z"},
                 {"2023-02-29", nullptr},
                 {"2001-1-5", nullptr},
                 {"2001-12-14T24:00:00Z", nullptr},
                 {"2001-12-14T10:60:00Z", nullptr},
                 {"2001-12-14T10:00:00+24:00", nullptr},
                 {"2001-12-14T10:00:00X", nullptr},
                 {"2001-12-14T10:00", nullptr},
                 {"12-14", nullptr},
             });
}

}  // namespace
}  // namespace ovpolicy::stdlib::yaml
