#include "vyr/vyrsyntax/position_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

vyr::Range R(const char* file, vyr::Pos start, vyr::Pos end) {
  return vyr::Range{file, start, end};
}

TEST(PositionTableTest, GivesBackEveryRangeItPacked) {
  // Two ASCII lines, one with a multi-byte character (columns count clusters there), and a
  // source that starts at line 3, column 5, byte 100.
  const std::string text = "ab = 1\n\xC3\xA9t = 2\r\nx\n";
  PositionTable table(text, "t.vyr", vyr::Pos(3, 5, 100));
  const std::vector<vyr::Range> ranges = {
      R("t.vyr", {3, 5, 100}, {3, 7, 102}),   // first line, columns from 5
      R("t.vyr", {3, 10, 105}, {4, 1, 107}),  // up to the start of the next line
      R("t.vyr", {4, 1, 107}, {4, 2, 109}),   // the two-byte character is one column
      R("t.vyr", {4, 3, 110}, {4, 6, 113}),   // after it, columns are no longer bytes
      R("t.vyr", {5, 1, 116}, {6, 1, 118}),   // the last line and the end of the text
      R("t.vyr", {3, 1, 100}, {3, 2, 101}),   // a column the first line cannot have
      R("t.vyr", {4, 0, 106}, {4, 0, 106}),   // a byte before its line's start
      R("t.vyr", {6, 1, 118}, {6, 2, 119}),   // past the end of the text
      R("t.vyr", {1, 1, 0}, {1, 1, 0}),       // before the start of the text
      R("u.vyr", {3, 5, 100}, {3, 7, 102}),   // another file
      R("", {3, 5, 100}, {3, 7, 102}),        // no file name
      vyr::Range{},                           // no source at all
  };
  std::vector<NodeRange> packed;
  for (const auto& r : ranges) packed.push_back(table.Pack(r));
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(table.Unpack(packed[i]), ranges[i]) << "range " << i;
  }
  // The ranges the line table reproduces take no room of their own.
  EXPECT_EQ(table.SideRanges(), 8u);
  EXPECT_TRUE(packed.back().IsZero());
  EXPECT_FALSE(packed.front().IsZero());
}

TEST(PositionTableTest, PackingFromPositionsAgreesWithPackingRanges) {
  // The ranges of the table's own file above, packed from their positions (as tokens are),
  // in order and then with lines revisited, must give back the same ranges and the same
  // number of ranges kept whole as packing the ranges does.
  const std::string text = "ab = 1\n\xC3\xA9t = 2\r\nx\n";
  const std::vector<vyr::Range> ranges = {
      R("t.vyr", {3, 5, 100}, {3, 7, 102}),  R("t.vyr", {3, 10, 105}, {4, 1, 107}),
      R("t.vyr", {4, 1, 107}, {4, 2, 109}),  R("t.vyr", {4, 3, 110}, {4, 6, 113}),
      R("t.vyr", {5, 1, 116}, {6, 1, 118}),  R("t.vyr", {3, 1, 100}, {3, 2, 101}),
      R("t.vyr", {4, 0, 106}, {4, 0, 106}),  R("t.vyr", {6, 1, 118}, {6, 2, 119}),
      R("t.vyr", {1, 1, 0}, {1, 1, 0}),      R("t.vyr", {3, 8, 103}, {3, 8, 103}),
      R("t.vyr", {3, 5, 100}, {3, 12, 107}), R("t.vyr", {5, 1, 116}, {5, 2, 117}),
  };
  std::vector<vyr::Range> order = ranges;
  order.insert(order.end(), ranges.rbegin(), ranges.rend());
  PositionTable byRange(text, "t.vyr", vyr::Pos(3, 5, 100));
  PositionTable byPositions(text, "t.vyr", vyr::Pos(3, 5, 100));
  for (std::size_t i = 0; i < order.size(); ++i) {
    const vyr::Range& r = order[i];
    const NodeRange a = byRange.Pack(r);
    const NodeRange b = byPositions.PackSpan(r.Start.Line, r.Start.Column, r.Start.Byte, r.End.Line,
                                             r.End.Column, r.End.Byte);
    EXPECT_EQ(byPositions.Unpack(b), r) << "range " << i;
    EXPECT_EQ(a.IsZero(), b.IsZero()) << "range " << i;
  }
  EXPECT_EQ(byPositions.SideRanges(), byRange.SideRanges());
}

