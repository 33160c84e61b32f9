/*
 * Checks Split against tables of expected pieces, first without a limit and then with one, and
 * checks by address that the pieces are views of the input.
 */
#include "strings/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::strings {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(SplitTest, EveryPieceBetweenSeparators) {
  struct Row {
    std::string in;
    Pieces want;
  };
  const std::vector<Row> rows = {
      {"", {""}},
      {"a", {"a"}},
      {"a|b", {"a", "b"}},
      {"|", {"", ""}},
      {"a||b|", {"a", "", "b", ""}},
      {"|a", {"", "a"}},
      {"1|tcp|127.0.0.1:1|grpc", {"1", "tcp", "127.0.0.1:1", "grpc"}},
  };
  for (const Row& r : rows) EXPECT_EQ(Split(r.in, '|'), r.want) << "input: " << r.in;
}

TEST(SplitTest, AtMostMaxPiecesTheLastKeepsTheRest) {
  struct Row {
    std::string in;
    std::size_t max;
    Pieces want;
  };
  const std::vector<Row> rows = {
      {"a,b,c", 0, {"a,b,c"}},
      {"a,b,c", 1, {"a,b,c"}},
      {"a,b,c", 2, {"a", "b,c"}},
      {"a,b,c", 3, {"a", "b", "c"}},
      {"a,b,c", 4, {"a", "b", "c"}},
      {"", 2, {""}},
      {",", 2, {"", ""}},
      {"a,,", 2, {"a", ","}},
  };
  // For "a,," with max 2, the first cut stores "a" and leaves ","; now 1 + 1 is no longer below 2,
  // so the rest keeps its separator.
  for (const Row& r : rows) EXPECT_EQ(Split(r.in, ',', r.max), r.want) << r.in << " max " << r.max;
}

TEST(SplitTest, PiecesPointIntoTheInput) {
  const std::string in = "ab.cd";
  const Pieces got = Split(in, '.');
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data(), in.data());
  // The second piece starts at offset 3: two bytes of "ab" and the separator.
  EXPECT_EQ(got[1].data(), in.data() + 3);
}

}  // namespace
}  // namespace ovpolicy::strings
