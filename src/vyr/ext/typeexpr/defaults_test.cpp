#include "vyr/ext/typeexpr/defaults.h"

#include <gtest/gtest.h>

#include <string>

#include "value/refine.h"
#include "value/value.h"
#include "vyr/ext/typeexpr/type_constraint.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::ext::typeexpr {
namespace {

using value::TypedValue;
using value::ValueType;

DefaultsPtr ReadDefaults(const std::string& type) {
  auto parsed = vyrsyntax::ParseExpression(type, "t.vyr", vyr::kInitialPos);
  TypeConstraintResult r = TypeConstraintWithDefaults(*parsed.Expr);
  EXPECT_TRUE(r.Diags.empty()) << type << ": " << r.Diags.Error();
  EXPECT_NE(r.Defaults, nullptr) << type;
  return r.Defaults;
}

TypedValue Val(const std::string& src) {
  auto parsed = vyrsyntax::ParseExpression(src, "t.vyr", vyr::kInitialPos);
  vyr::ValueResult r = parsed.Expr->Value(nullptr);
  EXPECT_FALSE(r.Diags.HasErrors()) << src << ": " << r.Diags.Error();
  return r.Value;
}

const char* const kObj = "object({a = string, b = optional(number, 3)})";

TEST(DefaultsTest, ObjectAttributes) {
  DefaultsPtr d = ReadDefaults(kObj);
  EXPECT_EQ(d->Apply(Val("{a = \"x\"}")).DebugString(), Val("{a = \"x\", b = 3}").DebugString());
  EXPECT_TRUE(d->Apply(Val("{a = \"x\", b = null}")).RawEquals(Val("{a = \"x\", b = 3}")));
  EXPECT_TRUE(d->Apply(Val("{a = \"x\", b = 5}")).RawEquals(Val("{a = \"x\", b = 5}")));
  // An attribute that is there but unknown stays unknown, refined as not null.
  TypedValue withUnknown = value::ObjectVal({{"a", value::StringVal("x")},
                                             {"b", value::UnknownVal(ValueType::Number())}})
                               .value();
  TypedValue applied = d->Apply(withUnknown);
  TypedValue b = applied.GetAttr("b");
  EXPECT_FALSE(b.IsKnown());
  EXPECT_TRUE(b.Range().DefinitelyNotNull());
  // An attribute of the dynamic type is not refined.
  TypedValue dyn = value::ObjectVal({{"b", value::DynamicVal()}}).value();
  EXPECT_TRUE(d->Apply(dyn).GetAttr("b").RawEquals(value::DynamicVal()));
}

TEST(DefaultsTest, NullAndUnknownValuesStayAsTheyAre) {
  DefaultsPtr d = ReadDefaults(kObj);
  TypedValue null = value::NullVal(ValueType::EmptyObject());
  EXPECT_TRUE(d->Apply(null).RawEquals(null));
  TypedValue unknown = value::UnknownVal(ValueType::EmptyObject());
  EXPECT_TRUE(d->Apply(unknown).RawEquals(unknown));
  // Values of other kinds come back unchanged.
  EXPECT_TRUE(d->Apply(value::StringVal("s")).RawEquals(value::StringVal("s")));
}

TEST(DefaultsTest, MarksStayOnTheResult) {
  DefaultsPtr d = ReadDefaults(kObj);
  TypedValue marked = Val("{a = \"x\"}").Mark(value::SensitiveMark());
  TypedValue applied = d->Apply(marked);
  EXPECT_TRUE(applied.HasMark(value::SensitiveMark()));
  EXPECT_TRUE(applied.Unmark().first.RawEquals(Val("{a = \"x\", b = 3}")));
}

TEST(DefaultsTest, Collections) {
  DefaultsPtr list = ReadDefaults(std::string("list(") + kObj + ")");
  TypedValue nullB =
      value::ObjectVal({{"a", value::StringVal("x")}, {"b", value::NullVal(ValueType::Number())}})
          .value();
  TypedValue listVal = value::ListVal({nullB, Val("{a = \"y\", b = 1}")}).value();
  EXPECT_TRUE(list->Apply(listVal).RawEquals(
      value::ListVal({Val("{a = \"x\", b = 3}"), Val("{a = \"y\", b = 1}")}).value()));
  // A tuple value is read against the list node element by element.
  EXPECT_TRUE(list->Apply(Val("[{a = \"x\"}, {c = true}]"))
                  .RawEquals(Val("[{a = \"x\", b = 3}, {c = true, b = 3}]")));

  DefaultsPtr tuple = ReadDefaults(std::string("tuple([string, ") + kObj + "])");
  EXPECT_TRUE(
      tuple->Apply(Val("[\"s\", {a = \"x\"}]")).RawEquals(Val("[\"s\", {a = \"x\", b = 3}]")));

  DefaultsPtr map = ReadDefaults(std::string("map(") + kObj + ")");
  // An object value read against a map node uses the one element node for every attribute.
  EXPECT_TRUE(map->Apply(Val("{k = {a = \"x\"}, l = {}}"))
                  .RawEquals(Val("{k = {a = \"x\", b = 3}, l = {b = 3}}")));
}

TEST(DefaultsTest, EmptyCollectionsKeepTheirType) {
  DefaultsPtr list = ReadDefaults(std::string("list(") + kObj + ")");
  TypedValue empty = value::ListValEmpty(ValueType::EmptyObject());
  EXPECT_TRUE(list->Apply(empty).RawEquals(empty));
  TypedValue emptySet = value::SetValEmpty(ValueType::String());
  EXPECT_TRUE(list->Apply(emptySet).RawEquals(emptySet));
  TypedValue emptyMap = value::MapValEmpty(ValueType::String());
  EXPECT_TRUE(list->Apply(emptyMap).RawEquals(emptyMap));
}

TEST(DefaultsTest, UnificationOrFallback) {
  // The default of b is a list, which no text converts to.
  const std::string obj = "object({a = string, b = optional(list(number), [1])})";
  // A list value read against a tuple node: only the element at position 1 gets defaults, so
  // the elements no longer share a type and the result is a tuple.
  DefaultsPtr tuple = ReadDefaults("tuple([string, " + obj + "])");
  TypedValue list = value::ListVal({Val("{a = \"x\"}"), Val("{a = \"y\"}")}).value();
  TypedValue applied = tuple->Apply(list);
  EXPECT_TRUE(applied.Type().IsTuple()) << applied.DebugString();
  EXPECT_TRUE(applied.RawEquals(
      value::TupleVal({Val("{a = \"x\"}"),
                       value::ObjectVal({{"a", value::StringVal("y")},
                                         {"b", value::ListVal({value::NumberIntVal(1)}).value()}})
                           .value()})
          .value()));

  // A map value whose elements end up of one type stays a map.
  DefaultsPtr map = ReadDefaults(std::string("map(") + kObj + ")");
  TypedValue m = value::MapVal({{"k", Val("{a = \"x\"}")}, {"l", Val("{a = \"y\"}")}}).value();
  TypedValue mapped = map->Apply(m);
  EXPECT_TRUE(mapped.Type().IsMap()) << mapped.DebugString();
  EXPECT_TRUE(mapped.RawEquals(
      value::MapVal({{"k", Val("{a = \"x\", b = 3}")}, {"l", Val("{a = \"y\", b = 3}")}}).value()));

  // A map value read against an object node: only attribute k gets defaults, the element
  // types differ, and the result is an object.
  DefaultsPtr outer = ReadDefaults("object({k = " + obj + "})");
  TypedValue asObject = outer->Apply(m);
  EXPECT_TRUE(asObject.Type().IsObject()) << asObject.DebugString();
  EXPECT_TRUE(asObject.RawEquals(
      value::ObjectVal(
          {{"k", value::ObjectVal({{"a", value::StringVal("x")},
                                   {"b", value::ListVal({value::NumberIntVal(1)}).value()}})
                     .value()},
           {"l", Val("{a = \"y\"}")}})
          .value()));
  // Where the element types unify with conversions, the map stays a map: text and number
  // attributes meet as a map of text.
  TypedValue unified = ReadDefaults("object({k = " + std::string(kObj) + "})")->Apply(m);
  EXPECT_TRUE(unified.Type().IsMap()) << unified.DebugString();

  // A set whose elements unify stays a set.
  DefaultsPtr set = ReadDefaults(std::string("set(") + kObj + ")");
  TypedValue s = value::SetVal({Val("{a = \"x\"}")}).value();
  TypedValue setApplied = set->Apply(s);
  EXPECT_TRUE(setApplied.Type().IsSet());
  EXPECT_TRUE(setApplied.RawEquals(value::SetVal({Val("{a = \"x\", b = 3}")}).value()));
}

TEST(DefaultsTest, NestedDefaultObject) {
  // The default of x is itself completed by x's own defaults.
  DefaultsPtr d = ReadDefaults(std::string("object({x = optional(") + kObj + ", {a = \"s\"})})");
  EXPECT_TRUE(d->Apply(Val("{}")).RawEquals(Val("{x = {a = \"s\", b = 3}}")));
  EXPECT_TRUE(d->Apply(Val("{x = {a = \"t\"}}")).RawEquals(Val("{x = {a = \"t\", b = 3}}")));
}

}  // namespace
}  // namespace ovpolicy::vyr::ext::typeexpr
