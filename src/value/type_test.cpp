/*
 * Checks how value types are named, compared, stripped of optional markers, matched against
 * constraints and limited in depth. Equality is tested by structure, and `SameNode` is used where
 * a result has to be the same shared node and not just an equal type. Two kinds of failure are
 * kept apart: an undeclared optional attribute comes back as an error in the result, while
 * building on the no-type, asking a string for its element type or nesting too deeply throws
 * `MisuseError`.
 */
#include "value/type.h"

#include <gtest/gtest.h>

#include "value/value.h"

namespace ovpolicy::value {
namespace {

const ValueType& S() { return ValueType::String(); }
const ValueType& N() { return ValueType::Number(); }
const ValueType& D() { return ValueType::Dynamic(); }

TEST(ValueTypeTest, FriendlyNames) {
  // The two names differ so that the capsule row shows which one is used: the friendly name is the
  // first argument.
  auto closure = CapsuleType::Make("expression closure", "closure", {});
  struct Case {
    ValueType type;
    // The columns part only where dynamic occurs: by itself it reads "any type" as a constraint,
    // but as an element, even two lists down, "any single type".
    std::string name, constraint;
  } cases[] = {
      {ValueType::Bool(), "bool", "bool"},
      {N(), "number", "number"},
      {D(), "dynamic", "any type"},
      {ValueType::List(ValueType::Map(S())), "list of map of string", "list of map of string"},
      {ValueType::Set(D()), "set of dynamic", "set of any single type"},
      {ValueType::List(ValueType::List(D())), "list of list of dynamic",
       "list of list of any single type"},
      {ValueType::Object({{"a", S()}}), "object", "object"},
      {ValueType::Tuple({S(), N()}), "tuple", "tuple"},
      {ValueType::Capsule(closure), "expression closure", "expression closure"},
      {ValueType(), "no type", "no type"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.type.FriendlyName(), c.name);
    EXPECT_EQ(c.type.FriendlyNameForConstraint(), c.constraint);
  }
}

TEST(ValueTypeTest, StructuralEquality) {
  auto cap = CapsuleType::Make("type", "type", {});
  auto cap2 = CapsuleType::Make("type", "type", {});
  EXPECT_EQ(ValueType::List(ValueType::Tuple({S(), N()})),
            ValueType::List(ValueType::Tuple({S(), N()})));
  EXPECT_NE(ValueType::List(S()), ValueType::Set(S()));
  EXPECT_NE(ValueType::Tuple({S()}), ValueType::Tuple({S(), S()}));
  EXPECT_NE(ValueType::Map(S()), ValueType::Object({{"a", S()}}));
  EXPECT_EQ(ValueType::Capsule(cap), ValueType::Capsule(cap));
  // Capsule types are equal by identity, not by name: two `Make` calls with the same arguments
  // give different types.
  EXPECT_NE(ValueType::Capsule(cap), ValueType::Capsule(cap2));
  EXPECT_EQ(ValueType(), ValueType());
  EXPECT_NE(ValueType(), D());
  auto opt = ValueType::ObjectWithOptional({{"a", S()}, {"b", N()}}, {"b"}).value();
  // Optional markers count in equality, so types must be stripped before comparing when only names
  // and attribute types matter.
  EXPECT_NE(opt, ValueType::Object({{"a", S()}, {"b", N()}}));
  EXPECT_EQ(opt.WithoutOptionalAttributes(), ValueType::Object({{"a", S()}, {"b", N()}}));
  EXPECT_EQ(ValueType::List(opt).WithoutOptionalAttributes(),
            ValueType::List(ValueType::Object({{"a", S()}, {"b", N()}})));
  // Only equal types are required to agree on the hash; unequal ones may collide, so no inequality
  // is checked.
  EXPECT_EQ(ValueType::List(S()).Hash(), ValueType::List(S()).Hash());
}

TEST(ValueTypeTest, WithoutOptionalAttributesAtEveryDepth) {
  const ValueType opt = ValueType::ObjectWithOptional({{"a", S()}, {"b", N()}}, {"b"}).value();
  const ValueType plain = ValueType::Object({{"a", S()}, {"b", N()}});
  struct Case {
    ValueType in, want;
  };
  const Case cases[] = {
      {ValueType::Set(opt), ValueType::Set(plain)},
      {ValueType::Map(ValueType::List(opt)), ValueType::Map(ValueType::List(plain))},
      {ValueType::Tuple({S(), opt}), ValueType::Tuple({S(), plain})},
      {ValueType::Object({{"x", opt}, {"y", N()}}), ValueType::Object({{"x", plain}, {"y", N()}})},
      {ValueType::ObjectWithOptional({{"x", ValueType::List(opt)}}, {"x"}).value(),
       ValueType::Object({{"x", ValueType::List(plain)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.DebugString());
    // Guards the row itself: were both columns equal, the next check would pass even if stripping
    // did nothing.
    EXPECT_NE(c.in, c.want);
    EXPECT_EQ(c.in.WithoutOptionalAttributes(), c.want);
    // A type without optional sets comes back as the very same node.
    EXPECT_TRUE(c.want.WithoutOptionalAttributes().SameNode(c.want));
  }
}

TEST(ValueTypeTest, ObjectAttributesNfcSortedLaterWins) {
  // Four entries become three attributes: `e` plus U+0301 composes to U+00E9, so the second and
  // fourth entries share a name and the fourth's string type replaces number.
  ValueType t = ValueType::Object({{"b", S()}, {"e\u0301", N()}, {"a", S()}, {"\u00e9", S()}});
  auto attrs = t.Attributes();
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[0].Name, "a");
  EXPECT_EQ(attrs[1].Name, "b");
  EXPECT_EQ(attrs[2].Name, "\u00e9");
  EXPECT_EQ(attrs[2].Type, S());  // the later of the two equal names
  // Lookup composes its argument too, so either spelling finds the attribute stored under the
  // composed name.
  EXPECT_TRUE(t.HasAttribute("e\u0301"));
  EXPECT_TRUE(t.HasAttribute("\u00e9"));
  EXPECT_FALSE(t.HasAttribute("c"));
  EXPECT_EQ(*t.AttributeType("b"), S());
}

TEST(ValueTypeTest, OptionalAttributes) {
  auto t = ValueType::ObjectWithOptional({{"a", S()}, {"b", N()}}, {"b"});
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->IsOptionalAttribute("b"));
  EXPECT_FALSE(t->IsOptionalAttribute("a"));
  auto bad = ValueType::ObjectWithOptional({{"a", S()}}, {"b"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "optional contains undeclared attribute \"b\"");
  // Value types never carry optional markers.
  EXPECT_EQ(NullVal(*t).Type(), ValueType::Object({{"a", S()}, {"b", N()}}));
}

TEST(ValueTypeTest, Conformance) {
  EXPECT_TRUE(ValueType::List(S()).ConformsTo(ValueType::List(D())));
  EXPECT_TRUE(ValueType::Tuple({S(), N()}).ConformsTo(D()));
  EXPECT_TRUE(ValueType::Object({{"a", S()}}).ConformsTo(ValueType::Object({{"a", D()}})));
  EXPECT_FALSE(ValueType::List(S()).ConformsTo(ValueType::Set(D())));
  // Dynamic in the target stands for a type, not for a name: attribute `a` does not match `b`,
  // whatever type `b` accepts.
  EXPECT_FALSE(ValueType::Object({{"a", S()}}).ConformsTo(ValueType::Object({{"b", D()}})));
  // Conformance has a direction: dynamic accepts string when it is in the target, but a dynamic
  // element does not satisfy a string target.
  EXPECT_FALSE(ValueType::List(D()).ConformsTo(ValueType::List(S())));
  auto opt = ValueType::ObjectWithOptional({{"a", S()}}, {"a"}).value();
  // Markers in the target do not block conformance, although the two types compare unequal.
  EXPECT_TRUE(ValueType::Object({{"a", S()}}).ConformsTo(opt));
}

TEST(ValueTypeTest, MisuseAndDepth) {
  EXPECT_THROW(ValueType::List(ValueType()), MisuseError);
  EXPECT_THROW(ValueType::Tuple({S(), ValueType()}), MisuseError);
  EXPECT_THROW(S().ElementType(), MisuseError);
  ValueType t = S();
  // Starts at 1 because the string already has depth 1, so `kMaxValueDepth` - 1 wraps land exactly
  // on the limit and the next one throws.
  for (int i = 1; i < kMaxValueDepth; ++i) t = ValueType::List(t);
  EXPECT_EQ(t.Depth(), kMaxValueDepth);
  EXPECT_THROW(ValueType::List(t), MisuseError);
  // Conformance and stripping have to work on a type at the full permitted depth, not only on
  // shallow ones.
  EXPECT_TRUE(t.ConformsTo(t));
  EXPECT_EQ(t, t.WithoutOptionalAttributes());
}

}  // namespace
}  // namespace ovpolicy::value