// The position of byte `offset` of `text` (one line per line feed, one column per byte),
// counted the slow way.
vyr::Pos CountedPos(const std::string& text, std::size_t offset) {
  std::int64_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return vyr::Pos(line, static_cast<std::int64_t>(offset - lineStart) + 1,
                  static_cast<std::int64_t>(offset));
}

// Over many lines of different lengths (empty ones too), every packed range comes back with
// the lines and columns counted from the text: on one line, ending at a line's start, across
// a few lines and across most of the text, at both ends of the text, and backwards; in any
// order of lookups.
TEST(PositionTableTest, UnpacksRangesAcrossManyLines) {
  std::string text;
  for (int i = 0; i < 700; ++i) text += std::string(static_cast<std::size_t>(i % 13), 'x') + "\n";
  text += "tail";
  PositionTable table(text, "m.vyr", vyr::kInitialPos);
  const std::size_t n = text.size();
  const std::pair<std::size_t, std::size_t> spans[] = {
      {0, 0},     {0, 1},       {5, 9},       {6, 7}, {7, 8},       {100, 101}, {100, 103},
      {101, 140}, {3000, 3001}, {2999, 3100}, {0, n}, {n - 4, n},   {n - 1, n}, {n, n},
      {10, 4000}, {4000, 4010}, {300, 200},   {n, 0}, {4100, 4098},
  };
  std::vector<std::pair<vyr::Range, NodeRange>> packed;
  for (const auto& [from, to] : spans) {
    const vyr::Range r{"m.vyr", CountedPos(text, from), CountedPos(text, to)};
    packed.emplace_back(r, table.Pack(r));
    EXPECT_EQ(table.Unpack(packed.back().second), r) << r.String();
  }
  EXPECT_EQ(table.SideRanges(), 0u);
  // Asked again from the last one back, and then every line start in turn, each lookup
  // starting where the one before found its line.
  for (auto it = packed.rbegin(); it != packed.rend(); ++it) {
    EXPECT_EQ(table.Unpack(it->second), it->first) << it->first.String();
  }
  for (std::size_t i = 0; i < n; i += 7) {
    const vyr::Range r{"m.vyr", CountedPos(text, i), CountedPos(text, i)};
    EXPECT_EQ(table.Unpack(table.Pack(r)), r) << r.String();
  }
}

// Two ranges unpacked together give what unpacking each gives: sharing a start on one line or
// ending lines later, ending before it, one kept whole, or with different starts; and the
// lookups after them find the same ranges.
TEST(PositionTableTest, UnpackingTwoRangesSharingAStartAgreesWithUnpackingEach) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += std::string(static_cast<std::size_t>(i % 7), 'y') + "\n";
  text += "\xC3\xA9 = 1\n";  // a line whose columns are not its bytes
  PositionTable table(text, "s.vyr", vyr::kInitialPos);
  const std::size_t n = text.size();
  const auto lastLine = static_cast<std::int64_t>(n) - 7;  // the start of the line of "\xC3\xA9"
  auto range = [&](std::size_t from, std::size_t to) {
    return vyr::Range{"s.vyr", CountedPos(text, from), CountedPos(text, to)};
  };
  struct Case {
    vyr::Range first, second;
  };
  const Case cases[] = {
      {range(10, 14), range(10, 12)},   // an attribute and its name, on one line
      {range(10, 400), range(10, 11)},  // the attribute ends lines later
      {range(500, 500), range(500, 900)},
      {range(700, 600), range(700, 701)},  // a first range that ends before it starts
      {range(40, 41), range(42, 43)},      // different starts
      // Columns counted in characters after the two-byte one: both kept whole.
      {vyr::Range{"s.vyr", {301, 3, lastLine + 3}, {301, 6, lastLine + 6}},
       vyr::Range{"s.vyr", {301, 3, lastLine + 3}, {301, 4, lastLine + 4}}},
      {range(0, n), range(0, 0)},
      {vyr::Range{}, vyr::Range{}},
  };
  for (const Case& c : cases) {
    const NodeRange a = table.Pack(c.first);
    const NodeRange b = table.Pack(c.second);
    const auto [first, second] = table.UnpackSharingStart(a, b);
    EXPECT_EQ(first, c.first) << c.first.String();
    EXPECT_EQ(second, c.second) << c.second.String();
    EXPECT_EQ(table.Unpack(a), c.first) << c.first.String();
    EXPECT_EQ(table.Unpack(b), c.second) << c.second.String();
  }
  EXPECT_EQ(table.SideRanges(), 2u);
}

