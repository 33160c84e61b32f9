#include "vyr/vyrsyntax/position_table.h"

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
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
  EXPECT_EQ(r.NativeBody->Arena()->Positions().Unpack(e.EqualsSpan), e.EqualsRange());
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
