// Modes "typeexpr" and "typeexpr-apply": the type and defaults a type-constraint expression
// declares, and the defaults applied to values.
#include <optional>
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/eval_functions.h"
#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "vyr/ext/typeexpr/type_constraint.h"
#include "vyr/json/expression.h"
#include "vyr/json/parser.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace te = vyr::ext::typeexpr;

// One line per node, depth first: "PATH type=TYPE", then "PATH default NAME = VALUE" for each
// default; PATH is `$` followed by `["KEY"]` per child step.
void DumpDefaults(const te::Defaults& d, const std::string& path, std::vector<std::string>& out) {
  // Writes a node's type and its own defaults before its children. The path grows by one step per
  // level: child `a` of the root is `$["a"]` and its child `b` is `$["a"]["b"]`. Child pointers
  // are dereferenced, so they must not be null.
  out.push_back(path + " type=" + FormatType(d.Type));
  for (const auto& [name, v] : d.DefaultValues) {
    out.push_back(path + " default " + QuoteBytes(name) + " = " + FormatValue(v));
  }
  for (const auto& [key, child] : d.Children)
    DumpDefaults(*child, path + "[" + QuoteBytes(key) + "]", out);
}

// Parses and reads the case's type expression; the parse diagnostics come first.
struct ReadType {
  // Holds the type, the optional defaults and the diagnostics of reading the constraint alone;
  // `diags` has those joined with the parser's.
  te::TypeConstraintResult result;
  vyr::Diagnostics diags;
};

// Both forms take the same path: parse, wrap as an expression, read the constraint, join the
// diagnostics. The constraint is read even after parse errors, so the output shows what was still
// understood.
ReadType Read(const CaseFile& file, bool json) {
  const std::string& input = file.Find("input")->Content;
  if (json) {
    vyr::json::ParseResult parsed =
        vyr::json::ParseFileContent(input, std::string(kCaseJsonFilename), vyr::kInitialPos);
    auto expr = vyr::json::Expression::New(parsed.Root);
    // `diags` starts as a copy of the parse diagnostics and is then extended, which puts them
    // before those of the constraint.
    ReadType r{te::TypeConstraintWithDefaults(*expr), parsed.Diags};
    r.diags.Extend(r.result.Diags);
    return r;
  }
  vyr::vyrsyntax::ExpressionResult parsed =
      vyr::vyrsyntax::ParseExpression(input, kCaseFilename, vyr::kInitialPos);
  ReadType r{te::TypeConstraintWithDefaults(*parsed.Expr), parsed.Diags};
  r.diags.Extend(r.result.Diags);
  return r;
}

ModeResult RunTypeExpr(const CaseFile& file) {
  ModeResult res;
  bool json = false;
  // The assignment is also the test: an argument error is stored in the result and returned at
  // once, with no outputs.
  if ((res.Error = ParseArgs(file, {Flag("json", json)}))) return res;
  ReadType r = Read(file, json);
  std::vector<std::string> defaults;
  if (r.result.Defaults) {
    DumpDefaults(*r.result.Defaults, "$", defaults);
  } else {
    // Tells a type that declares no defaults apart from a tree, which has at least the root line
    // starting with `$`.
    defaults.push_back("none");
  }
  // Printed whether or not there were errors; the diagnostics output says how far to rely on it.
  res.Outputs.emplace_back("type", std::vector<std::string>{FormatType(r.result.Type)});
  res.Outputs.emplace_back("defaults", std::move(defaults));
  res.Outputs.emplace_back("diagnostics", FormatDiagnostics(r.diags));
  return res;
}

ModeResult RunTypeExprApply(const CaseFile& file) {
  ModeResult res;
  bool json = false;
  if ((res.Error = ParseArgs(file, {Flag("json", json)}))) return res;
  ReadType r = Read(file, json);
  // Unlike `typeexpr`, this mode stops on errors, as defaults from a half-read type would give
  // misleading values. Diagnostics that are not errors do not stop it and are not printed, since
  // the mode has no output for them.
  if (r.diags.HasErrors()) return ModeError("the type expression has errors: " + r.diags.Error());
  EvalVars values = ParseEvalVars(file.Find("values")->Content, CaseFunctions());
  if (values.Error) return ModeError(*values.Error);
  std::vector<std::string> applied;
  for (const auto& [name, v] : values.Vars) {
    // A type without defaults leaves the value as it was declared.
    value::TypedValue out = r.result.Defaults ? r.result.Defaults->Apply(v) : v;
    applied.push_back(name + " = " + FormatValue(out));
  }
  res.Outputs.emplace_back("applied", std::move(applied));
  return res;
}

const ModeTable kModes{
    {Mode{"typeexpr",
          "the type and the tree of defaults a type-constraint expression declares, and the "
          "diagnostics of reading it; arg json reads the input as a JSON-form value",
          {"input"},
          {},
          {"type", "defaults", "diagnostics"},
          RunTypeExpr},
     Mode{
         "typeexpr-apply",
         "the values of section values (declared as in the eval modes' vars, one line each) with "
         "the "
         "defaults of the input's type constraint applied, as NAME = VALUE in name order; arg json",
         {"input", "values"},
         {},
         {"applied"},
         RunTypeExprApply}}};

}  // namespace
}  // namespace ovpolicy::casetest