TEST(PositionTableTest, BetweenJoinsStartAndEnd) {
  const std::string text = "abc\n\xC3\xA9\xC3\xA9\n";
  PositionTable table(text, "t.vyr", vyr::kInitialPos);
  const vyr::Range a = R("t.vyr", {1, 1, 0}, {1, 2, 1});
  const vyr::Range b = R("t.vyr", {1, 3, 2}, {2, 1, 4});
  const vyr::Range c = R("t.vyr", {2, 2, 6}, {2, 3, 8});  // kept whole
  EXPECT_EQ(table.Unpack(table.Between(table.Pack(a), table.Pack(b))), vyr::RangeBetween(a, b));
  EXPECT_EQ(table.Unpack(table.Between(table.Pack(a), table.Pack(c))), vyr::RangeBetween(a, c));
  EXPECT_EQ(table.Unpack(table.Between(table.Pack(c), table.Pack(a))), vyr::RangeBetween(c, a));
}

TEST(PositionTableTest, ATableForNoSourceKeepsRangesWhole) {
  PositionTable table;
  const vyr::Range r = R("t.vyr", {1, 1, 0}, {1, 4, 3});
  EXPECT_EQ(table.Unpack(table.Pack(r)), r);
  EXPECT_EQ(table.SideRanges(), 1u);
}

// Counts the bytes handed out from the heap.
class CountingResource final : public std::pmr::memory_resource {
 public:
  std::size_t bytes = 0;

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    bytes += n;
    return std::pmr::new_delete_resource()->allocate(n, align);
  }
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    std::pmr::new_delete_resource()->deallocate(p, n, align);
  }
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }
};

// A table indexed again for another text answers exactly as a fresh table for it does (the
// line it looked up last is forgotten), and keeps drawing its line index from its memory.
TEST(PositionTableTest, IndexingAgainGivesAFreshTable) {
  CountingResource mem;
  PositionTable table(&mem);
  table.Index("abc\ndef\n", "a.vyr", vyr::kInitialPos);
  EXPECT_GT(mem.bytes, 0u);
  const vyr::Range first = R("a.vyr", {2, 1, 4}, {2, 3, 6});
  EXPECT_EQ(table.Unpack(table.PackSpan(2, 1, 4, 2, 3, 6)), first);
  table.Pack(R("other.vyr", {1, 1, 0}, {1, 2, 1}));

  const std::string text = "x\nlonger line\n\nz";
  table.Index(text, "b.vyr", vyr::Pos(1, 1, 0));
  PositionTable fresh(text, "b.vyr", vyr::Pos(1, 1, 0));
  EXPECT_EQ(table.SideRanges(), 0u);
  const vyr::Range ranges[] = {
      // On the line the table looked up last, a column that byte 6 has on the old text's
      // line 2 but not on this one's: kept whole.
      R("b.vyr", {2, 3, 6}, {2, 4, 7}),  R("b.vyr", {2, 1, 2}, {2, 7, 8}),
      R("b.vyr", {2, 1, 2}, {2, 3, 4}),  R("b.vyr", {4, 1, 15}, {4, 2, 16}),
      R("b.vyr", {2, 5, 6}, {3, 1, 14}),
  };
  for (const vyr::Range& r : ranges) {
    EXPECT_EQ(table.Unpack(table.PackSpan(r.Start.Line, r.Start.Column, r.Start.Byte, r.End.Line,
                                          r.End.Column, r.End.Byte)),
              r)
        << r.String();
    EXPECT_EQ(table.Unpack(table.Pack(r)), fresh.Unpack(fresh.Pack(r))) << r.String();
  }
}

