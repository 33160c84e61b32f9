// Modes `runtime-expr` and `runtime-input`: an expression evaluated through a policy set's
// context, and an input prepared from its declared type, default and given value.
#include <memory>
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/mode_runtime_common.h"
#include "casetest/mode_runtime_plugins.h"
#include "casetest/policy_print.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "policy/lang/functions.h"
#include "policy/lang/input.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/input_expression.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace rt = policy::runtime;
namespace vs = vyr::vyrsyntax;

// The set directory of both modes; the input's file is in it.
constexpr std::string_view kSetDir = "policies";

// Parse diagnostics and those of making the set's data first (each list under its heading when
// either has any), then the operation's, in the policy form with extras.
std::vector<std::string> Diagnostics(const vyr::Diagnostics& parse, const vyr::Diagnostics& run,
                                     const vyr::Diagnostics& set = {}) {
  // With no parse or set diagnostics the operation's list is printed bare. Once either has an
  // entry, the "evaluation diagnostics:" heading is added as well, whether or not `run` is empty,
  // so a reader can tell which stage spoke.
  if (parse.empty() && set.empty()) return FormatPolicyDiagnostics(run);
  std::vector<std::string> out;
  auto add = [&out](const char* heading, const vyr::Diagnostics& diags) {
    out.push_back(heading);
    for (auto& l : FormatPolicyDiagnostics(diags)) out.push_back(std::move(l));
  };
  if (!parse.empty()) add("parse diagnostics:", parse);
  if (!set.empty()) add("set diagnostics:", set);
  add("evaluation diagnostics:", run);
  return out;
}

// Evaluates the `input` section as an expression, or as a template with the `template` argument,
// against the set in kSetDir. Bad arguments or helper sections end the run with a mode error, but
// parse errors of the input do not: whatever expression the parser returned is still evaluated,
// and both lists are printed.
ModeResult RunRuntimeExpr(const CaseFile& file) {
  ModeResult res;
  bool tmpl = false;
  value::ValueType want = value::ValueType::Dynamic();
  // The handler stores the type even when parsing it failed. That does no harm, because the
  // returned error ends the run before `want` is read.
  if (auto err = ParseArgs(file, {Flag("template", tmpl), {"want=", [&want](std::string_view text) {
                                                             ParsedType t = ParseTypeText(text);
                                                             want = t.Type;
                                                             return t.Error;
                                                           }}})) {
    return ModeError(*err);
  }
  RuntimeSections sections = ReadRuntimeSections(file);
  if (sections.Error) return ModeError(*sections.Error);
  // The plugin maps are keyed by directory, so this has to be the same directory that GetFileData
  // is asked for below.
  RuntimePlugins plugins = ParseRuntimePlugins(file.Find("plugins"), std::string(kSetDir));
  if (plugins.Error) return ModeError(*plugins.Error);
  const std::string& input = file.Find("input")->Content;
  vs::ExpressionResult parsed = tmpl ? vs::ParseTemplate(input, kCaseFilename, vyr::kInitialPos)
                                     : vs::ParseExpression(input, kCaseFilename, vyr::kInitialPos);
  rt::EvaluationOptions opts = TargetOptions(sections.Target);
  opts.Sources = plugins.Sources;
  opts.Functions = plugins.Functions;
  // Only a raw pointer is handed over, and `plugins` keeps the ownership. It is declared before
  // `data` and so destroyed after it; keep that order.
  opts.Launcher = plugins.Launcher.get();
  auto data = rt::NewEvaluationData(std::move(opts));
  rt::FileDataResult set = data->GetFileData(trace::Context(), kSetDir);
  // The references have to be in the set's context before the evaluation, as the expression may
  // read `input.NAME` or `local.NAME`.
  StoreRuntimeRefs(sections.Refs, set.Data->GetContext());
  rt::ExpressionResult r = set.Data->EvaluateExpression(parsed.Expr, want);
  (void)data->CloseWithDetails();
  // Both outputs come from `r` and the diagnostics gathered earlier. What closing the data
  // returned is dropped on purpose, as this mode has no output for it.
  res.Outputs.emplace_back("value", std::vector<std::string>{FormatValue(r.Value)});
  res.Outputs.emplace_back("diagnostics", Diagnostics(parsed.Diags, r.Diags, set.Diags));
  return res;
}

