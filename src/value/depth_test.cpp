// The depth limit, and recursion within a small stack.

#include <gtest/gtest.h>

#include "value/convert.h"
#include "value/stack_testing.h"
#include "value/value.h"

namespace ovpolicy::value {
namespace {

TypedValue Chain(int depth) {
  TypedValue v = StringVal("x");
  for (int i = 1; i < depth; ++i) v = TupleVal({v}).value();
  return v;
}

TEST(DepthTest, TupleChainLimit) {
  TypedValue v = Chain(kMaxValueDepth);
  EXPECT_EQ(v.Depth(), kMaxValueDepth);
  auto over = TupleVal({v});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "value is nested too deeply");
  EXPECT_EQ(ListVal({v}).error().Message(), "value is nested too deeply");
  EXPECT_EQ(SetVal({v}).error().Message(), "value is nested too deeply");
  EXPECT_EQ(MapVal({{"k", v}}).error().Message(), "value is nested too deeply");
  EXPECT_EQ(ObjectVal({{"k", v}}).error().Message(), "value is nested too deeply");
  EXPECT_EQ(ListValOrTuple({v}).error().Message(), "value is nested too deeply");
  // The type counts too: an unknown of a deep type inside a tuple.
  ValueType t = ValueType::String();
  for (int i = 1; i < kMaxValueDepth; ++i) t = ValueType::List(t);
  EXPECT_FALSE(TupleVal({UnknownVal(t)}));
}

using testing::kDeepValueStack;
using testing::RunOnStack;

TEST(DepthTest, DeepValuesOnSmallStack) {
  ASSERT_TRUE(RunOnStack(kDeepValueStack, [] {
    TypedValue marked = StringVal("x").Mark(SensitiveMark());
    for (int i = 1; i < kMaxValueDepth; ++i) marked = TupleVal({marked}).value();
    TypedValue plain = Chain(kMaxValueDepth);
    EXPECT_TRUE(marked.ContainsMarked());
    auto [unmarked, marks] = marked.UnmarkDeep();
    EXPECT_TRUE(marks.Contains(SensitiveMark()));
    EXPECT_TRUE(unmarked.RawEquals(plain));
    TypedValue eq = Equals(marked, plain);
    EXPECT_TRUE(eq.HasMark(SensitiveMark()));
    EXPECT_TRUE(eq.Unmark().first.True());
    TypedValue shorter = plain.Index(NumberIntVal(0));
    EXPECT_EQ(SetVal({shorter, shorter}).value().LengthInt(), 1);
    int visited = 0;
    Walk(plain, [&](const ValuePath&, const TypedValue&) {
      ++visited;
      return true;
    });
    EXPECT_EQ(visited, kMaxValueDepth);
    EXPECT_EQ(plain.Type().Depth(), kMaxValueDepth);
    EXPECT_TRUE(plain.Type() == unmarked.Type());
    // Dropping the last handles releases the whole chain here.
    marked = TypedValue();
    plain = TypedValue();
    unmarked = TypedValue();
  }));
}

// Every level carries a mark of its own, so each step of the recursion has marks to take off,
// compare and put back: the deepest value the library builds, at its heaviest.
TEST(DepthTest, MarkOnEveryLevelOnSmallStack) {
  ASSERT_TRUE(RunOnStack(kDeepValueStack, [] {
    const Mark& sens = SensitiveMark();
    TypedValue marked = StringVal("x").Mark(sens);
    TypedValue plain = StringVal("x");
    ValueType listType = ValueType::String();
    for (int i = 1; i < kMaxValueDepth; ++i) {
      // Tuples, objects and lists in turn, each level marked.
      switch (i % 3) {
        case 0:
          marked = TupleVal({marked}).value();
          plain = TupleVal({plain}).value();
          break;
        case 1:
          marked = ObjectVal({{"a", marked}}).value();
          plain = ObjectVal({{"a", plain}}).value();
          break;
        default:
          marked = ListVal({marked}).value();
          plain = ListVal({plain}).value();
          break;
      }
      marked = marked.Mark(sens);
    }
    ASSERT_EQ(marked.Depth(), kMaxValueDepth);
    EXPECT_TRUE(marked.HasMark(sens));
    EXPECT_TRUE(marked.ContainsMarked());
    EXPECT_FALSE(plain.ContainsMarked());

    auto [unmarked, marks] = marked.UnmarkDeep();
    EXPECT_TRUE(marks.Contains(sens));
    EXPECT_FALSE(unmarked.ContainsMarked());
    EXPECT_TRUE(unmarked.RawEquals(plain));
    EXPECT_FALSE(marked.RawEquals(plain));

    TypedValue eq = Equals(marked, plain);
    EXPECT_TRUE(eq.HasMark(sens));
    EXPECT_TRUE(eq.Unmark().first.True());

    // Conversion to the value's own type walks every level and keeps every mark.
    auto same = Convert(marked, marked.Type());
    ASSERT_TRUE(same.has_value()) << same.error().Text();
    EXPECT_TRUE(same->RawEquals(marked));

    int visited = 0;
    int markedSeen = 0;
    Walk(marked, [&](const ValuePath&, const TypedValue& v) {
      ++visited;
      if (v.HasMark(sens)) ++markedSeen;
      return true;
    });
    EXPECT_EQ(visited, kMaxValueDepth);
    EXPECT_EQ(markedSeen, kMaxValueDepth);

    marked = TypedValue();
    plain = TypedValue();
    unmarked = TypedValue();
    same = TypedValue();
  }));
}

}  // namespace
}  // namespace ovpolicy::value
