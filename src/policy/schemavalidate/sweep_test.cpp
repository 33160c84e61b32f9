#include "policy/schemavalidate/sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/schemavalidate/find_testing.h"
#include "value/value.h"
#include "vyr/json/expression.h"
#include "vyr/json/parser.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using testing::Type;

value::TypedValue Attrs() {
  return value::UnknownVal(
      Type(R"(["object",{"name":"string","list":["list",["object",{"name":"string"}]],)"
           R"("obj":["object",{"inner":["object",{"deep":"string"}]}]}])"));
}

// "SUMMARY: DETAIL @ SUBJECT" of each diagnostic.
std::vector<std::string> Lines(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back(d->Summary + ": " + d->Detail + " @ " + (d->Subject ? d->Subject->String() : ""));
  }
  return out;
}

std::string Missing(const std::string& name, const std::string& at) {
  return "Unsupported attribute: This object does not have an attribute named \"" + name +
         "\". @ e:1," + at;
}

TEST(SweepExpressionTest, NativeExpressions) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"attrs.name == local.x.nmae", {}},
      {"attrs.nmae", {Missing("nmae", "6-11")}},
      {"prior_attrs.nmae", {Missing("nmae", "12-17")}},
      // The index and the traversal inside it find the same attribute: reported once.
      {"attrs.nmae[1+1]", {Missing("nmae", "6-11")}},
      // A string key into an object is an attribute step.
      {"attrs[\"nmae\"]", {Missing("nmae", "6-14")}},
      {"attrs.obj[\"inner\"][\"dep\"]", {Missing("dep", "19-26")}},
      {"attrs.obj.inner.deeep", {Missing("deeep", "16-22")}},
      {"(attrs.obj).innr", {Missing("innr", "12-17")}},
      {"attrs.list[*].nmae", {Missing("nmae", "14-19")}},
      {"attrs[local.k].x", {}},
      {"core::try(attrs.nmae, \"\")", {}},
      {"core::can(core::try(attrs.a, attrs.b))", {}},
      {"try(attrs.nmae, \"\")", {Missing("nmae", "10-15")}},
      {"[for attrs in local.xs: attrs.zzz]", {}},
      {"{for k, attrs in local.xs: k => attrs.zzz if attrs.q}", {}},
      {"[for x in attrs.lst: x.q]", {Missing("lst", "16-20")}},
      // Scopes opened inside a guard are not left open after it, nor the other way round.
      {"core::try([for attrs in local.xs: attrs.a], 1) == attrs.nmae", {Missing("nmae", "56-61")}},
      {"[for attrs in local.xs: core::try(attrs.a, 1)] == attrs.nmae", {Missing("nmae", "56-61")}},
  };
  for (const auto& c : cases) {
    auto parsed = vyr::vyrsyntax::ParseExpression(c.src, "e", vyr::Pos{1, 1, 0});
    ASSERT_FALSE(parsed.Diags.HasErrors()) << c.src << ": " << parsed.Diags.Error();
    EXPECT_EQ(Lines(SweepExpression(parsed.Expr, Attrs(), Attrs())), c.want) << c.src;
  }
  EXPECT_TRUE(SweepExpression(nullptr, Attrs(), Attrs()).empty());
}

TEST(SweepExpressionTest, JsonFormReadsItsVariablesWithoutExemptions) {
  auto parsed = vyr::json::ParseFileContent(
      R"("${core::try(attrs.nmae, 1)}${attrs.nmae}${local.x}")", "e", vyr::Pos{1, 1, 0});
  ASSERT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
  auto expr = vyr::json::Expression::New(parsed.Root);
  EXPECT_EQ(Lines(SweepExpression(expr, Attrs(), Attrs())),
            (std::vector<std::string>{Missing("nmae", "19-24"), Missing("nmae", "36-41")}));
}

}  // namespace
}  // namespace ovpolicy::policy::schemavalidate
