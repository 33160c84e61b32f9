// Modes "eval" and "eval-template": the value of an expression or template, with variables
// declared in the case, and the diagnostics of evaluating it.
#include <memory>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/eval_functions.h"
#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace vs = vyr::vyrsyntax;

// How a diagnostic's evaluation context relates to the one the case evaluated in.
std::string ContextRelation(const vyr::EvalContext* diagCtx, const vyr::EvalContext* root) {
  if (diagCtx == nullptr) return "none";
  if (diagCtx == root) return "given";
  for (const vyr::EvalContext* p = diagCtx->Parent().get(); p != nullptr; p = p->Parent().get()) {
    if (p == root) return "child";
  }
  return "other";
}

void AppendDiagnostics(std::vector<std::string>& out, const vyr::Diagnostics& diags,
                       const vyr::EvalContext* root) {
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

ModeResult RunEval(const CaseFile& file, bool tmpl) {
  ModeResult res;
  const char* mode = tmpl ? "eval-template" : "eval";
  bool noContext = false;
  bool noVars = false;
  for (const std::string& arg : file.args) {
    if (arg == "nocontext") {
      noContext = true;
    } else if (arg == "novars") {
      noVars = true;
    } else {
      res.error = std::string("mode \"") + mode + "\": unknown argument \"" + EscapeBytes(arg) +
                  "\" (want nocontext or novars)";
      return res;
    }
  }
  const vyr::EvalContext::FunctionMap functions = CaseFunctions();
  std::shared_ptr<vyr::EvalContext> ctx;
  const Section* varsSection = file.Find("vars");
  if (noContext || noVars) {
    if (varsSection != nullptr) {
      res.error = std::string("mode \"") + mode + "\": a vars section needs a context";
      return res;
    }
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

  const std::string& input = file.Find("input")->content;
  vs::ExpressionResult parsed = tmpl ? vs::ParseTemplate(input, kCaseFilename, vyr::kInitialPos)
                                     : vs::ParseExpression(input, kCaseFilename, vyr::kInitialPos);
  vyr::ValueResult r = parsed.Expr->Value(ctx.get());

  std::vector<std::string> diags;
  if (!parsed.Diags.empty()) {
    diags.push_back("parse diagnostics:");
    AppendDiagnostics(diags, parsed.Diags, ctx.get());
    diags.push_back("evaluation diagnostics:");
  }
  AppendDiagnostics(diags, r.Diags, ctx.get());
  res.outputs.emplace_back("value", std::vector<std::string>{FormatValue(r.Value)});
  res.outputs.emplace_back("diagnostics", std::move(diags));
  return res;
}

const char* const kSummary =
    "%s and its diagnostics (each followed by expression=RANGE evalcontext=given|child|other|"
    "none); optional section vars declares variables; args: nocontext, novars";

std::string Summary(const char* what) {
  std::string s = kSummary;
  return s.replace(s.find("%s"), 2, what);
}

const ModeRegistrar kEval{Mode{"eval", Summary("the value of an expression"),
                               {"input"},
                               {"vars"},
                               {"value", "diagnostics"},
                               [](const CaseFile& f) { return RunEval(f, false); }}};

const ModeRegistrar kEvalTemplate{Mode{"eval-template", Summary("the value of a template"),
                                       {"input"},
                                       {"vars"},
                                       {"value", "diagnostics"},
                                       [](const CaseFile& f) { return RunEval(f, true); }}};

}  // namespace
}  // namespace ovpolicy::casetest
