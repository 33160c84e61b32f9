// Mode "policy-probe": a function of the policy table checked against a row transcribed from
// its documentation, and called with each argument null, unknown, of the dynamic type or
// sensitive where the row says the parameter does not allow it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/mode_function_row.h"
#include "casetest/mode_policy_common.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "policy/lang/sensitive.h"
#include "value/convert.h"
#include "value/value.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace vs = vyr::vyrsyntax;

constexpr const char* kProbeNames[4] = {"null", "unknown", "dynamic", "sensitive"};

void CompareParam(const std::string& where, const RowParam& want, const value::Parameter& got,
                  std::vector<std::string>& out) {
  if (got.Name != want.Name) out.push_back(where + " name " + got.Name + ", want " + want.Name);
  if (!(got.Type == want.Type)) {
    out.push_back(where + " type " + FormatType(got.Type) + ", want " + FormatType(want.Type));
  }
  const bool have[4] = {got.AllowNull, got.AllowUnknown, got.AllowDynamicType, got.AllowMarked};
  for (int k = 0; k < 4; ++k) {
    if (have[k] != want.Allow[k]) {
      out.push_back(where + " +" + kPermNames[k] +
                    (have[k] ? " allowed, want not" : " not allowed, want allowed"));
    }
  }
}

std::string ShowResult(const value::Function& fn,
                       const value::Expected<value::TypedValue, value::CallError>& r) {
  if (r) return FormatValue(*r);
  const auto& e = r.error();
  if (e.ArgIndex()) {
    const value::Parameter* p = fn.ParamFor(*e.ArgIndex());
    return "error on " + (p ? p->Name : "argument " + std::to_string(*e.ArgIndex())) + ": " +
           e.Text();
  }
  return "error " + e.Text();
}

ModeResult RunProbe(const CaseFile& file) {
  ModeResult res;
  PolicyCaseContext made = MakePolicyCaseContext(file);
  if (made.Error) return ModeError(*made.Error);
  std::vector<std::string_view> lines;
  std::string_view text = file.Find("input")->Content;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = TrimSpaces(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.front() != '#') lines.push_back(line);
  }
  if (lines.size() != 2 || !(lines[1] == "sample" || lines[1].starts_with("sample "))) {
    return ModeError("input must hold a row and a line \"sample ARG, ...\"");
  }
  Row row;
  if (auto err = ParseRow(lines[0], row)) return ModeError(*err);
  const auto& fns = *made.Ctx->Functions;
  auto found = fns.find("core::" + row.Name);
  if (found == fns.end()) return ModeError("no function core::" + row.Name);
  const value::Function& fn = *found->second;

  std::vector<std::string> out;
  auto params = fn.ParamsView();
  if (params.size() != row.Params.size()) {
    out.push_back("signature: " + std::to_string(params.size()) + " parameters, want " +
                  std::to_string(row.Params.size()));
  }
  for (std::size_t i = 0; i < params.size() && i < row.Params.size(); ++i) {
    CompareParam("signature: parameter " + std::to_string(i + 1), row.Params[i], params[i], out);
  }
  auto var = fn.VarParam();
  if (var.has_value() != row.VarParam.has_value()) {
    out.push_back(std::string("signature: variadic parameter ") +
                  (var ? "present, want none" : "missing"));
  } else if (var) {
    CompareParam("signature: variadic parameter", *row.VarParam, *var, out);
  }
  if (out.empty()) out.push_back("signature ok");

  // The sample arguments, converted to the row's parameter types as a call would.
  std::string_view sampleText = TrimSpaces(lines[1].substr(6));
  std::vector<value::TypedValue> sample;
  if (!sampleText.empty()) {
    auto parsed =
        vs::ParseExpression("[" + std::string(sampleText) + "]", kCaseFilename, vyr::kInitialPos);
    if (parsed.Diags.HasErrors()) return ModeError("bad sample: " + parsed.Diags.Error());
    vyr::ValueResult v = parsed.Expr->Value(made.Ctx.get());
    if (v.Diags.HasErrors()) return ModeError("sample failed: " + v.Diags.Error());
    sample = v.Value.AsValueSlice();
  }
  if (sample.size() < row.Params.size() || (!row.VarParam && sample.size() > row.Params.size())) {
    return ModeError("the sample needs one argument per parameter");
  }
  std::vector<const RowParam*> owner;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const RowParam* p = i < row.Params.size() ? &row.Params[i] : &*row.VarParam;
    owner.push_back(p);
    auto c = value::Convert(sample[i], p->Type);
    if (!c) return ModeError("sample argument " + std::to_string(i + 1) + ": " + c.error().Text());
    sample[i] = *c;
  }

  // One call per argument and permission the row leaves out (the first variadic argument
  // stands for the variadic parameter).
  for (std::size_t i = 0; i < sample.size() && i <= row.Params.size(); ++i) {
    const RowParam& p = *owner[i];
    for (int k = 0; k < 4; ++k) {
      if (p.Allow[k]) continue;
      std::vector<value::TypedValue> args = sample;
      switch (k) {
        case 0: args[i] = value::NullVal(p.Type); break;
        case 1: args[i] = value::UnknownVal(p.Type); break;
        case 2: args[i] = value::DynamicVal(); break;
        default: args[i] = args[i].Mark(policy::lang::Sensitive()); break;
      }
      out.push_back((i < row.Params.size() ? "" : "...") + p.Name + " " + kProbeNames[k] + ": " +
                    ShowResult(fn, fn.Call(args)));
    }
  }
  res.Outputs.emplace_back("probe", std::move(out));
  return res;
}

const ModeTable kModes{{Mode{
    "policy-probe",
    "a policy function against a transcribed row NAME(P: TYPE [+null] [+unknown] [+dynamic] "
    "[+marks], ...) and `sample ARG, ...`: signature differences, then the sample called with "
    "each argument null, unknown, dynamic or sensitive where the row does not allow it; optional "
    "sections vars and callbacks",
    {"input"},
    {"vars", "callbacks"},
    {"probe"},
    RunProbe}}};

}  // namespace
}  // namespace ovpolicy::casetest
