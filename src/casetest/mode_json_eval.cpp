// Mode "json_eval": the JSON-form expression over a whole JSON document (any value, not only
// an object): its value with variables declared in the case (as in mode "eval"), the
// references it makes, its static views, and the diagnostics.
#include <memory>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/eval_functions.h"
#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "vyr/json/expression.h"
#include "vyr/json/parser.h"
#include "vyr/static_expr.h"

namespace ovpolicy::casetest {
namespace {

// How a diagnostic's evaluation context relates to the one the case evaluated in.
std::string ContextRelation(const vyr::EvalContext* diagCtx, const vyr::EvalContext* root) {
  if (diagCtx == nullptr) return "none";
  if (diagCtx == root) return "given";
  for (const vyr::EvalContext* p = diagCtx->Parent().get(); p != nullptr; p = p->Parent().get()) {
    if (p == root) return "child";
  }
  return "other";
}

void AppendDiagnostics(std::vector<std::string>& out, const vyr::Diagnostics& diags, const vyr::EvalContext* root) {
  std::size_t n = 0;
  for (const auto& d : diags) {
    auto lines = FormatDiagnostic(++n, *d);
    out.insert(out.end(), lines.begin(), lines.end());
    std::string where = "expression=";
    where += d->Expression ? FormatRange(d->Expression->Range()) : "none";
    where += " evalcontext=" + ContextRelation(d->EvalContext.get(), root);
    out.push_back(std::move(where));
  }
}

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
      out.push_back("  " + FormatValue(kv.Key->Value(nullptr).Value) + "@" + FormatRange(kv.Key->Range()) + " = " +
                    FormatRange(kv.Value->Range()));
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
  out.push_back("keyword " + QuoteBytes(vyr::ExprAsKeyword(&expr)));
  return out;
}

ModeResult RunJsonEval(const CaseFile& file) {
  ModeResult res;
  bool noContext = false;
  bool noVars = false;
  for (const std::string& arg : file.args) {
    if (arg == "nocontext") {
      noContext = true;
    } else if (arg == "novars") {
      noVars = true;
    } else {
      res.error = "mode \"json_eval\": unknown argument \"" + EscapeBytes(arg) + "\" (want nocontext or novars)";
      return res;
    }
  }
  const vyr::EvalContext::FunctionMap functions = CaseFunctions();
  std::shared_ptr<vyr::EvalContext> ctx;
  const Section* varsSection = file.Find("vars");
  if ((noContext || noVars) && varsSection != nullptr) {
    res.error = "mode \"json_eval\": a vars section needs a context";
    return res;
  }
  if (!noContext) {
    std::optional<vyr::EvalContext::VariableMap> vars;
    if (!noVars) {
      EvalVars parsed = ParseEvalVars(varsSection ? varsSection->content : "", functions);
      if (parsed.error) {
        res.error = *parsed.error;
        return res;
      }
      vars = std::move(parsed.vars);
    }
    ctx = vyr::EvalContext::New(std::move(vars), functions);
  }

  vyr::json::ParseResult parsed =
      vyr::json::ParseFileContent(file.Find("input")->content, std::string(kCaseJsonFilename), vyr::kInitialPos);
  auto expr = vyr::json::Expression::New(parsed.Root);
  vyr::ValueResult r = expr->Value(ctx.get());

  std::vector<std::string> refs;
  for (const vyr::Traversal& t : expr->Variables()) refs.push_back(FormatTraversal(t));

  std::vector<std::string> diags;
  if (!parsed.Diags.empty()) {
    diags.push_back("parse diagnostics:");
    AppendDiagnostics(diags, parsed.Diags, ctx.get());
    diags.push_back("evaluation diagnostics:");
  }
  AppendDiagnostics(diags, r.Diags, ctx.get());
  res.outputs.emplace_back("value", std::vector<std::string>{FormatValue(r.Value)});
  res.outputs.emplace_back("variables", std::move(refs));
  res.outputs.emplace_back("views", Views(*expr));
  res.outputs.emplace_back("diagnostics", std::move(diags));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "json_eval",
    "the value of a JSON document as an expression, its variables, its static views (list, map, "
    "traversal, call, keyword) and diagnostics (each followed by expression=RANGE "
    "evalcontext=given|child|other|none); optional section vars; args: nocontext, novars",
    {"input"},
    {"vars"},
    {"value", "variables", "views", "diagnostics"},
    RunJsonEval}};

}  // namespace
}  // namespace ovpolicy::casetest
