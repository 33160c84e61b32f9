// Modes "eval" and "eval-template": the value of an expression or template, with variables
// declared in the case, and the diagnostics of evaluating it.
#include <memory>
#include <string>
#include <vector>

#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace vs = vyr::vyrsyntax;

ModeResult RunEval(const CaseFile& file, bool tmpl) {
  ModeResult res;
  const char* mode = tmpl ? "eval-template" : "eval";
  CaseContext made = MakeCaseContext(file, mode);
  if (made.Error) return ModeError(*made.Error);
  // Null under `nocontext`. Held until the function returns, because both the evaluation and the
  // formatting below use its raw pointer.
  const std::shared_ptr<vyr::EvalContext> ctx = std::move(made.Ctx);

  const std::string& input = file.Find("input")->Content;
  vs::ExpressionResult parsed = tmpl ? vs::ParseTemplate(input, kCaseFilename, vyr::kInitialPos)
                                     : vs::ParseExpression(input, kCaseFilename, vyr::kInitialPos);
  // Evaluates whatever the parser returned, even when it reported errors, so a case can show the
  // diagnostics of both stages.
  vyr::ValueResult r = parsed.Expr->Value(ctx.get());

  // Has to receive the same pointer as the evaluation, since contexts are compared by address.
  std::vector<std::string> diags = FormatParseAndEvalDiagnostics(parsed.Diags, r.Diags, ctx.get());
  res.Outputs.emplace_back("value", std::vector<std::string>{FormatValue(r.Value)});
  res.Outputs.emplace_back("diagnostics", std::move(diags));
  return res;
}

// A plain pointer to a literal is initialised before any dynamic initialiser runs, so Summary can
// use it while kModes is being built.
const char* const kSummary =
    "%s and its diagnostics (each followed by expression=RANGE evalcontext=given|child|other|"
    "none); optional section vars declares variables; args: nocontext, novars";

std::string Summary(const char* what) {
  std::string s = kSummary;
  // kSummary must keep its `%s`: without it find returns npos and replace throws during static
  // initialisation.
  return s.replace(s.find("%s"), 2, what);
}

// The two modes share sections and outputs and differ only in the flag passed to RunEval.
const ModeTable kModes{{Mode{"eval",
                             Summary("the value of an expression"),
                             {"input"},
                             {"vars"},
                             {"value", "diagnostics"},
                             [](const CaseFile& f) { return RunEval(f, false); }},
                        Mode{"eval-template",
                             Summary("the value of a template"),
                             {"input"},
                             {"vars"},
                             {"value", "diagnostics"},
                             [](const CaseFile& f) { return RunEval(f, true); }}}};

}  // namespace
}  // namespace ovpolicy::casetest
