/*
 * Pins down how a mock value is fitted to a resource schema, first against one object type and
 * then against the releases of a provider. The first group calls PrepareMockValue with a schema
 * built here, and its last argument tells whether the object sits inside a collection. The second
 * group builds contributions by hand, resolves them with NewResolvedSchemas and passes the result
 * to PrepareResourceMock. In both groups a test compares the returned value with RawEquals or by
 * type, and checks the diagnostics that come with it.
 */
#include "validate/mock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "validate/resolved_schemas.h"
#include "value/marks.h"
#include "value/type.h"
#include "value/value.h"
#include "vyr/range.h"

namespace ovpolicy::validate {
namespace {

using value::ValueType;

// The two attribute names matter to the table test below: "aaa" sorts before both, "o" falls
// between them and "zzz" sorts after both, so an unknown name can be placed at either end or in
// the middle.
ValueType Schema() {
  return ValueType::Object({{"name", ValueType::String()}, {"versioning", ValueType::Bool()}});
}

// The baseline: both attributes are present with the exact schema types, so fitting must change
// nothing and report nothing.
TEST(PrepareMockValueTest, AnObjectThatFitsAsItIsComesBackAsItIs) {
  auto v = *value::ObjectVal(
      {{"name", value::StringVal("bucket-1")}, {"versioning", value::BoolVal(true)}});
  MockFit f = PrepareMockValue(v, Schema(), {}, vyr::Range{}, false);
  EXPECT_TRUE(f.Diags.empty());
  EXPECT_TRUE(f.Value.RawEquals(v));
}

// A null without a type is accepted for an attribute, but it must not stay untyped: the result has
// to carry the full schema type.
TEST(PrepareMockValueTest, AnUntypedNullAttributeTakesTheSchemaType) {
  auto v = *value::ObjectVal(
      {{"name", value::NullVal(ValueType::Dynamic())}, {"versioning", value::BoolVal(true)}});
  MockFit f = PrepareMockValue(v, Schema(), {}, vyr::Range{}, false);
  EXPECT_TRUE(f.Diags.empty());
  // The value has to differ from the input here, because the null of dynamic type was replaced by
  // a null of string type.
  EXPECT_FALSE(f.Value.RawEquals(v));
  EXPECT_TRUE(f.Value.Type() == Schema());
}

// With the last argument true, an attribute left out is filled with a null of its schema type, so
// the result has the whole schema type. The table below shows that the same gap stays open when
// the argument is false.
TEST(PrepareMockValueTest, AnObjectInsideACollectionGetsItsMissingAttributes) {
  auto v = *value::ObjectVal({{"name", value::StringVal("bucket-1")}});
  MockFit f = PrepareMockValue(v, Schema(), {}, vyr::Range{}, true);
  EXPECT_TRUE(f.Diags.empty());
  EXPECT_TRUE(f.Value.Type() == Schema());
  EXPECT_TRUE(
      f.Value.RawEquals(*value::ObjectVal({{"name", value::StringVal("bucket-1")},
                                           {"versioning", value::NullVal(ValueType::Bool())}})));
}

// Objects whose attributes all fit as written come back as they are; any other comes back
// fitted, with the diagnostics of what does not fit, whichever end of the schema's names the
// odd attribute sorts to.
TEST(PrepareMockValueTest, ObjectsAreKeptOnlyWhenEveryAttributeFits) {
  // These helpers keep the table rows short. `obj` dereferences the result of ObjectVal directly,
  // so the rows must hold attributes from which an object can be built.
  const auto str = [](const char* s) { return value::StringVal(s); };
  const auto obj = [](std::vector<std::pair<std::string, value::TypedValue>> attrs) {
    return *value::ObjectVal(std::move(attrs));
  };
  const value::TypedValue nullBool = value::NullVal(ValueType::Bool());
  const value::TypedValue yes = value::BoolVal(true);
  // A row gives the input, whether it counts as inside a collection, the expected value and the
  // expected diagnostic summaries. Leaving `want` empty is right both for a clean fit and for a
  // refused value, since a value with findings is expected back unchanged.
  const struct {
    const char* name;
    value::TypedValue v;
    bool inside;
    std::optional<value::TypedValue> want;  // none: the value as given
    std::vector<std::string> summaries;
  } cases[] = {
      {"all fit", obj({{"name", str("b")}, {"versioning", yes}}), false, std::nullopt, {}},
      {"all fit inside", obj({{"name", str("b")}, {"versioning", yes}}), true, std::nullopt, {}},
      {"fewer, outside", obj({{"versioning", yes}}), false, std::nullopt, {}},
      {"last missing inside",
       obj({{"name", str("b")}}),
       true,
       obj({{"name", str("b")}, {"versioning", nullBool}}),
       {}},
      {"first missing inside",
       obj({{"versioning", yes}}),
       true,
       obj({{"name", value::NullVal(ValueType::String())}, {"versioning", yes}}),
       {}},
      {"unknown before every name",
       obj({{"aaa", str("x")}, {"name", str("b")}}),
       false,
       std::nullopt,
       {"Unknown resource mock attribute"}},
      {"unknown after every name",
       obj({{"name", str("b")}, {"zzz", str("x")}}),
       false,
       std::nullopt,
       {"Unknown resource mock attribute"}},
      {"unknown between the names",
       obj({{"name", str("b")}, {"o", yes}, {"versioning", yes}}),
       true,
       std::nullopt,
       {"Unknown resource mock attribute"}},
      {"wrong primitive type",
       obj({{"name", str("b")}, {"versioning", str("yes")}}),
       false,
       std::nullopt,
       {"Invalid resource mock attribute type"}},
      {"null of another type",
       obj({{"name", str("b")}, {"versioning", value::NullVal(ValueType::String())}}),
       false,
       obj({{"name", str("b")}, {"versioning", nullBool}}),
       {}},
      {"marked attribute",
       obj({{"name", str("b").Mark(value::SensitiveMark())}, {"versioning", yes}}),
       false,
       std::nullopt,
       {}},
  };
  // For example, "null of another type" passes a string null for the bool attribute `versioning`:
  // no finding is expected, and the null comes back retyped as bool. "wrong primitive type" passes
  // the string "yes" instead, which is a finding and leaves the value alone.
  for (const auto& c : cases) {
    MockFit f = PrepareMockValue(c.v, Schema(), {}, vyr::Range{}, c.inside);
    std::vector<std::string> summaries;
    for (const auto& d : f.Diags) summaries.push_back(d->Summary);
    // Comparing the whole list checks the number of findings as well as their text, so a repeated
    // diagnostic fails the row.
    EXPECT_EQ(summaries, c.summaries) << c.name;
    const value::TypedValue& want = c.want ? *c.want : c.v;
    EXPECT_TRUE(f.Value.RawEquals(want)) << c.name << ": " << f.Value.DebugString();
  }
}

// The releases of a provider are fitted one by one: a release whose type differs only in
// attributes the value does not set gives the same clean fit, and one that differs in an
// attribute the value sets gives its own findings, marked as that release's.
TEST(PrepareResourceMockTest, EachReleaseFitsTheAttributesTheValueSets) {
  // Both contributions use the same provider type and the same resource name. NewResolvedSchemas
  // therefore files them as two versions of one provider, and the second claim on "example_bucket"
  // is no collision.
  const auto release = [](Bound bound, std::string version, ValueType bucket) {
    ProviderContribution c;
    c.Type = "example";
    c.LocalNames = {"example"};
    c.Bound = bound;
    c.Version = std::move(version);
    c.Resources["example_bucket"] = std::move(bucket);
    return c;
  };
  const ValueType tags = ValueType::Object({{"env", ValueType::String()}});
  const ValueType numberTags = ValueType::Object({{"env", ValueType::Number()}});
  const auto bucket = [](std::vector<value::Attribute> attrs) {
    return ValueType::Object(std::move(attrs));
  };
  // The value sets three attributes, one of them a nested object, so a release can disagree with
  // it at the top level or one level down.
  const auto v = *value::ObjectVal({{"name", value::StringVal("b")},
                                    {"tags", *value::ObjectVal({{"env", value::StringVal("dev")}})},
                                    {"versioning", value::BoolVal(true)}});
  // The lower release matches the value exactly in each row, which leaves the upper release as the
  // only possible source of findings.
  const ValueType lower =
      bucket({{"name", ValueType::String()}, {"tags", tags}, {"versioning", ValueType::Bool()}});
  // Rows vary only the upper release. Added attributes such as `class` and `zone` are not set by
  // the value and must cause no finding, while dropping or retyping `versioning`, or retyping
  // `tags.env` to a number, must cause exactly one.
  const struct {
    const char* name;
    ValueType upper;
    std::vector<std::string> summaries;
  } cases[] = {
      {"the same type", lower, {}},
      {"an attribute added",
       bucket({{"class", ValueType::String()},
               {"name", ValueType::String()},
               {"tags", tags},
               {"versioning", ValueType::Bool()},
               {"zone", ValueType::String()}}),
       {}},
      {"an attribute the value sets dropped",
       bucket({{"name", ValueType::String()}, {"tags", tags}}),
       {"Unknown resource mock attribute"}},
      {"an attribute the value sets retyped",
       bucket({{"name", ValueType::String()}, {"tags", tags}, {"versioning", ValueType::String()}}),
       {"Invalid resource mock attribute type"}},
      {"a nested attribute retyped",
       bucket({{"name", ValueType::String()},
               {"tags", numberTags},
               {"versioning", ValueType::Bool()}}),
       {"Invalid resource mock attribute type"}},
  };
  for (const auto& c : cases) {
    auto schemas = NewResolvedSchemas(
        {release(Bound::Lower, "1.0.0", lower), release(Bound::Upper, "2.0.0", c.upper)});
    MockFit f = PrepareResourceMock(schemas.get(), "example_bucket", v, vyr::Range{});
    std::vector<std::string> summaries;
    for (const auto& d : f.Diags) {
      summaries.push_back(d->Summary);
      // The detail has to name release 2.0.0, because that is the one whose type differs; a
      // finding without it could not be traced to its release.
      EXPECT_NE(d->Detail.find("v2.0.0"), std::string::npos) << c.name << ": " << d->Detail;
    }
    EXPECT_EQ(summaries, c.summaries) << c.name;
    // The value is expected back as given in each row, including those with findings.
    EXPECT_TRUE(f.Value.RawEquals(v)) << c.name << ": " << f.Value.DebugString();
  }
}

// A value that no release takes as it is comes back fitted (a null typed by the schema), or as
// given with the findings of every release when it does not fit.
TEST(PrepareResourceMockTest, AValueNotTakenAsItIsIsFittedForEveryRelease) {
  // Both releases share this one type, so whatever the fit does for one of them it must do for the
  // other.
  const ValueType bucket =
      ValueType::Object({{"name", ValueType::String()}, {"versioning", ValueType::Bool()}});
  const auto release = [&bucket](Bound bound, std::string version) {
    ProviderContribution c;
    c.Type = "example";
    c.LocalNames = {"example"};
    c.Bound = bound;
    c.Version = std::move(version);
    c.Resources["example_bucket"] = bucket;
    return c;
  };
  auto schemas =
      NewResolvedSchemas({release(Bound::Lower, "1.0.0"), release(Bound::Upper, "2.0.0")});

  // The untyped null fits neither release as it stands, so the value has to go through fitting.
  // Both releases then agree on a string null for `name`.
  const auto untyped = *value::ObjectVal(
      {{"name", value::NullVal(ValueType::Dynamic())}, {"versioning", value::BoolVal(true)}});
  MockFit fitted = PrepareResourceMock(schemas.get(), "example_bucket", untyped, vyr::Range{});
  EXPECT_TRUE(fitted.Diags.empty()) << fitted.Diags.Error();
  EXPECT_TRUE(fitted.Value.RawEquals(*value::ObjectVal(
      {{"name", value::NullVal(ValueType::String())}, {"versioning", value::BoolVal(true)}})))
      << fitted.Value.DebugString();

  // The string "yes" is refused for the bool `versioning` by both releases, yet a single
  // diagnostic is expected: the identical finding must not be reported once per release.
  const auto wrong =
      *value::ObjectVal({{"name", value::StringVal("b")}, {"versioning", value::StringVal("yes")}});
  MockFit refused = PrepareResourceMock(schemas.get(), "example_bucket", wrong, vyr::Range{});
  // This must be an ASSERT, since the next line indexes the first diagnostic.
  ASSERT_EQ(refused.Diags.size(), 1u) << refused.Diags.Error();
  EXPECT_EQ(refused.Diags[0]->Summary, "Invalid resource mock attribute type");
  EXPECT_TRUE(refused.Value.RawEquals(wrong));
}

}  // namespace
}  // namespace ovpolicy::validate
