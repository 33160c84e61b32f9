/*
 * Checks the order, union, removal and equality of mark sets on three marks, two of which share a
 * text but differ in kind.
 */
#include "value/marks.h"

#include <gtest/gtest.h>

namespace ovpolicy::value {
namespace {

constexpr MarkKind kOtherKind("other.");

TEST(MarkSetTest, OrderUnionAndEquality) {
  Mark sens = SensitiveMark();
  Mark a(kValueMark, "A");
  Mark other(kOtherKind, "Sensitive");
  // `sens` is given twice and kept once, hence three marks; "lang." sorts before "other.", and "A"
  // before "Sensitive".
  MarkSet set{sens, other, a, sens};
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set.DebugString(), "{lang.A, lang.Sensitive, other.Sensitive}");
  EXPECT_TRUE(set.Contains(other));
  EXPECT_FALSE(sens == other);  // same text, different kinds
  EXPECT_EQ(MarkSet{a}.Union(MarkSet{sens}), (MarkSet{sens, a}));
  EXPECT_EQ(set.Union(MarkSet{a}), set);
  EXPECT_EQ(MarkSet().Union(set), set);
  EXPECT_EQ(set.Without(a), (MarkSet{sens, other}));
  // Removing the last mark must equal a default-constructed set.
  EXPECT_EQ(MarkSet{a}.Without(a), MarkSet());
  EXPECT_TRUE(MarkSet().empty());
  EXPECT_TRUE(MarkSet{}.Items().empty());
  EXPECT_EQ(Mark(kValueMark, "Sensitive"), sens);
  EXPECT_EQ(other.DebugString(), "other.Sensitive");
}

}  // namespace
}  // namespace ovpolicy::value
