/*
 * Checks which piece of source text a path or a diagnostic is mapped to. Each test parses a
 * one-line configuration, asks for a range, and compares its byte offsets with those of the
 * expected text found in the same source. The cases cover steps that can be followed, steps that
 * stop the walk early, keys that need an evaluation context, and the fallback for a missing
 * attribute.
 */
#include "policy/diagnostics/attribute_range.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "policy/diagnostics/builder.h"
#include "value/value.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::diagnostics {
namespace {

using value::ValuePath;

// Gives the tests parsed attributes and a way to state an expected range as text rather than as
// hand-counted offsets.
class AttributeRangeTest : public ::testing::Test {
 protected:
  // Parses `src` and returns its attribute `name`.
  std::shared_ptr<const vyr::Attribute> Attr(std::string_view src, const std::string& name) {
    auto parsed = vyr::vyrsyntax::ParseConfig(src, "mock.policytest.vyr", vyr::kInitialPos);
    EXPECT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
    files_.push_back(parsed.File);
    auto attrs = parsed.File->Body->JustAttributes();
    EXPECT_FALSE(attrs.Diags.HasErrors()) << attrs.Diags.Error();
    // `at` throws when the attribute is missing, which fails the test here instead of passing a
    // null attribute on.
    return attrs.Attributes.at(name);
  }

  // The byte offsets [start, end) of `text` in `src`.
  static std::pair<std::int64_t, std::int64_t> Span(std::string_view src, std::string_view text) {
    // Finds the first occurrence, so the expected text must not appear earlier in the source with
    // another meaning.
    const auto at = src.find(text);
    EXPECT_NE(at, std::string_view::npos) << text;
    return {static_cast<std::int64_t>(at), static_cast<std::int64_t>(at + text.size())};
  }

  // Reduces a range to its byte offsets, so line and column numbers are not compared.
  static std::pair<std::int64_t, std::int64_t> Bytes(const vyr::Range& r) {
    return {r.Start.Byte, r.End.Byte};
  }

