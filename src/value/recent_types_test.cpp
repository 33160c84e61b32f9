// Structures built one after another from values: a type made for an earlier structure serves a
// later one only when it is that structure's own type.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "value/value.h"

namespace ovpolicy::value {
namespace {

using Pairs = std::vector<std::pair<std::string, TypedValue>>;

// The helpers take their arguments by value and move them on, so a caller that passes a named
// vector, as the sharing test does with attrs, keeps its own copy for the next call.
TypedValue Obj(Pairs attrs) { return ObjectVal(std::move(attrs)).value(); }
TypedValue Tup(std::vector<TypedValue> elems) { return TupleVal(std::move(elems)).value(); }
TypedValue Lst(std::vector<TypedValue> elems) { return ListVal(std::move(elems)).value(); }

ValueType ObjType(std::vector<Attribute> attrs) { return ValueType::Object(std::move(attrs)); }

// Each case builds `first`, then `second`, and checks the type of `second` against `want`.
struct Case {
  const char* name;
  // Functions rather than finished values, so that the loop decides the order: first is built
  // right before second, with no structure of another case in between.
  std::function<TypedValue()> first;
  std::function<TypedValue()> second;
  ValueType want;
};

TEST(RecentTypesTest, ALaterStructureHasItsOwnType) {
  const ValueType& S = ValueType::String();
  const ValueType& N = ValueType::Number();
  const ValueType& B = ValueType::Bool();
  const Case cases[] = {
      {"object, other attribute type",
       [] {
         return Obj({{"a", NumberIntVal(1)}, {"b", StringVal("x")}});
       },
       [] {
         // Only the type of a changes here. A match on the names, the count or the last attribute
         // would hand back the earlier type.
         return Obj({{"a", StringVal("y")}, {"b", StringVal("x")}});
       },
       ObjType({{"a", S}, {"b", S}})},
      {"object, other name",
       [] {
         return Obj({{"a", NumberIntVal(1)}});
       },
       [] {
         return Obj({{"b", NumberIntVal(1)}});
       },
       ObjType({{"b", N}})},
      {"object, one more attribute",
       [] {
         return Obj({{"a", NumberIntVal(1)}});
       },
       [] {
         // The earlier attributes are a prefix of these, so the count has to be compared too.
         return Obj({{"a", NumberIntVal(1)}, {"c", True()}});
       },
       ObjType({{"a", N}, {"c", B}})},
      {"object, one attribute fewer",
       [] {
         return Obj({{"a", NumberIntVal(1)}, {"c", True()}});
       },
       [] {
         return Obj({{"a", NumberIntVal(1)}});
       },
       ObjType({{"a", N}})},
      {"object, names given out of order",
       [] {
         return Obj({{"a", True()}, {"b", NumberIntVal(2)}});
       },
       [] {
         // By position both objects hold bool, then number, but under swapped names. Once sorted
         // by name, this one is a number and b bool, so matching types by position alone would
         // give the wrong type.
         return Obj({{"b", True()}, {"a", NumberIntVal(2)}});
       },
       ObjType({{"a", N}, {"b", B}})},
      {"object, equal but separately made nested type",
       [] {
         return Obj({{"l", Obj({{"x", True()}})}});
       },
       [] {
         // The outer name l matches the earlier object; the difference sits one level down, in y
         // against x.
         return Obj({{"l", Obj({{"y", True()}})}});
       },
       ObjType({{"l", ObjType({{"y", B}})}})},
      {"tuple, other element type",
       [] {
         return Tup({StringVal("a"), True()});
       },
       [] {
         return Tup({StringVal("a"), NumberIntVal(3)});
       },
       ValueType::Tuple({S, N})},
      {"tuple, other length",
       [] {
         return Tup({StringVal("a"), True()});
       },
       [] { return Tup({StringVal("a")}); }, ValueType::Tuple({S})},
      {"list, other element type", [] { return Lst({True()}); },
       [] { return Lst({NumberIntVal(1)}); }, ValueType::List(N)},
      {"set after list of one element type", [] { return Lst({True()}); },
       [] { return SetVal({True()}).value(); }, ValueType::Set(B)},
      {"map after list of one element type", [] { return Lst({True()}); },
       [] {
         // The element type is the same bool as in the list just built, so the kind is what tells
         // the two types apart.
         return MapVal({{"k", True()}}).value();
       },
       ValueType::Map(B)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypedValue first = c.first();
    TypedValue second = c.second();
    EXPECT_EQ(second.Type(), c.want);
    // Guards the table itself: a case whose two types were equal could not show a wrong reuse.
    EXPECT_NE(second.Type(), first.Type());
  }
}

TEST(RecentTypesTest, ARepeatedStructureSharesOneTypeNode) {
  TypedValue name = StringVal("n");
  Pairs attrs = {{"name", name}, {"count", NumberIntVal(2)}};
  TypedValue a = Obj(attrs);
  TypedValue b = Obj(attrs);
  // SameNode asks for one shared node, which is stricter than ==, since == also accepts equal
  // types made separately.
  EXPECT_TRUE(b.Type().SameNode(a.Type()));
  EXPECT_TRUE(Tup({name, True()}).Type().SameNode(Tup({name, False()}).Type()));
  EXPECT_TRUE(Lst({True()}).Type().SameNode(Lst({False()}).Type()));
}

TEST(RecentTypesTest, ATypeMadeOnOneThreadServesAnother) {
  // Each thread keeps its own types; what one thread made is read by the other as it is.
  TypedValue made;
  std::thread t([&] { made = Obj({{"a", Lst({True()})}}); });
  // The join comes before made is read, so the two threads do not touch it at the same time.
  t.join();
  TypedValue here = Obj({{"a", Lst({True()})}});
  // Equality is enough here: the types may be separate nodes made on different threads.
  EXPECT_EQ(here.Type(), made.Type());
  EXPECT_TRUE(here.RawEquals(made));
}

}  // namespace
}  // namespace ovpolicy::value