// A one-byte range (packed or kept whole) and the zero range come back from their one-word
// form exactly; a longer packed range has none.
TEST(PositionTableTest, OneByteRangesComeBackFromOneWord) {
  const std::string text = "a = 1\n\xC3\xA9 = 2\n";
  PositionTable table(text, "t.vyr", vyr::Pos(1, 1, 0));
  struct Case {
    const char* name;
    vyr::Range range;
    bool oneWord;
  } cases[] = {
      {"packed equals sign", R("t.vyr", {1, 3, 2}, {1, 4, 3}), true},
      {"first byte", R("t.vyr", {1, 1, 0}, {1, 2, 1}), true},
      {"kept whole after a wide character", R("t.vyr", {2, 3, 9}, {2, 4, 10}), true},
      {"kept whole, another file", R("u.vyr", {1, 3, 2}, {1, 4, 3}), true},
      {"no source", vyr::Range{}, true},
      {"two bytes", R("t.vyr", {1, 1, 0}, {1, 3, 2}), false},
      {"empty", R("t.vyr", {1, 2, 1}, {1, 2, 1}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeRange packed = table.Pack(c.range);
    const std::optional<std::uint32_t> word = packed.OneByteWord();
    ASSERT_EQ(word.has_value(), c.oneWord);
    if (!word) continue;
    EXPECT_EQ(NodeRange::FromOneByteWord(*word), packed);
    EXPECT_EQ(table.Unpack(NodeRange::FromOneByteWord(*word)), table.Unpack(packed));
  }
  EXPECT_TRUE(NodeRange::FromOneByteWord(*NodeRange().OneByteWord()).IsZero());
}

// An attribute's equals sign keeps its own range wherever it stands after the name.
TEST(PositionTableTest, EqualsSignsKeepTheirRanges) {
  const std::string src = "a = 1\nbb/* c */=2\nc /* x\n */ = 3\n\xC3\xA9  = 4\n";
  ConfigResult r = ParseConfig(src, "t.vyr", vyr::kInitialPos);
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  struct Want {
    const char* name;
    vyr::Pos start;
  } wants[] = {
      {"a", {1, 3, 2}},
      {"bb", {2, 10, 15}},
      {"c", {4, 5, 29}},
      {"\xC3\xA9", {5, 4, 37}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    const Attribute& a = *r.NativeBody->Attributes.Items.at(w.name);
    EXPECT_EQ(a.EqualsRange().Start, w.start);
    EXPECT_EQ(a.EqualsRange().End.Byte, w.start.Byte + 1);
    EXPECT_EQ(a.EqualsRange().End.Column, w.start.Column + 1);
  }
}

// Ranges of parsed nodes come back from the tree's table exactly, on ASCII lines (packed) and
// after a multi-byte character (kept whole), for a source that starts inside a line.
TEST(PositionTableTest, ParsedNodesReportTheirRanges) {
  const std::string src = "a = x.y\n\xC3\xA9 = [1, q]\n";
  ConfigResult r = ParseConfig(src, "t.vyr", vyr::Pos(7, 3, 40));
  const auto& items = r.NativeBody->Attributes.Items;
  ASSERT_EQ(items.size(), 2u);
  const Attribute& a = *items.at("a");
  EXPECT_EQ(a.NameRange(), R("t.vyr", {7, 3, 40}, {7, 4, 41}));
  EXPECT_EQ(a.Expr->Range(), R("t.vyr", {7, 7, 44}, {7, 10, 47}));
  EXPECT_EQ(a.SrcRange(), R("t.vyr", {7, 3, 40}, {7, 10, 47}));
  const Attribute& e = *items.at("\xC3\xA9");
  EXPECT_EQ(e.NameRange(), R("t.vyr", {8, 1, 48}, {8, 2, 50}));
  EXPECT_EQ(e.Expr->Range(), R("t.vyr", {8, 5, 53}, {8, 11, 59}));
  EXPECT_EQ(r.NativeBody->Arena()->Positions().Unpack(e.EqualsSpan()), e.EqualsRange());
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
