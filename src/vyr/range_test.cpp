/*
 * Pins down the range arithmetic with small ranges on one line, where the column is the byte
 * offset plus one. The cases concentrate on the borders: empty, touching, reversed and
 * out-of-buffer ranges, and ranges of different files. Ranges are compared field by field, so a
 * wrong file name, line or column fails a test just as a wrong offset does.
 */
#include "vyr/range.h"

#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::vyr {
namespace {

// A range of file `f` over bytes [a, b); lines and columns follow the offsets on line 1.
Range R(std::int64_t a, std::int64_t b, std::string f = "f.vyr") {
  return Range{f, Pos{1, a + 1, a}, Pos{1, b + 1, b}};
}

TEST(RangeTest, String) {
  EXPECT_EQ((Range{"a.vyr", Pos{3, 5, 20}, Pos{3, 9, 24}}).String(), "a.vyr:3,5-9");
  EXPECT_EQ((Range{"a.vyr", Pos{3, 5, 20}, Pos{4, 2, 30}}).String(), "a.vyr:3,5-4,2");
  // The zero range has equal lines, so it takes the short form, with nothing before the colon.
  EXPECT_EQ(Range{}.String(), ":0,0-0");
}

TEST(RangeTest, ContainsAndEmpty) {
  const Range r = R(2, 4);
  EXPECT_FALSE(r.ContainsOffset(1));
  EXPECT_TRUE(r.ContainsOffset(2));
  EXPECT_TRUE(r.ContainsOffset(3));
  EXPECT_FALSE(r.ContainsOffset(4));
  EXPECT_TRUE(r.ContainsPos(Pos{9, 9, 3}));  // only the byte offset counts
  EXPECT_FALSE(r.ContainsPos(Pos{1, 3, 4}));
  EXPECT_FALSE(r.Empty());
  EXPECT_TRUE(R(3, 3).Empty());
  // An empty range does not contain even its own start, since 3 < 3 is false.
  EXPECT_FALSE(R(3, 3).ContainsOffset(3));
  // Emptiness ignores lines and columns.
  EXPECT_TRUE((Range{"f", Pos{1, 1, 5}, Pos{2, 7, 5}}).Empty());
}

TEST(RangeTest, PtrIsACopy) {
  Range r = R(0, 1);
  std::optional<Range> p = r.Ptr();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, r);
  // Changing the original afterwards shows that the copy shares nothing with it.
  r.Filename = "other";
  EXPECT_EQ(p->Filename, "f.vyr");
}

TEST(RangeTest, SliceBytes) {
  const std::string buf = "0123456789";
  EXPECT_EQ(R(2, 5).SliceBytes(buf), "234");
  EXPECT_TRUE(R(2, 5).CanSliceBytes(buf));
  EXPECT_TRUE(R(0, 10).CanSliceBytes(buf));
  // A start equal to the buffer length is still valid when the range is empty.
  EXPECT_TRUE(R(10, 10).CanSliceBytes(buf));
  // Clamping turns -3 into 0 and 100 into 10, which gives the whole buffer although the strict
  // check refuses the range.
  EXPECT_EQ(R(-3, 100).SliceBytes(buf), buf);
  EXPECT_FALSE(R(-3, 100).CanSliceBytes(buf));
  // A reversed range gives an empty slice instead of failing.
  EXPECT_EQ(R(8, 5).SliceBytes(buf), "");
  EXPECT_FALSE(R(8, 5).CanSliceBytes(buf));
  EXPECT_FALSE(R(0, 11).CanSliceBytes(buf));
  // Both offsets clamp to 10, leaving nothing between them.
  EXPECT_EQ(R(12, 20).SliceBytes(buf), "");
  // The slice is a view into the buffer.
  EXPECT_EQ(R(2, 5).SliceBytes(buf).data(), buf.data() + 2);
}

