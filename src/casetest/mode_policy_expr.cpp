// Modes "policy-expr" and "policy-template": the eval modes with the policy function table in
// place of the runner's own functions, and optional host callbacks.
#include <memory>
#include <string>
#include <vector>

#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/mode_policy_common.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace vs = vyr::vyrsyntax;

ModeResult RunPolicyExpr(const CaseFile& file, bool tmpl) {
  ModeResult res;
  PolicyCaseContext made = MakePolicyCaseContext(file);
  // A problem in the case's own sections fails the mode, whereas problems in the input are printed
  // as diagnostics.
  if (made.Error) return ModeError(*made.Error);
  const std::string& input = file.Find("input")->Content;
  vs::ExpressionResult parsed = tmpl ? vs::ParseTemplate(input, kCaseFilename, vyr::kInitialPos)
                                     : vs::ParseExpression(input, kCaseFilename, vyr::kInitialPos);
  // Evaluation goes ahead even when parsing reported diagnostics, so the value output is filled in
  // either way. The raw context pointer stays valid because `made` holds the owner until the
  // function returns.
  vyr::ValueResult r = parsed.Expr->Value(made.Ctx.get());
  std::vector<std::string> diags;
  // The two headings appear only when parsing reported something. After a parse without
  // diagnostics, those from evaluation stand alone with no heading.
  if (!parsed.Diags.empty()) {
    diags.push_back("parse diagnostics:");
    AppendEvalDiagnostics(diags, parsed.Diags, made.Ctx.get());
    diags.push_back("evaluation diagnostics:");
  }
  AppendEvalDiagnostics(diags, r.Diags, made.Ctx.get());
  res.Outputs.emplace_back("value", std::vector<std::string>{FormatValue(r.Value)});
  res.Outputs.emplace_back("diagnostics", std::move(diags));
  return res;
}

// A plain pointer, so each use puts a std::string on the left to make `+` join text. Being a
// constant address, it is set before `kModes` is built at startup.
const char* const kSummary =
    " with the policy function table, as in eval; optional sections vars and callbacks "
    "(resources|datasource TYPE = VALUE | error \"TEXT\" | echo)";

// The lambdas fix the `tmpl` flag, which lets two modes share one function although a mode's entry
// passes only the case file.
const ModeTable kModes{{Mode{"policy-expr",
                             std::string("the value of an expression") + kSummary,
                             {"input"},
                             {"vars", "callbacks"},
                             {"value", "diagnostics"},
                             [](const CaseFile& f) { return RunPolicyExpr(f, false); }},
                        Mode{"policy-template",
                             std::string("the value of a template") + kSummary,
                             {"input"},
                             {"vars", "callbacks"},
                             {"value", "diagnostics"},
                             [](const CaseFile& f) { return RunPolicyExpr(f, true); }}}};

}  // namespace
}  // namespace ovpolicy::casetest
