/*
 * Pins the rules for finding a case's operation, mostly with tables of inputs and expected
 * results. The first tests feed hand-built values to the emptiness, inference and metadata
 * functions; the last ones parse and decode small sources, because static emptiness depends on the
 * expression nodes that a parser makes. Two helpers build object and map values, and a third turns
 * native source into a decoded test file. Table loops print a name or the values on failure, so
 * the broken row can be found.
 */
#include "test/inference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/configs/test_file.h"
#include "value/type.h"
#include "value/value.h"
#include "vyr/json/file.h"
#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::test {
namespace {

using value::TypedValue;
using value::ValueType;

// `ObjectVal` gives a result that can hold a failure; `.value()` unwraps it, so the tests must
// pass unique names.
TypedValue Obj(std::vector<std::pair<std::string, TypedValue>> attrs) {
  return value::ObjectVal(std::move(attrs)).value();
}

// All values of one map need the same type; the tests here pass strings only.
TypedValue Map(std::vector<std::pair<std::string, TypedValue>> pairs) {
  return value::MapVal(std::move(pairs)).value();
}

// Shows that the type decides. Null of any type is empty, and so is an unknown value whose type
// has no attributes, but an object with one null attribute, an empty map and an empty string are
// not.
TEST(InferenceTest, EmptyStateTable) {
  const struct {
    const char* name;
    TypedValue v;
    bool empty;
  } cases[] = {
      {"no value", TypedValue(), true},
      {"null object", value::NullVal(ValueType::EmptyObject()), true},
      {"null string", value::NullVal(ValueType::String()), true},
      {"empty object", value::EmptyObjectVal(), true},
      {"unknown empty object", value::UnknownVal(ValueType::EmptyObject()), true},
      {"all-null attributes", Obj({{"a", value::NullVal(ValueType::String())}}), false},
      {"one attribute", Obj({{"a", value::StringVal("x")}}), false},
      {"empty map", value::MapValEmpty(ValueType::String()), false},
      {"string", value::StringVal(""), false},
      {"unknown dynamic", value::DynamicVal(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEmptyAttrs(c.v), c.empty) << c.name;
}

// The rows with `allNull` matter most: attributes set to null still declare a state, so `allNull`
// alone as attrs gives "create", and as prior beside empty attrs gives "delete". Present but empty
// states count as absent.
TEST(InferenceTest, OperationFromBlocksTable) {
  const TypedValue full = Obj({{"a", value::StringVal("x")}});
  const TypedValue allNull = Obj({{"a", value::NullVal(ValueType::String())}});
  const TypedValue empty = value::EmptyObjectVal();
  const struct {
    bool ap;
    TypedValue a;
    bool pp;
    TypedValue p;
    const char* want;
  } cases[] = {
      {true, full, false, TypedValue(), "create"},
      {true, full, true, full, "update"},
      {false, TypedValue(), true, full, "delete"},
      {false, TypedValue(), false, TypedValue(), ""},
      {true, empty, true, value::NullVal(ValueType::EmptyObject()), ""},
      {true, allNull, false, TypedValue(), "create"},
      {true, empty, true, allNull, "delete"},
      // A value without its attribute counts as absent.
      {false, full, false, full, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InferOperationFromBlocks(c.ap, c.a, c.pp, c.p), c.want)
        << c.a.DebugString() << " / " << c.p.DebugString();
  }
}

// Blanks around a name are accepted, while capitals, unknown names and values that aren't known
// strings give "". The "map meta" row holds a valid name and still gives "", because only object
// types are read.
TEST(InferenceTest, OperationFromMetadataTable) {
  const struct {
    const char* name;
    TypedValue meta;
    const char* want;
  } cases[] = {
      {"no value", TypedValue(), ""},
      {"null", value::NullVal(ValueType::EmptyObject()), ""},
      {"create", Obj({{"operation", value::StringVal("create")}}), "create"},
      {"trimmed", Obj({{"operation", value::StringVal(" delete\t")}}), "delete"},
      {"capitals", Obj({{"operation", value::StringVal("CREATE")}}), ""},
      {"other name", Obj({{"operation", value::StringVal("read")}}), ""},
      {"number", Obj({{"operation", value::NumberIntVal(1)}}), ""},
      {"unknown", Obj({{"operation", value::UnknownVal(ValueType::String())}}), ""},
      {"null operation", Obj({{"operation", value::NullVal(ValueType::String())}}), ""},
      {"map meta", Map({{"operation", value::StringVal("update")}}), ""},
      {"no operation", Obj({{"x", value::StringVal("update")}}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OperationFromMetadata(c.meta), c.want) << c.name;
}

// Covers three kinds of `meta`: a map whose other entry must survive the change into an object, a
// string that has no attributes to keep, and an unknown object whose attributes can't be read.
TEST(InferenceTest, BuildMetaKeepsAttributesAndReplacesOperation) {
  const TypedValue got = BuildMetaWithOperation(
      Map({{"operation", value::StringVal("CREATE")}, {"x", value::StringVal("y")}}), "update");
  // The expected object lists `operation` first although the function appends it last, so the
  // comparison must not depend on attribute order.
  EXPECT_TRUE(
      got.RawEquals(Obj({{"operation", value::StringVal("update")}, {"x", value::StringVal("y")}})))
      << got.DebugString();
  const TypedValue fromString = BuildMetaWithOperation(value::StringVal("meta"), "");
  EXPECT_TRUE(fromString.RawEquals(Obj({{"operation", value::StringVal("")}})))
      << fromString.DebugString();
  const TypedValue fromUnknown =
      BuildMetaWithOperation(value::UnknownVal(ValueType::EmptyObject()), "create");
  EXPECT_TRUE(fromUnknown.RawEquals(Obj({{"operation", value::StringVal("create")}})));
}

// The states given with `named` would infer "create", so getting `named` back shows that a valid
// operation wins and that `k` is kept.
TEST(InferenceTest, OverrideKeepsAValidOperationAndInfersOtherwise) {
  const TypedValue full = Obj({{"a", value::StringVal("x")}});
  const TypedValue named = Obj({{"operation", value::StringVal("delete")}, {"k", value::True()}});
  EXPECT_TRUE(InferOrOverrideOperation(true, full, false, TypedValue(), named).RawEquals(named));
  // Capitals are no valid name: the inferred operation replaces them.
  const TypedValue capitals = Obj({{"operation", value::StringVal("CREATE")}});
  EXPECT_TRUE(InferOrOverrideOperation(true, full, true, full, capitals)
                  .RawEquals(Obj({{"operation", value::StringVal("update")}})));
  // With no states and no metadata the result is still an object, whose `operation` is the empty
  // string.
  EXPECT_TRUE(InferOrOverrideOperation(false, TypedValue(), false, TypedValue(), TypedValue())
                  .RawEquals(Obj({{"operation", value::StringVal("")}})));
}

// Uses `EXPECT_` macros because the fatal `ASSERT_` ones work only in functions that return void.
configs::TestFile DecodeNative(const std::string& src) {
  auto r = vyr::vyrsyntax::ParseConfig(src, "t.policytest.vyr", vyr::kInitialPos);
  EXPECT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
  configs::TestFile f;
  auto diags = vyr::vyrdecode::DecodeBody(r.File->Body, nullptr, f);
  EXPECT_FALSE(diags.HasErrors()) << diags.Error();
  return f;
}

// The source covers each way to a decision: no attribute, an empty and a filled constructor, a
// literal, and a reference. `local.x` needs no `locals` block, since nothing is evaluated.
TEST(InferenceTest, StaticEmptinessOfNativeExpressions) {
  const configs::TestFile f = DecodeNative(R"(
resource "t" "absent" {}
resource "t" "empty_cons" {
  attrs = {}
  prior_attrs = null
}
resource "t" "full_cons" {
  attrs = { a = null }
}
resource "t" "literal" {
  attrs = 5
}
resource "t" "reference" {
  attrs = local.x
}
)");
  // Fatal, because the loop below indexes five resources.
  ASSERT_EQ(f.Resources.size(), 5u);
  // In source order: absent, `{}`, `{ a = null }`, `5` and `local.x`. Only the last is undecided.
  const struct {
    bool empty, decided;
  } want[] = {{true, true}, {true, true}, {false, true}, {false, true}, {false, false}};
  for (std::size_t i = 0; i < 5; ++i) {
    const StaticEmptiness got = StaticallyEmptyAttrs(f.Resources[i].Attrs.get());
    EXPECT_EQ(got.Empty, want[i].empty) << f.Resources[i].Name;
    EXPECT_EQ(got.Decided, want[i].decided) << f.Resources[i].Name;
  }
  // `prior_attrs = null` takes the literal path, where a null value is empty.
  const StaticEmptiness prior = StaticallyEmptyAttrs(f.Resources[1].PriorAttrs.get());
  EXPECT_TRUE(prior.Empty && prior.Decided);
}

// Expressions from JSON are neither of the two node classes that the function knows, so even `{}`
// stays undecided. `CheckMissingStateBlocks` therefore reports nothing for JSON files.
TEST(InferenceTest, JsonFormIsNeverDecided) {
  auto r = vyr::json::Parse(R"({"resource": {"t": {"n": {"attrs": {}}}}})", "t.policytest.json");
  ASSERT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
  configs::TestFile f;
  auto diags = vyr::vyrdecode::DecodeBody(r.File->Body, nullptr, f);
  ASSERT_FALSE(diags.HasErrors()) << diags.Error();
  ASSERT_EQ(f.Resources.size(), 1u);
  // Must stop the test on failure: a null attribute would be decided as empty, and the checks
  // below would then be about the wrong case.
  ASSERT_TRUE(f.Resources[0].Attrs);
  const StaticEmptiness got = StaticallyEmptyAttrs(f.Resources[0].Attrs.get());
  EXPECT_FALSE(got.Decided);
  EXPECT_FALSE(got.Empty);
}

}  // namespace
}  // namespace ovpolicy::test