TEST(RangeTest, Overlaps) {
  struct Case {
    Range a, b;
    bool want;
  };
  const Case cases[] = {
      {R(0, 5), R(5, 10), true},  // touching counts
      {R(5, 10), R(0, 5), true},          {R(0, 5), R(6, 10), false},
      {R(0, 10), R(3, 4), true},  // containment
      {R(3, 4), R(0, 10), true},          {R(0, 5), R(2, 8), true},
      {R(0, 5), R(0, 5, "g.vyr"), false}, {R(3, 3), R(0, 10), false},  // empty overlaps nothing
      {R(0, 10), R(3, 3), false},         {R(3, 3), R(3, 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Overlaps(c.b), c.want) << c.a.String() << " vs " << c.b.String();
  }
}

TEST(RangeTest, Overlap) {
  EXPECT_EQ(R(0, 5).Overlap(R(5, 10)), R(5, 5));  // touching: empty at the touching offset
  EXPECT_EQ(R(0, 5).Overlap(R(6, 10)), R(0, 0));  // none: empty at this range's start
  // The empty result sits at the start of the range the method is called on, even when the other
  // range lies before it.
  EXPECT_EQ(R(4, 9).Overlap(R(0, 2)), R(4, 4));
  EXPECT_EQ(R(0, 5).Overlap(R(2, 8)), R(2, 5));
  EXPECT_EQ(R(2, 8).Overlap(R(0, 5)), R(2, 5));
  EXPECT_EQ(R(0, 10).Overlap(R(3, 4)), R(3, 4));
  // The result keeps this range's file name.
  EXPECT_EQ(R(0, 5, "x").Overlap(R(0, 5, "y")), R(0, 0, "x"));
}

TEST(RangeTest, PartitionAround) {
  // The three parts join without a gap: 0 to 3, 3 to 6, 6 to 10.
  const Range::Partition p = R(0, 10).PartitionAround(R(3, 6));
  EXPECT_EQ(p.Before, R(0, 3));
  EXPECT_EQ(p.Overlap, R(3, 6));
  EXPECT_EQ(p.After, R(6, 10));

  // The other range begins before this one, so the part before the overlap is empty at byte 2.
  const Range::Partition edge = R(2, 8).PartitionAround(R(0, 5));
  EXPECT_EQ(edge.Before, R(2, 2));
  EXPECT_EQ(edge.Overlap, R(2, 5));
  EXPECT_EQ(edge.After, R(5, 8));

  // Touching ranges share only the empty range at 5, and all three parts become that range, so
  // bytes 0 to 5 appear in none of them.
  const Range::Partition touching = R(0, 5).PartitionAround(R(5, 10));
  EXPECT_EQ(touching.Before, R(5, 5));
  EXPECT_EQ(touching.Overlap, R(5, 5));
  EXPECT_EQ(touching.After, R(5, 5));

  const Range::Partition apart = R(0, 5).PartitionAround(R(6, 10));
  EXPECT_EQ(apart.Before, R(0, 0));
  EXPECT_EQ(apart.Overlap, R(0, 0));
  EXPECT_EQ(apart.After, R(0, 0));
}

TEST(RangeTest, RangeBetween) {
  const Range a{"a.vyr", Pos{1, 1, 0}, Pos{1, 2, 1}};
  const Range b{"b.vyr", Pos{2, 1, 10}, Pos{2, 4, 13}};
  // The second range's file name is dropped without any check that the files match.
  EXPECT_EQ(RangeBetween(a, b), (Range{"a.vyr", Pos{1, 1, 0}, Pos{2, 4, 13}}));
}

TEST(RangeTest, RangeOver) {
  const Range empty = R(7, 7);
  const Range full = R(2, 4, "g.vyr");
  // The empty range leaves no trace: neither its offset 7 nor its file name reaches the result.
  EXPECT_EQ(RangeOver(empty, full), full);
  EXPECT_EQ(RangeOver(full, empty), full);
  // The gap from 3 to 5 is covered too.
  EXPECT_EQ(RangeOver(R(0, 3), R(5, 9)), R(0, 9));
  EXPECT_EQ(RangeOver(R(5, 9), R(0, 3)), R(0, 9));
  EXPECT_EQ(RangeOver(R(0, 10), R(3, 4)), R(0, 10));
  // Ties take b's positions, whose lines and columns may differ.
  const Range a{"a", Pos{1, 1, 0}, Pos{1, 5, 4}};
  const Range b{"b", Pos{9, 9, 0}, Pos{9, 9, 4}};
  // The file name still comes from the first range, though both positions come from the second.
  EXPECT_EQ(RangeOver(a, b), (Range{"a", Pos{9, 9, 0}, Pos{9, 9, 4}}));
}

}  // namespace
}  // namespace ovpolicy::vyr