  // Keeps the parsed files until the test ends, so whatever an attribute still refers to in its
  // file stays alive.
  std::vector<std::shared_ptr<const vyr::File>> files_;
};

TEST_F(AttributeRangeTest, PathTable) {
  const std::string src =
      "tags = { env = \"prod\", \"cost-center\" = 12, owners = [\"a\", \"b\"], nested = { k = [7] "
      "} }\n";
  auto attr = Attr(src, "tags");
  // Bytes 200 to 204 lie past the end of the source, so a fallback returned by mistake cannot
  // equal an expected span.
  const vyr::Range fallback{"mock.policytest.vyr", {9, 1, 200}, {9, 5, 204}};
  const ValuePath root;
  // Starts at the brace, not at `tags`: a path that leads nowhere gives the range of the
  // expression, without the attribute's name.
  const std::string_view whole =
      "{ env = \"prod\", \"cost-center\" = 12, owners = [\"a\", \"b\"], nested = { k = [7] } }";

  struct Case {
    const char* name;
    ValuePath path;
    std::string_view want;  // the text whose range is expected
  };
  const std::vector<Case> cases = {
      {"owners then index 1", root.GetAttr("owners").Index(value::NumberIntVal(1)), "\"b\""},
      {"owners then index 5 stops at the list",
       root.GetAttr("owners").Index(value::NumberIntVal(5)), "[\"a\", \"b\"]"},
      {"owners then index -1 stops at the list",
       root.GetAttr("owners").Index(value::NumberIntVal(-1)), "[\"a\", \"b\"]"},
      {"owners then fractional index stops at the list",
       root.GetAttr("owners").Index(value::NumberFloatVal(0.5)), "[\"a\", \"b\"]"},
      {"env", root.GetAttr("env"), "\"prod\""},
      {"string index reads like an attribute", root.Index(value::StringVal("env")), "\"prod\""},
      {"quoted key", root.Index(value::StringVal("cost-center")), "12"},
      {"absent key gives the whole object", root.GetAttr("missing"), whole},
      {"deep path", root.GetAttr("nested").GetAttr("k").Index(value::NumberIntVal(0)), "7"},
      {"index into a map by number stops", root.Index(value::NumberIntVal(0)), whole},
      {"bool key stops", root.Index(value::True()), whole},
      {"step below a leaf stops at the leaf", root.GetAttr("env").GetAttr("x"), "\"prod\""},
      {"empty path gives the whole expression", root, whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vyr::Range got = AttributeRangeFromPath(c.path, attr.get(), nullptr, fallback);
    EXPECT_EQ(Bytes(got), Span(src, c.want));
    EXPECT_EQ(got.Filename.Str(), "mock.policytest.vyr");
  }
  // The path could be followed in a real attribute; the null attribute alone brings the fallback.
  EXPECT_EQ(AttributeRangeFromPath(root.GetAttr("env"), nullptr, nullptr, fallback), fallback);
}

// A call is neither a static object nor a static list, so the first step already fails. The keys
// inside its arguments are not searched, even though "env" and "owner" are spelled out there.
TEST_F(AttributeRangeTest, ComputedValuesStopTheWalk) {
  const std::string src = "tags = merge({ env = \"prod\" }, { owner = \"x\" })\n";
  auto attr = Attr(src, "tags");
  const vyr::Range fallback;
  for (const ValuePath& path : {ValuePath().GetAttr("env"), ValuePath().GetAttr("owner"),
                                ValuePath().Index(value::NumberIntVal(0))}) {
    vyr::Range got = AttributeRangeFromPath(path, attr.get(), nullptr, fallback);
    EXPECT_EQ(Bytes(got), Span(src, "merge({ env = \"prod\" }, { owner = \"x\" })"));
  }
}

TEST_F(AttributeRangeTest, KeysEvaluateInTheContext) {
  // The parentheses make the first key an expression to evaluate, while the bare `other` stands
  // for its own name.
  const std::string src = "tags = { (local.k) = \"v\", other = \"w\" }\n";
  auto attr = Attr(src, "tags");
  vyr::EvalContext::VariableMap vars;
  auto local = value::ObjectVal({{"k", value::StringVal("env")}});
  ASSERT_TRUE(local.has_value());
  vars["local"] = *local;
  auto ctx = vyr::EvalContext::New(std::move(vars));
  const vyr::Range fallback;
  // With the context the computed key is "env"; without one it fails to evaluate and is
  // skipped, so the walk stops at the object.
  EXPECT_EQ(
      Bytes(AttributeRangeFromPath(ValuePath().GetAttr("env"), attr.get(), ctx.get(), fallback)),
      Span(src, "\"v\""));
  EXPECT_EQ(
      Bytes(AttributeRangeFromPath(ValuePath().GetAttr("env"), attr.get(), nullptr, fallback)),
      Span(src, "{ (local.k) = \"v\", other = \"w\" }"));
  // The bare key needs no context, and the computed key before it, which fails to decode, does not
  // hide it.
  EXPECT_EQ(
      Bytes(AttributeRangeFromPath(ValuePath().GetAttr("other"), attr.get(), nullptr, fallback)),
      Span(src, "\"w\""));
}

// Covers the three outcomes in turn: a path in the diagnostic, no path, and no attribute.
TEST_F(AttributeRangeTest, FromDiagnostic) {
  const std::string src = "tags = { env = \"prod\" }\n";
  auto attr = Attr(src, "tags");
  const vyr::Range fallback{"mock.policytest.vyr", {5, 1, 100}, {5, 4, 103}};

  auto withPath = Error("Boom").WithAttribute(ValuePath().GetAttr("env")).Build();
  EXPECT_EQ(Bytes(AttributeRangeFromDiagnostic(*withPath, attr.get(), nullptr, fallback)),
            Span(src, "\"prod\""));

  auto noPath = Error("Boom").Build();
  // Without a path the range is that of the whole attribute, so it includes the name and the
  // equals sign, unlike an empty path.
  EXPECT_EQ(Bytes(AttributeRangeFromDiagnostic(*noPath, attr.get(), nullptr, fallback)),
            Span(src, "tags = { env = \"prod\" }"));
  EXPECT_EQ(AttributeRangeFromDiagnostic(*withPath, nullptr, nullptr, fallback), fallback);
}

}  // namespace
}  // namespace ovpolicy::policy::diagnostics
