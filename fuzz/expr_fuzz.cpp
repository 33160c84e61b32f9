// Fuzz target: the input as a native expression, as a template and as an absolute traversal.
// An expression is walked, dumped, read through the static views and evaluated, the variables
// it refers to are looked up, and every value is checked for equality with itself and deep
// unmarking; a traversal is split, joined, resolved in place and by value, and its printed
// form parses back to it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "fuzz_context.h"
#include "source_text.h"
#include "static_view_checks.h"
#include "value_checks.h"
#include "vyr/static_expr.h"
#include "vyr/traverse.h"
#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/parse.h"
#include "vyr/vyrsyntax/walk.h"
#include "walk_checks.h"

namespace {

using namespace ovpolicy;
namespace vs = vyr::vyrsyntax;
using fuzz::Expect;

constexpr std::size_t kViewBudget = 512;

// Resolving `t` three ways (whole, split, in place) gives one value, which meets the identities.
void ExpectResolution(const vyr::Traversal& t, const vyr::EvalContext* ctx,
                      const fuzz::SourceText& text) {
  vyr::ValueResult whole = vyr::TraverseAbs(t, ctx);
  fuzz::ExpectValueIdentities(whole.Value);
  text.ExpectDiagnostics(whole.Diags);
  const vyr::TraversalSplit split = t.SimpleSplit();
  Expect(split.Abs.size() == 1 && split.Rel.size() + 1 == t.size(), "a split cuts after the root");
  Expect(fuzz::SameTraversal(split.Join(), t), "a split joins back to its traversal");
  vyr::ValueResult stepwise = vyr::Traverse(split, ctx);
  Expect(stepwise.Value.RawEquals(whole.Value) && stepwise.Diags.size() == whole.Diags.size(),
         "a traversal resolves alike whole and split");
  if (const value::TypedValue* at = vyr::TraverseAbsInPlace(t, ctx)) {
    Expect(whole.Diags.empty() && at->RawEquals(whole.Value),
           "a traversal resolved in place names the value it resolves to");
  }
}

void Exercise(const vs::ExpressionResult& parsed, const fuzz::SourceText& text) {
  if (!parsed.Expr) return;
  text.ExpectDiagnostics(parsed.Diags);
  const auto& expr = dynamic_cast<const vs::Expression&>(*parsed.Expr);
  const vyr::EvalContext* ctx = ovpolicy::fuzz::FuzzContext();

  const std::vector<vyr::Traversal> vars = vs::Variables(expr);
  const std::vector<vyr::Traversal> listed = expr.Variables();
  Expect(vars.size() == listed.size(), "an expression lists the variables its walk finds");
  for (std::size_t i = 0; i < vars.size(); ++i) {
    Expect(fuzz::SameTraversal(vars[i], listed[i]),
           "an expression lists the variables its walk finds");
  }
  fuzz::ExpectVariables(expr, text);
  for (std::size_t i = 0; i < vars.size() && i < 16; ++i) ExpectResolution(vars[i], ctx, text);

  fuzz::WalkCounts walked = fuzz::ExpectBalancedWalk(expr);
  Expect(walked.ScopeTraversals >= vars.size(), "each variable is a traversal the walk visits");
  (void)vs::DumpExpression(expr);
  std::size_t views = kViewBudget;
  fuzz::ExpectStaticViews(expr, text, views);

  for (const vyr::EvalContext* c : {ctx, static_cast<const vyr::EvalContext*>(nullptr)}) {
    vyr::ValueResult v = expr.Value(c);
    fuzz::ExpectValueIdentities(v.Value);
    text.ExpectDiagnostics(v.Diags);
  }
}

// The printed form of a traversal is source when it needs no escapes: it parses back to it.
void ExpectPrintedTraversal(const vyr::Traversal& t) {
  const std::string printed = vs::DumpTraversal(t);
  if (printed.find_first_of("\\$%") != std::string::npos) return;
  vs::TraversalResult again = vs::ParseTraversalAbs(printed, "printed.vyr", vyr::kInitialPos);
  Expect(!again.Diags.HasErrors() && again.Traversal && fuzz::SameTraversal(*again.Traversal, t),
         "a printed traversal parses back to it");
}

void ExerciseTraversal(std::string_view src, const fuzz::SourceText& text) {
  vs::TraversalResult parsed = vs::ParseTraversalAbs(src, "fuzz.vyr", vyr::kInitialPos);
  text.ExpectDiagnostics(parsed.Diags);
  if (!parsed.Traversal) return;
  const vyr::Traversal& t = *parsed.Traversal;
  Expect(!t.IsRelative(), "a parsed traversal starts at a root");
  text.ExpectRange(t.SourceRange());
  for (const vyr::Traverser& step : t)
    text.ExpectWithin(step.SourceRange(), t.SourceRange(), "a step lies in its traversal");
  ExpectResolution(t, ovpolicy::fuzz::FuzzContext(), text);
  ExpectResolution(t, nullptr, text);
  if (parsed.Diags.HasErrors()) return;

  ExpectPrintedTraversal(t);
  // The same text as an expression is that traversal.
  vs::ExpressionResult asExpr = vs::ParseExpression(src, "fuzz.vyr", vyr::kInitialPos);
  Expect(asExpr.Expr != nullptr && !asExpr.Diags.HasErrors(), "a traversal is an expression");
  vyr::AbsTraversalResult view = vyr::AbsTraversalForExpr(*asExpr.Expr);
  Expect(view.Traversal && fuzz::SameTraversal(*view.Traversal, t),
         "a traversal read as an expression has that traversal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  const fuzz::SourceText text(src, "fuzz.vyr");
  Exercise(vs::ParseExpression(src, "fuzz.vyr", vyr::kInitialPos), text);
  Exercise(vs::ParseTemplate(src, "fuzz.vyr", vyr::kInitialPos), text);
  ExerciseTraversal(src, text);
  return 0;
}
