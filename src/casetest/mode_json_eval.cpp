// Mode "json_eval": the JSON-form expression over a whole JSON document (any value, not only
// an object): its value with variables declared in the case (as in mode "eval"), the
// references it makes, its static views, and the diagnostics.
#include <memory>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "vyr/json/expression.h"
#include "vyr/json/parser.h"
#include "vyr/static_expr.h"

namespace ovpolicy::casetest {
namespace {

// Writes the steps in order, separated by one space, each with its own source range after an "@".
// A reference `a.b` reads: root "a"@RANGE attr "b"@RANGE. A step that is neither root, attribute
// nor index is written as "splat".
std::string FormatTraversal(const vyr::Traversal& t) {
  std::string out;
  for (const vyr::Traverser& step : t) {
    if (!out.empty()) out += ' ';
    if (const auto* r = step.AsRoot()) {
      out += "root " + QuoteBytes(r->Name);
    } else if (const auto* a = step.AsAttr()) {
      out += "attr " + QuoteBytes(a->Name);
    } else if (const auto* i = step.AsIndex()) {
      out += "index " + FormatValue(i->Key);
    } else {
      out += "splat";
    }
    out += '@';
    out += FormatRange(step.SourceRange());
  }
  return out;
}

// Asks the expression for each static view in a fixed order. A view the expression doesn't offer
// still gets a "none" line, so the output keeps its shape; an empty list gives "list 0", which
// differs from "list none".
std::vector<std::string> Views(const vyr::json::Expression& expr) {
  std::vector<std::string> out;
  if (auto list = expr.ExprList()) {
    out.push_back("list " + std::to_string(list->size()));
    for (const auto& e : *list) out.push_back("  " + FormatRange(e->Range()));
  } else {
    out.push_back("list none");
  }
  if (auto pairs = expr.ExprMap()) {
    out.push_back("map " + std::to_string(pairs->size()));
    for (const auto& kv : *pairs) {
      // The key is evaluated without a context, so the case's variables have no effect on this
      // view. For the value only the range is printed.
      out.push_back("  " + FormatValue(kv.Key->Value(nullptr).Value) + "@" +
                    FormatRange(kv.Key->Range()) + " = " + FormatRange(kv.Value->Range()));
    }
  } else {
    out.push_back("map none");
  }
  if (auto t = expr.AsTraversal()) {
    out.push_back("traversal " + FormatTraversal(*t));
  } else {
    out.push_back("traversal none");
  }
  if (auto call = expr.ExprCall()) {
    out.push_back("call " + QuoteBytes(call->Name) + "@" + FormatRange(call->NameRange) + " args=" +
                  std::to_string(call->Arguments.size()) + " " + FormatRange(call->ArgsRange));
  } else {
    out.push_back("call none");
  }
  // Has no "none" form: whatever text comes back is quoted.
  out.push_back("keyword " + QuoteBytes(vyr::ExprAsKeyword(&expr)));
  return out;
}

// Parser diagnostics don't stop the run: the root is evaluated anyway, and both sets of
// diagnostics are formatted together at the end.
ModeResult RunJsonEval(const CaseFile& file) {
  ModeResult res;
  CaseContext made = MakeCaseContext(file, "json_eval");
  if (made.Error) return ModeError(*made.Error);
  // Held until the function returns, because the context is used twice: to evaluate, and again to
  // tell for each diagnostic whether its context is the given one.
  const std::shared_ptr<vyr::EvalContext> ctx = std::move(made.Ctx);

  vyr::json::ParseResult parsed = vyr::json::ParseFileContent(
      file.Find("input")->Content, std::string(kCaseJsonFilename), vyr::kInitialPos);
  auto expr = vyr::json::Expression::New(parsed.Root);
  vyr::ValueResult r = expr->Value(ctx.get());

  std::vector<std::string> refs;
  // The references come from the expression itself, without the context, so they are listed
  // whether or not the case declares them.
  for (const vyr::Traversal& t : expr->Variables()) refs.push_back(FormatTraversal(t));

  std::vector<std::string> diags = FormatParseAndEvalDiagnostics(parsed.Diags, r.Diags, ctx.get());
  res.Outputs.emplace_back("value", std::vector<std::string>{FormatValue(r.Value)});
  res.Outputs.emplace_back("variables", std::move(refs));
  res.Outputs.emplace_back("views", Views(*expr));
  res.Outputs.emplace_back("diagnostics", std::move(diags));
  return res;
}

// The four output names match those `RunJsonEval` adds, in the same order.
const ModeTable kModes{{Mode{
    "json_eval",
    "the value of a JSON document as an expression, its variables, its static views (list, map, "
    "traversal, call, keyword) and diagnostics (each followed by expression=RANGE "
    "evalcontext=given|child|other|none); optional section vars; args: nocontext, novars",
    {"input"},
    {"vars"},
    {"value", "variables", "views", "diagnostics"},
    RunJsonEval}}};

}  // namespace
}  // namespace ovpolicy::casetest