// An expression of a `type` or `default` section, or null without the section.
vyr::ExpressionPtr SectionExpr(const CaseFile& file, const char* name, vyr::Diagnostics& diags) {
  const Section* s = file.Find(name);
  if (s == nullptr) return nullptr;
  vs::ExpressionResult parsed = vs::ParseExpression(s->Content, kCaseFilename, vyr::kInitialPos);
  // The `type` and `default` sections share one list, so their parse diagnostics come out
  // together, those of `type` first.
  diags.Extend(parsed.Diags);
  return parsed.Expr;
}

// Prepares one input, `region`, that is assembled here field by field instead of being read from a
// policy file. The declared type and default come from expressions, the given value from the
// `given` section, and PrepareInput combines them.
ModeResult RunRuntimeInput(const CaseFile& file) {
  ModeResult res;
  policy::runtime::framework::File setFile{std::string(kSetDir) + "/a.policy.vyr",
                                           "a.policy.vyr",
                                           nullptr,
                                           std::nullopt,
                                           "",
                                           std::string(kSetDir)};
  rt::InputExpression in(policy::runtime::addrs::Input("region").Absolute(setFile),
                         vyr::Range{std::string(kCaseFilename), {1, 1, 0}, {1, 1, 0}});
  // The flags are bound directly to the fields of `in`, which is why it is built before the
  // arguments are parsed. A flag that is left out keeps the field's own default.
  if (auto err =
          ParseArgs(file, {Flag("nullable", in.Nullable), Flag("sensitive", in.Sensitive)})) {
    return ModeError(*err);
  }
  vyr::Diagnostics parseDiags;
  in.Type = SectionExpr(file, "type", parseDiags);
  in.Default = SectionExpr(file, "default", parseDiags);

  // Stays null without a `given` section, and PrepareInput then receives a null pointer. This
  // keeps "nothing was given" apart from a given value that is itself null.
  std::shared_ptr<const policy::lang::Input> given;
  if (const Section* g = file.Find("given")) {
    // The section's text ends with a line break, which has to go before the quoted text can be
    // unquoted: `text "eu"` plus a newline becomes `text "eu"`, and cutting the five characters of
    // `text ` leaves `"eu"`.
    std::string_view text = g->Content;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (text.starts_with("text ")) {
      std::optional<std::string> q = Unquote(text.substr(5));
      if (!q) return ModeError("given: text needs a quoted text");
      given = std::make_shared<policy::lang::StringInput>(std::move(*q));
    } else {
      // Turns the value into a one-line `vars` section so that the same parser can read it: `[1,
      // 2]` becomes `v = [1, 2]` and a newline. The result is then looked up under that made-up
      // name `v`, once the error check has passed.
      std::string decl = "v = ";
      decl.append(text);
      decl.push_back('\n');
      EvalVars v = ParseEvalVars(decl, policy::lang::GetFunctions(trace::Context(), {}));
      if (v.Error) return ModeError("given: " + *v.Error);
      given = std::make_shared<policy::lang::ValueInput>(v.Vars.at("v"));
    }
  }
  vyr::ValueResult r = in.PrepareInput(given.get());
  res.Outputs.emplace_back("value", std::vector<std::string>{FormatValue(r.Value)});
  res.Outputs.emplace_back("diagnostics", Diagnostics(parseDiags, r.Diags));
  return res;
}

// The section and output names here have to match the ones the run functions look up and fill.
// `input` is used there without a null check, while each section in the second lists is handled
// when it is missing; `runtime-input` can do without any section.
const ModeTable kModes{
    {Mode{
         "runtime-expr",
         "EvaluateExpression in a policy set's context; args: template, want=TYPE; sections refs "
         "(input.NAME|local.NAME = VALUE | invalid), target (attrs, meta, prior_attrs) and plugins "
         "(NAME.FUNC(TYPES): TYPE echo|= VALUE|error \"TEXT\", NAME connection|setup \"ERROR\" "
         "[\"STDERR\"])",
         {"input"},
         {"refs", "target", "plugins"},
         {"value", "diagnostics"},
         RunRuntimeExpr},
     Mode{"runtime-input",
          "PrepareInput of input region in set policies; args: nullable, sensitive; sections type, "
          "default (expressions) and given (text \"TEXT\" or a vars value)",
          {},
          {"type", "default", "given"},
          {"value", "diagnostics"},
          RunRuntimeInput}}};

}  // namespace
}  // namespace ovpolicy::casetest
