/*
 * Checks which misspelt attributes the sweep reports, and where, by parsing short expressions and
 * comparing rendered diagnostics with expected text. `Attrs` supplies the typed but unknown value
 * that references resolve against, `Lines` flattens diagnostics to strings and `Missing` builds
 * the expected ones. The tests start from single expressions, go on to a whole policy's expression
 * set, and then drive the walker and its record of clean references directly. Two shortcuts,
 * skipping expressions that read no schema root and skipping names already found clean, are held
 * to the findings of the plain walk.
 */
#include "policy/schemavalidate/sweep.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "policy/schemavalidate/find_testing.h"
#include "policy/schemavalidate/reads.h"
#include "policy/schemavalidate/sweep_walker.h"
#include "testsupport/policy_files.h"
#include "value/value.h"
#include "vyr/json/expression.h"
#include "vyr/json/parser.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using testing::Type;

value::TypedValue Attrs() {
  // Unknown but not of the dynamic type, so `SweepExpressionSets` does not return early and a
  // reference is judged by the type alone.
  return value::UnknownVal(
      Type(R"(["object",{"name":"string","list":["list",["object",{"name":"string"}]],)"
           R"("obj":["object",{"inner":["object",{"deep":"string"}]}]}])"));
}

// "SUMMARY: DETAIL @ SUBJECT" of each diagnostic.
std::vector<std::string> Lines(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    // A diagnostic may come without a subject; the line then ends after "@ ".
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
  // An empty `want` has several causes: the root is no schema root (`local.x.nmae`), the index key
  // is not constant (`attrs[local.k].x`), a guard encloses the reference, or a `for` variable
  // shadows the root. Plain `try` is no guard, since guards are matched by their full `core::`
  // name.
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
    // ASSERT ends the test before a badly parsed expression is used, while the EXPECT below lets
    // the remaining cases run.
    ASSERT_FALSE(parsed.Diags.HasErrors()) << c.src << ": " << parsed.Diags.Error();
    EXPECT_EQ(Lines(SweepExpression(parsed.Expr, Attrs(), Attrs())), c.want) << c.src;
  }
  EXPECT_TRUE(SweepExpression(nullptr, Attrs(), Attrs()).empty());
}

TEST(SweepExpressionTest, JsonFormReadsItsVariablesWithoutExemptions) {
  // The raw string keeps its own double quotes, so the content is one JSON string and column 1 is
  // its opening quote.
  auto parsed = vyr::json::ParseFileContent(
      R"("${core::try(attrs.nmae, 1)}${attrs.nmae}${local.x}")", "e", vyr::Pos{1, 1, 0});
  ASSERT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
  auto expr = vyr::json::Expression::New(parsed.Root);
  // A JSON expression is not a native syntax node, so the sweep falls back to its `Variables()`.
  // That list carries no trace of the enclosing call, and the reference inside `core::try` is
  // reported as well; `local.x` is passed over for its root.
  EXPECT_EQ(Lines(SweepExpression(expr, Attrs(), Attrs())),
            (std::vector<std::string>{Missing("nmae", "19-24"), Missing("nmae", "36-41")}));
}

// Expressions that read a schema root only through a local, a for variable or another
// expression, beside ones that read it directly.
constexpr const char* kMixedPolicies = R"(
locals {
  xs = ["a"]
}
resource_policy "t" "mixed" {
  operations = ["update"]
  locals {
    n    = attrs.nmae
    kept = local.xs
  }
  filter = local.n != null
  enforce {
    condition     = [for attrs in local.xs : attrs.zzz] == [] && attrs.name != ""
    error_message = "${local.kept[0]} ${attrs.nmae}"
  }
  enforce {
    condition     = core::length(local.xs) > 0
    info_message  = "fine"
    error_message = "no ${core::try(attrs.nmae, "")} ${prior_attrs.nmae}"
  }
  enforcement_level = "advisory"
}
)";

// Uses `SweepExpression` as the yardstick: it walks every expression in full, without the lookup
// of references or a shared record of clean ones.
TEST(SweepExpressionTest, ASetSweepsAsItsExpressionsOneByOne) {
  auto engine = testsupport::BuildEngine({{"p/a.policy.vyr", kMixedPolicies}});
  auto sets = engine->PolicyExpressionsFor(types::PolicyType::ResourcePolicy, "t");
  ASSERT_EQ(sets.size(), 1U);
  const PolicyExpressionSet& set = sets.front();
  ASSERT_NE(set.Policy, nullptr);
  // The policy's references stand for every one of its expressions, in the same order.
  std::vector<const vyr::Expression*> fromRefs;
  std::vector<const runtime::ExpressionRefs*> known;
  PolicyExpressionRefs(*set.Policy, known);
  for (const auto* refs : known) fromRefs.push_back(refs->Expr().get());
  std::vector<const vyr::Expression*> exprs;
  std::vector<std::string> oneByOne;
  for (const auto& e : set.Expressions) {
    exprs.push_back(e.get());
    for (const auto& line : Lines(SweepExpression(e, Attrs(), Attrs()))) oneByOne.push_back(line);
  }
  // Compares pointers, not text, because the sweep finds an expression's references by the
  // identity of its node.
  EXPECT_EQ(fromRefs, exprs);
  // Both `attrs.nmae` findings count, as they sit in different expressions and repeats are dropped
  // only within one walk. The shadowed `attrs.zzz` and the guarded `attrs.nmae` add nothing.
  ASSERT_EQ(oneByOne.size(), 3U);  // the local, the first message, `prior_attrs`
  // With the policy's references (which leave out expressions that read no schema root) and
  // without them (every expression walked), the findings are those of the expressions.
  PolicyExpressionSet bare = set;
  // Without a policy the list of known references stays empty, so no expression can be skipped.
  bare.Policy = nullptr;
  for (const auto& s : {set, bare}) {
    // One set is far below `kSweepChunk`, so this runs on the calling thread and does not exercise
    // the slicing.
    EXPECT_EQ(Lines(SweepExpressionSets({s}, Attrs(), Attrs(), "t")), oneByOne);
  }
}

