#include "policy/runtime/expression_refs.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "policy/runtime/context.h"
#include "policy/runtime/find_attribute.h"
#include "value/typed_value.h"
#include "vyr/json/expression.h"
#include "vyr/json/parser.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::runtime {
namespace {

ExpressionRefs RefsOfSource(std::string_view src) {
  auto parsed = vyr::vyrsyntax::ParseExpression(src, "t.vyr", vyr::kInitialPos);
  EXPECT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
  return ExpressionRefs(parsed.Expr);
}

TEST(ExpressionRefsTest, ParsesEveryVariableOnceInWalkOrder) {
  ExpressionRefs refs = RefsOfSource("local.a == input.b && attrs.c[0] != nope.d");
  ASSERT_EQ(refs.Variables().size(), 4u);
  ASSERT_EQ(refs.Parsed().size(), 4u);
  const std::vector<ReferenceKind> kinds{ReferenceKind::Local, ReferenceKind::Input,
                                         ReferenceKind::Attrs};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    ASSERT_TRUE(refs.Parsed()[i].IsReference()) << i;
    EXPECT_EQ(refs.Parsed()[i].Kind(), kinds[i]) << i;
    EXPECT_TRUE(refs.Parsed()[i].Diags().empty()) << i;
  }
  EXPECT_EQ(refs.Parsed()[0].Name(), "a");
  EXPECT_EQ(refs.Parsed()[2].Reference().Rest.size(), 1u);  // the index after `attrs.c`
  EXPECT_EQ(refs.Parsed()[2].Reference().Source, refs.Variables()[2].SourceRange());
  EXPECT_EQ(refs.Parsed()[2].Source(), refs.Variables()[2].SourceRange());
  ASSERT_NE(refs.Variables()[2].Node(), nullptr);
  EXPECT_EQ(refs.Parsed()[2].Traversal().Node(), refs.Variables()[2].Node());
  EXPECT_EQ(refs.Parsed()[2].Name(), "c");
  // An unknown root is no reference: its diagnostic is kept in its place.
  EXPECT_FALSE(refs.Parsed()[3].IsReference());
  EXPECT_EQ(refs.Parsed()[3].Diags().size(), 1u);

  addrs::ReferencesResult locals = refs.References(addrs::OnlyLocals);
  ASSERT_EQ(locals.References.size(), 1u);
  EXPECT_EQ(locals.Diags.size(), 1u);
  EXPECT_EQ(refs.References().References.size(), 3u);
}

// The variables are those the expression gives, in its order and without the names a `for`
// expression binds, in both syntaxes; a native tree's are its own traversals, which the
// references keep alive with the tree after the parse result is gone.
TEST(ExpressionRefsTest, VariablesAreTheExpressionsOwnInBothSyntaxes) {
  const struct {
    const char* name;
    vyr::ExpressionPtr expr;
  } cases[] = {
      {"native",
       vyr::vyrsyntax::ParseExpression("[for p in local.ps : p if attrs.n[p] != input.x.y]",
                                       "t.vyr", vyr::kInitialPos)
           .Expr},
      {"json",
       vyr::json::Expression::New(
           vyr::json::ParseFileContent(R"("${[for p in local.ps : p if attrs.n[p] != input.x.y]}")",
                                       "t.json", vyr::kInitialPos)
               .Root)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.expr, nullptr);
    const std::vector<vyr::Traversal> want = c.expr->Variables();
    const ExpressionRefs refs(c.expr);
    ASSERT_EQ(want.size(), 3u);
    ASSERT_EQ(refs.Variables().size(), want.size());
    std::size_t i = 0;
    for (const vyr::vyrsyntax::TraversalView t : refs.Variables()) {
      EXPECT_EQ(t.RootName(), want[i].RootName()) << i;
      EXPECT_EQ(t.size(), want[i].size()) << i;
      EXPECT_EQ(t.SourceRange(), want[i].SourceRange()) << i;
      EXPECT_EQ(refs.Variables()[i].Node(), t.Node()) << i;
      EXPECT_EQ(refs.Variables()[i].Whole(), t.Whole()) << i;
      EXPECT_NE(t.Node() == nullptr, t.Whole() == nullptr) << i;
      ++i;
    }
    EXPECT_EQ(refs.Parsed()[2].Name(), "x");
    EXPECT_EQ(FindAttribute(refs.Variables()), FindAttribute(want));
  }
  // A native traversal is the tree's own, and outlives the parse result through the references.
  std::unique_ptr<ExpressionRefs> refs;
  const vyr::vyrsyntax::ScopeTraversalExpr* inTree = nullptr;
  {
    vyr::ExpressionPtr expr =
        vyr::vyrsyntax::ParseExpression("local.a", "t.vyr", vyr::kInitialPos).Expr;
    const auto* ref = dynamic_cast<const vyr::vyrsyntax::ScopeTraversalExpr*>(expr.get());
    ASSERT_NE(ref, nullptr);
    inTree = ref;
    refs = std::make_unique<ExpressionRefs>(std::move(expr));
  }
  ASSERT_EQ(refs->Variables().size(), 1u);
  EXPECT_EQ(refs->Variables()[0].Node(), inTree);
  ASSERT_EQ(refs->Variables()[0].Kind(1), vyr::vyrsyntax::StepKind::Attr);
  EXPECT_EQ(refs->Variables()[0].Name(1), "a");
}

