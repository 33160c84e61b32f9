// Mode `engine`: policy files through `New` with scripted plugins, then evaluations and
// expression lists of the engine.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/mode_function_row.h"
#include "casetest/mode_policy_files_common.h"
#include "casetest/mode_runtime_common.h"
#include "casetest/mode_runtime_plugins.h"
#include "casetest/policy_print.h"
#include "casetest/print.h"
#include "policy/engine.h"
#include "policy/lang/functions.h"
#include "policy/plugins/pluginstest/fake_launcher.h"
#include "value/value.h"

namespace ovpolicy::casetest {
namespace {

namespace fake = policy::plugins::pluginstest;
namespace rt = policy::runtime;

// The first word of `s`, taken off it.
std::string Word(std::string_view& s) {
  // Trimming first makes leading blanks harmless, so an empty word means the text had run out. For
  // `a  b c` the result is `a` and `s` is left as `b c`.
  s = TrimSpaces(s);
  const std::size_t end = s.find_first_of(" \t");
  std::string w(s.substr(0, end));
  // With no blank after the word, end is npos. substr(npos) would throw, so the remainder is set
  // to empty explicitly.
  s = end == std::string_view::npos ? std::string_view() : TrimSpaces(s.substr(end));
  return w;
}

// The plugin lines of the options: scripts by name and the names handed in.
struct CasePlugins {
  // Keyed by plugin name; several lines for one plugin add to the same script.
  std::map<std::string, fake::FakePluginScript> scripts;
  // Plugins named here are passed to the engine as ready objects instead of being scripted on the
  // launcher. A name needs no `plugin` line of its own.
  std::vector<std::string> external;
};

// `NAME F(PARAMS) -> TYPE = VALUE|echo|error "TEXT"` or `NAME setup-error "STDERR"`.
std::optional<std::string> ParsePluginLine(std::string_view rest, CasePlugins& out) {
  const std::string name = Word(rest);
  if (name.empty()) return "want plugin NAME ...";
  if (rest.starts_with("setup-error")) {
    // 11 is the length of `setup-error`; what remains must start with the quoted stderr text.
    rest.remove_prefix(11);
    fake::SetupFailure f;
    f.AtSetup = true;
    f.Error = "setup failed";
    if (auto err = TakeQuoted(rest, f.Stderr)) return err;
    // Only the failure is set, so functions already scripted under this name stay in place.
    out.scripts[name].Failure = std::move(f);
    return std::nullopt;
  }
  // The first arrow splits the line: the signature on its left goes to ParseRow, and everything
  // after its four characters, further arrows included, goes to ParsePluginBehaviour.
  const std::size_t arrow = rest.find(" -> ");
  if (arrow == std::string_view::npos) return "want F(PARAMS) -> TYPE BEHAVIOUR";
  Row row;
  if (auto err = ParseRow(TrimSpaces(rest.substr(0, arrow)), row)) return err;
  fake::FakeFunction fn;
  for (const auto& p : row.Params) fn.Record.Params.push_back(ToParameter(p));
  if (row.VarParam) fn.Record.VarParam = ToParameter(*row.VarParam);
  if (auto err = ParsePluginBehaviour(rest.substr(arrow + 4), fn)) return err;
  // A second line for the same plugin and function replaces the first.
  out.scripts[name].Functions[row.Name] = std::move(fn);
  return std::nullopt;
}

// One request of the `evaluate` section.
struct Request {
  // The opening line as written; it heads the request's results and names the request in errors.
  std::string header;
  std::string kind;  // resource, provider, module or expressions
  std::string name;
  // Set only for `expressions`. KindOf checks it when the request is run, not when the line is
  // read.
  std::string exprKind;
  value::TypedValue attrs = value::EmptyObjectVal();
  value::TypedValue meta = value::EmptyObjectVal();
  value::TypedValue priorAttrs;  // the invalid value (`novalue`): no prior state
  // Stays null until the first `input` line, so a request without inputs hands the engine a null
  // map.
  std::shared_ptr<rt::InputMap> inputs;
  policy::EvaluateOpts opts;
  // Lines no other rule claimed, each ended by a newline; ReadTarget parses them once the whole
  // section has been read.
  std::string vars;
};

// A line starting with one of the four kinds opens a request, and each other line applies to the
// request opened last. The order of lines therefore decides which request an `input` or `attrs`
// line belongs to.
std::optional<std::string> ParseRequestLine(std::string_view line, std::vector<Request>& out) {
  std::string_view rest = line;
  const std::string word = Word(rest);
  if (word == "resource" || word == "provider" || word == "module" || word == "expressions") {
    Request r;
    r.header = std::string(line);
    r.kind = word;
    // `expressions` takes the policy kind before the name, as in `expressions resource_policy
    // NAME`; the other kinds take the name alone.
    if (word == "expressions") r.exprKind = Word(rest);
    r.name = Word(rest);
    if (r.name.empty() || !rest.empty()) return "want KIND NAME";
    out.push_back(std::move(r));
    return std::nullopt;
  }
  if (out.empty()) return "a request line must come first";
  Request& r = out.back();
  if (word == "input") {
    if (!r.inputs) r.inputs = std::make_shared<rt::InputMap>();
    return ParsePolicyCaseInput(rest, *r.inputs);
  }
  if (word == "targets" || word == "flags") {
    // Word cuts only at blanks, so the `=` must be set off from the keyword: `targets = a b`
    // leaves `= a b` here and yields the targets a and b.
    if (!rest.starts_with("=")) return "want " + word + " = ...";
    std::string_view value = TrimSpaces(rest.substr(1));
    if (word == "targets") {
      while (!value.empty()) r.opts.Targets.push_back(Word(value));
      return std::nullopt;
    }
    // Flags only switch options on, so repeating one changes nothing, and an empty list is
    // accepted.
    while (!value.empty()) {
      const std::string flag = Word(value);
      if (flag == "unknown-filters") {
        r.opts.EvaluateUnknownFilters = true;
      } else if (flag == "all-conditions") {
        r.opts.EvaluateAllConditions = true;
      } else {
        return "unknown flag \"" + flag + "\"";
      }
    }
    return std::nullopt;
  }
  // attrs, meta, prior_attrs and helper variables: one `vars` section per request.
  r.vars.append(line).push_back('\n');
  return std::nullopt;
}

// Reads the request's `vars` lines into its target.
std::optional<std::string> ReadTarget(Request& r) {
  // Without declarations the defaults stand: empty objects for attrs and meta, and the invalid
  // value for the prior state.
  if (r.vars.empty()) return std::nullopt;
  // Evaluates with the policy language's own functions, not the case functions that
  // ContextFromVars uses.
  EvalVars v = ParseEvalVars(r.vars, policy::lang::GetFunctions(trace::Context(), {}));
  if (v.Error) return *v.Error;
  // Only these three names reach the engine. Any other variable serves just as a helper for
  // declarations below it, and an undeclared name keeps its default.
  for (auto [name, dest] : {std::pair{"attrs", &r.attrs}, std::pair{"meta", &r.meta},
                            std::pair{"prior_attrs", &r.priorAttrs}}) {
    if (auto it = v.Vars.find(name); it != v.Vars.end()) *dest = it->second;
  }
  return std::nullopt;
}

std::optional<policy::types::PolicyType> KindOf(std::string_view text) {
  if (text == "resource_policy") return policy::types::PolicyType::ResourcePolicy;
  if (text == "provider_policy") return policy::types::PolicyType::ProviderPolicy;
  if (text == "module_policy") return policy::types::PolicyType::ModulePolicy;
  return std::nullopt;
}

// Reads the launcher's running totals at the moment of the call. Printed after New and again after
// each evaluated request, they show which step started or stopped a plugin.
std::string Counts(const fake::FakeLauncher& launcher) {
  return "plugins started=" + std::to_string(launcher.Record().Started()) +
         " stopped=" + std::to_string(launcher.Record().Stopped());
}

// Reads and checks the options and requests before building the engine, so a malformed line ends
// the mode before any plugin is scripted.
ModeResult RunEngine(const CaseFile& file) {
  ModeResult res;
  CasePlugins plugins;
  const PolicyCase pc =
      ReadPolicyCase(file, [&](std::string_view line) -> std::optional<std::string> {
        std::string_view rest = line;
        const std::string word = Word(rest);
        if (word == "plugin") return ParsePluginLine(rest, plugins);
        if (word == "external") {
          const std::string name = Word(rest);
          if (name.empty() || !rest.empty()) return "want external NAME";
          plugins.external.push_back(name);
          return std::nullopt;
        }
        return "unknown option \"" + word + "\"";
      });
  if (pc.Error) return ModeError(*pc.Error);
  const PolicyCaseFiles& files = pc.Files;
  std::vector<Request> requests;
  if (const Section* s = file.Find("evaluate")) {
    if (auto err = ForEachCaseLine(
            s->Content, [&](std::string_view line) { return ParseRequestLine(line, requests); })) {
      return ModeError("evaluate: " + *err);
    }
    // Runs as a second pass because the variable lines of a request are complete only when the
    // next request opens or the section ends.
    for (Request& r : requests) {
      if (auto err = ReadTarget(r)) return ModeError("evaluate: " + r.header + ": " + *err);
    }
  }

  auto launcher = std::make_shared<fake::FakeLauncher>();
  policy::EngineOpts opts;
  pc.ApplyInputs(opts);
  opts.Launcher = launcher;
  // Must run before the loop below, which uses opts.Plugins to tell which names are external.
  // scripts[name] adds an empty script for an external plugin that has no `plugin` line.
  for (const auto& name : plugins.external) {
    opts.Plugins[name] = std::make_shared<fake::FakePlugin>(name, plugins.scripts[name], nullptr);
  }
  for (auto& [name, script] : plugins.scripts) {
    // With scripts for a and b and `external a`, a is already in opts.Plugins and only b is
    // scripted on the launcher.
    if (!opts.Plugins.contains(name)) launcher->Script(name, script);
  }
  policy::NewResult built;
  {
    // The braces end the scope of env as soon as New returns, so the evaluations below run outside
    // it.
    ScopedEnv env(pc.Inputs.Env);
    built = policy::New(trace::Context(), files.Files, opts);
  }
  // Diagnostics from parsing the files come first, followed by those of New.
  vyr::Diagnostics diags = files.ParseDiags;
  diags.Extend(built.Diags);
  std::vector<std::string> out = FormatPolicyDiagnostics(diags);
  out.push_back(Counts(*launcher));
  res.Outputs.emplace_back("new", std::move(out));

  std::vector<std::string> evals;
  for (Request& r : requests) {
    evals.push_back(r.header);
    // Must precede the dereference of built.Engine below. Only New's own errors count here; the
    // parse diagnostics merged above are not consulted.
    if (built.Diags.HasErrors()) {
      evals.push_back("  not evaluated: New reported errors");
      continue;
    }
    const policy::Engine& engine = *built.Engine;
    // Requests get the same plugin objects that New received, not fresh ones.
    r.opts.Plugins = opts.Plugins;
    r.opts.Inputs = r.inputs;
    if (r.kind == "expressions") {
      auto kind = KindOf(r.exprKind);
      // Returns a mode error in place of `res`, so the outputs gathered so far, `new` included,
      // are dropped.
      if (!kind) return ModeError("evaluate: unknown policy kind \"" + r.exprKind + "\"");
      for (const auto& set : engine.PolicyExpressionsFor(*kind, r.name)) {
        std::string line = "set " + policy::types::String(set.Target.Type) + " " +
                           QuoteBytes(set.Target.Label) + " " + QuoteBytes(set.Target.Name) +
                           " file=" + QuoteBytes(set.File->Path) + " exprs=";
        bool first = true;
        for (const auto& e : set.Expressions) {
          line += (first ? "" : " ") + e->Range().String();
          first = false;
        }
        evals.push_back("  " + line);
      }
    } else {
      std::vector<rt::PolicyEvaluationDetail> details;
      if (r.kind == "resource") {
        details = engine.EvaluatePoliciesFor(trace::Context(), r.name, r.attrs, r.priorAttrs,
                                             r.meta, {}, r.opts);
      } else if (r.kind == "provider") {
        details = engine.EvaluateProviderPoliciesFor(trace::Context(), r.name, r.attrs, r.meta, {},
                                                     r.opts);
      } else {
        // Only `module` can arrive here, as ParseRequestLine admits four kinds. Neither this call
        // nor the provider one takes a prior state, so prior_attrs matters to `resource` requests
        // alone.
        details =
            engine.EvaluateModulePoliciesFor(trace::Context(), r.name, r.attrs, r.meta, {}, r.opts);
      }
      for (auto& line : FormatPolicyDetails(details)) evals.push_back("  " + line);
    }
    evals.push_back("  " + Counts(*launcher));
  }
  res.Outputs.emplace_back("evaluations", std::move(evals));
  return res;
}

// The names `new` and `evaluations` match the outputs RunEngine adds, in the same order.
const ModeTable kModes{
    {Mode{"engine",
          "policy files through New with scripted plugins, then evaluations and expression lists",
          {"files"},
          {"options", "evaluate"},
          {"new", "evaluations"},
          RunEngine}}};

}  // namespace
}  // namespace ovpolicy::casetest