TEST(SweepWalkerTest, CleanReferencesServeOnlyTheSameRootAndNames) {
  // The two roots have different types on purpose: `name` exists in `attrs` only. If the key left
  // out the root, a clean `attrs.name` would hide the finding for `prior_attrs.name`.
  const vyr::EvalContextPtr ctx = vyr::EvalContext::New(vyr::EvalContext::VariableMap{
      {"attrs", Attrs()},
      {"prior_attrs", value::UnknownVal(Type(R"(["object",{"other":"string"}])"))}});
  // Each expression walked after all those above it with one record of clean references, and
  // alone without it: the findings agree.
  const std::string srcs[] = {
      "attrs.name",       "prior_attrs.name", "attrs.nmae", "attrs.nmae",
      "attrs.obj.inner",  "attrs.obj.innr",   "attrs.obj",  "attrs[\"name\"] == attrs.name",
      "prior_attrs.name", "attrs.name.x",
  };
  // Declared outside the loop so that it carries over from one expression to the next; it may be
  // shared only because every walker resolves in the same `ctx`.
  CleanReferences clean;
  std::size_t findings = 0;
  for (const auto& src : srcs) {
    auto parsed = vyr::vyrsyntax::ParseExpression(src, "e", vyr::Pos{1, 1, 0});
    ASSERT_FALSE(parsed.Diags.HasErrors()) << src << ": " << parsed.Diags.Error();
    const auto* native = dynamic_cast<const vyr::vyrsyntax::Expression*>(parsed.Expr.get());
    ASSERT_NE(native, nullptr);
    // New walkers for each source, because a walker drops diagnostics it has already reported:
    // reusing one would swallow the second `attrs.nmae`.
    SchemaTraversalWalker shared(ctx.get(), &clean);
    SchemaTraversalWalker alone(ctx.get());
    const auto got = Lines(vyr::vyrsyntax::Walk(*native, shared));
    EXPECT_EQ(got, Lines(vyr::vyrsyntax::Walk(*native, alone))) << src;
    findings += got.size();
  }
  // Guards against both walks agreeing on nothing. `prior_attrs.name` and `attrs.nmae` fail twice
  // each, `attrs.obj.innr` and `attrs.name.x` once each: 2 + 2 + 1 + 1 = 6.
  EXPECT_EQ(findings, 6U);
}

TEST(SweepWalkerTest, CleanReferenceKeys) {
  // The length 9 is needed because the names are joined by NUL characters, at which a plain C
  // string would end: 5 + 1 + 1 + 1 + 1. An index step gives the empty key, which keeps the
  // reference out of the record.
  const std::pair<std::string, std::string> cases[] = {
      {"attrs.a.b", std::string("attrs\0a\0b", 9)},
      {"prior_attrs", "prior_attrs"},
      {"attrs[\"a\"]", ""},
  };
  for (const auto& [src, want] : cases) {
    auto parsed = vyr::vyrsyntax::ParseExpression(src, "e", vyr::Pos{1, 1, 0});
    ASSERT_FALSE(parsed.Diags.HasErrors()) << src << ": " << parsed.Diags.Error();
    const auto vars = parsed.Expr->Variables();
    ASSERT_EQ(vars.size(), 1U) << src;
    EXPECT_EQ(CleanReferences::KeyOf(vars.front()), want) << src;
  }
}

TEST(SweepExpressionTest, ReadsSchemaRootOfVariables) {
  struct Case {
    std::string src;
    bool reads;
  };
  // The answer may be true without need, as for the guarded `core::try(attrs.a, 1)`, which costs
  // only a walk that finds nothing. A wrong false would lose findings, since the sweep then skips
  // the expression. Only the root name counts, so `local.attrs` does not read the schema.
  const Case cases[] = {
      {"attrs.a", true},
      {"prior_attrs", true},
      {"local.attrs == meta.prior_attrs", false},
      {"[for attrs in local.xs : attrs.a]", false},
      {"core::try(attrs.a, 1)", true},
      {"\"${var.x}\"", false},
  };
  for (const auto& c : cases) {
    auto parsed = vyr::vyrsyntax::ParseExpression(c.src, "e", vyr::Pos{1, 1, 0});
    ASSERT_FALSE(parsed.Diags.HasErrors()) << c.src << ": " << parsed.Diags.Error();
    EXPECT_EQ(ReadsSchemaRoot(parsed.Expr->Variables()), c.reads) << c.src;
  }
}

}  // namespace
}  // namespace ovpolicy::policy::schemavalidate
