// The depth limit, and recursion within a small stack.

#include <pthread.h>

#include <gtest/gtest.h>

#include <functional>

#include "value/value.h"

namespace ovpolicy::value {
namespace {

TypedValue Chain(int depth) {
  TypedValue v = StringVal("x");
  for (int i = 1; i < depth; ++i) v = TupleVal({v}).value();
  return v;
}

// Runs `f` on a thread with a 2 MiB stack.
void OnSmallStack(std::function<void()> f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
  pthread_t t;
  auto body = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, &f), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(DepthTest, TupleChainLimit) {
  TypedValue v = Chain(kMaxValueDepth);
  EXPECT_EQ(v.Depth(), kMaxValueDepth);
  auto over = TupleVal({v});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "value is nested too deeply");
  EXPECT_EQ(ListVal({v}).error().message(), "value is nested too deeply");
  EXPECT_EQ(SetVal({v}).error().message(), "value is nested too deeply");
  EXPECT_EQ(MapVal({{"k", v}}).error().message(), "value is nested too deeply");
  EXPECT_EQ(ObjectVal({{"k", v}}).error().message(), "value is nested too deeply");
  EXPECT_EQ(ListValOrTuple({v}).error().message(), "value is nested too deeply");
  // The type counts too: an unknown of a deep type inside a tuple.
  ValueType t = ValueType::String();
  for (int i = 1; i < kMaxValueDepth; ++i) t = ValueType::List(t);
  EXPECT_FALSE(TupleVal({UnknownVal(t)}));
}

TEST(DepthTest, DeepValuesOnSmallStack) {
  OnSmallStack([] {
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
  });
}

}  // namespace
}  // namespace ovpolicy::value