// The kept diagnostics are never handed out: each evaluation gets and tags its own copies, so
// one evaluation's tags never show in another's diagnostics.
TEST(ExpressionRefsTest, TheFirstConstantValueKeptStaysForEveryThread) {
  const ExpressionRefs constant = RefsOfSource("[1, 2]");
  ASSERT_TRUE(constant.IsConstant());
  EXPECT_EQ(constant.ConstantValue(), nullptr);
  // Eight keepers at once, each with a value of its own: one is published, and every thread
  // reads that one afterwards.
  std::vector<const value::TypedValue*> seen(8, nullptr);
  {
    std::vector<std::jthread> keepers;
    for (int i = 0; i < 8; ++i) {
      keepers.emplace_back([&, i] {
        constant.KeepConstantValue(value::NumberIntVal(i));
        seen[static_cast<std::size_t>(i)] = constant.ConstantValue();
      });
    }
  }
  const value::TypedValue* kept = constant.ConstantValue();
  ASSERT_NE(kept, nullptr);
  for (const value::TypedValue* s : seen) EXPECT_EQ(s, kept);
  const value::TypedValue first = *kept;
  constant.KeepConstantValue(value::NumberIntVal(99));
  EXPECT_EQ(constant.ConstantValue(), kept);
  EXPECT_TRUE(constant.ConstantValue()->RawEquals(first));
  // An expression that reads a variable keeps nothing.
  const ExpressionRefs reading = RefsOfSource("local.x");
  reading.KeepConstantValue(value::NumberIntVal(1));
  EXPECT_EQ(reading.ConstantValue(), nullptr);
}

TEST(ExpressionRefsTest, EveryEvaluationGetsItsOwnCopiesOfTheReferenceDiagnostics) {
  ExpressionRefs refs = RefsOfSource("nope.d");
  Context::Init init;
  init.Functions = std::make_shared<const vyr::EvalContext::FunctionMap>();
  auto ctx = std::make_shared<Context>(init);
  ExpressionResult first = ctx->EvaluateExpression(refs, value::ValueType::Dynamic());
  ExpressionResult second = ctx->EvaluateExpression(refs, value::ValueType::Dynamic());
  ASSERT_EQ(first.Diags.size(), 1u);
  ASSERT_EQ(second.Diags.size(), 1u);
  EXPECT_NE(first.Diags[0].get(), second.Diags[0].get());
  EXPECT_NE(first.Diags[0].get(), refs.Parsed()[0].Diags()[0].get());
  first.Diags[0]->Summary = "changed";
  EXPECT_EQ(second.Diags[0]->Summary, "Unknown reference");
  EXPECT_EQ(refs.Parsed()[0].Diags()[0]->Summary, "Unknown reference");
  // The expression's own evaluation gives the same as evaluating it through its references.
  ExpressionResult direct = ctx->EvaluateExpression(refs.Expr(), value::ValueType::Dynamic());
  ASSERT_EQ(direct.Diags.size(), 1u);
  EXPECT_EQ(direct.Diags[0]->Summary, second.Diags[0]->Summary);
  EXPECT_EQ(direct.Diags[0]->Detail, second.Diags[0]->Detail);
}

}  // namespace
}  // namespace ovpolicy::policy::runtime
