/*
 * Tests the filter check through a table of passing and failing filters, then the schema-backed
 * and dynamic callbacks through the values they return. The schemas are tiny JSON type texts, and
 * failures are compared by their full message.
 */
#include "policy/schemavalidate/callbacks.h"

#include <gtest/gtest.h>

#include <string>

#include "policy/schemavalidate/find_testing.h"
#include "value/value.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using testing::Type;
using value::TypedValue;

// ObjectVal can fail, so value() is taken on the assumption that the test's attributes form a
// valid object.
TypedValue Obj(std::vector<std::pair<std::string, TypedValue>> attrs) {
  return value::ObjectVal(std::move(attrs)).value();
}

TEST(CheckTypeFilterTest, Errors) {
  // One number and one string attribute are enough to reach each outcome: a fit, a conversion, a
  // failed conversion and an unknown name.
  const TypeMap types{{"t", Type(R"(["object",{"n":"number","s":"string"}])")}};
  struct Case {
    const char* name;
    std::string type;
    TypedValue filter;
    std::string want;  // empty: passes
  };
  // The "fits" case passes a string to the number attribute, so it also shows that convertible
  // values are accepted. The "map" case is empty and still fails, since its type is not an object.
  const Case cases[] = {
      {"fits", "t", Obj({{"n", value::StringVal("12")}}), ""},
      {"empty filter", "t", value::EmptyObjectVal(), ""},
      {"unknown value", "t", Obj({{"s", value::UnknownVal(value::ValueType::String())}}), ""},
      {"unknown type", "u", value::EmptyObjectVal(), R"(unknown resource type "u")"},
      {"null", "t", value::NullVal(value::ValueType::EmptyObject()),
       R"(filters for resource type "t" must be an object)"},
      {"string", "t", value::StringVal("x"), R"(filters for resource type "t" must be an object)"},
      {"map", "t", value::MapValEmpty(value::ValueType::String()),
       R"(filters for resource type "t" must be an object)"},
      // Attributes in byte order: "a" is reported before "n" and "z".
      {"missing", "t",
       Obj({{"z", value::True()}, {"a", value::True()}, {"n", value::StringVal("x")}}),
       R"(resource type "t" has no attribute "a")"},
      {"no conversion", "t", Obj({{"n", value::StringVal("ten")}}),
       R"(resource type "t" attribute "n": a number is required)"},
  };
  for (const auto& c : cases) {
    auto got = CheckTypeFilter(types, "resource", c.type, c.filter);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
      // The result is the whole schema type, even when the filter names only some attributes or
      // none.
      EXPECT_EQ(got.value(), types.at("t")) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Message(), c.want) << c.name;
    }
  }
}

TEST(SchemaCallbacksTest, AnswerUnknownValuesOfTheSchemaTypes) {
  ProviderSchema p;
  p.Type = "p";
  p.Resources["r"] = Type(R"(["object",{"a":"string"}])");
  p.DataSources["d"] = Type(R"(["object",{"b":"bool"}])");
  // The callbacks refer to `p` rather than copy it, so `p` is declared before them and outlives
  // them.
  lang::Callbacks cb = SchemaCallbacks(p);
  auto list = cb.GetResources(trace::Context(), "r", value::EmptyObjectVal());
  ASSERT_TRUE(list.has_value());
  EXPECT_FALSE(list.value().IsKnown());
  EXPECT_EQ(list.value().Type(), value::ValueType::List(p.Resources["r"]));
  // The string "true" converts to the bool attribute `b`, so the filter passes, yet the answer is
  // an unknown of the whole type and does not carry the filter's value.
  auto ds = cb.GetDataSource(trace::Context(), "d", Obj({{"b", value::StringVal("true")}}));
  ASSERT_TRUE(ds.has_value());
  EXPECT_FALSE(ds.value().IsKnown());
  EXPECT_EQ(ds.value().Type(), p.DataSources["d"]);
  // Each callback reads its own map.
  auto wrongMap = cb.GetDataSource(trace::Context(), "r", value::EmptyObjectVal());
  ASSERT_FALSE(wrongMap.has_value());
  EXPECT_EQ(wrongMap.error().Message(), R"(unknown data source type "r")");
}

TEST(DynamicCallbacksTest, AnswerUnknownForAnything) {
  lang::Callbacks cb = DynamicCallbacks();
  // Both callbacks have the same function type, which lets one loop run over them.
  for (const auto& fn : {cb.GetResources, cb.GetDataSource}) {
    // CheckTypeFilter would reject both this type name and this non-object filter, so a success
    // shows that neither is checked.
    auto got = fn(trace::Context(), "anything", value::StringVal("not even an object"));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got.value().RawEquals(value::DynamicVal()));
  }
}

}  // namespace
}  // namespace ovpolicy::policy::schemavalidate
