#include "casetest/mode_runtime_common.h"

#include <string_view>

#include "casetest/mode_eval_vars.h"
#include "casetest/script.h"
#include "policy/lang/functions.h"
#include "value/value.h"

namespace ovpolicy::casetest {
namespace {

namespace addrs = policy::runtime::addrs;

const vyr::EvalContext::FunctionMap& Functions() {
  static const auto table = policy::lang::GetFunctions(trace::Context(), {});
  return table;
}

// The value of `NAME ... = VALUE` in the `vars` notation, or an error.
std::optional<std::string> ParseOne(std::string_view line, value::TypedValue& out) {
  std::size_t eq = line.find('=');
  if (eq != std::string_view::npos && Trim(line.substr(eq + 1)) == "invalid") {
    out = policy::runtime::InvalidValue();
    return std::nullopt;
  }
  std::string decl = "v";
  decl.append(line);
  decl.push_back('\n');
  EvalVars v = ParseEvalVars(decl, Functions());
  if (v.Error) return *v.Error;
  out = v.Vars.at("v");
  return std::nullopt;
}

}  // namespace

RuntimeRefs ParseRuntimeRefs(const Section* section) {
  RuntimeRefs out;
  if (section == nullptr) return out;
  out.Error =
      ForEachCaseLine(section->Content, [&](std::string_view line) -> std::optional<std::string> {
        std::size_t dot = line.find('.');
        std::size_t end = line.find_first_of(" :=", dot == std::string_view::npos ? 0 : dot);
        if (dot == std::string_view::npos || end == std::string_view::npos || end == dot + 1) {
          return "want input.NAME = VALUE or local.NAME = VALUE";
        }
        std::string_view kind = line.substr(0, dot);
        std::string name(line.substr(dot + 1, end - dot - 1));
        RuntimeRef ref;
        if (kind == "input") {
          ref.Ref = std::make_shared<addrs::Input>(name);
        } else if (kind == "local") {
          ref.Ref = std::make_shared<addrs::Local>(name);
        } else {
          return "want input.NAME or local.NAME";
        }
        if (auto err = ParseOne(line.substr(end), ref.Value)) return err;
        out.Refs.push_back(std::move(ref));
        return std::nullopt;
      });
  return out;
}

RuntimeTarget ParseRuntimeTarget(const Section* section) {
  RuntimeTarget out;
  out.Attrs = value::EmptyObjectVal();
  out.Meta = value::EmptyObjectVal();
  if (section == nullptr) return out;
  EvalVars vars = ParseEvalVars(section->Content, Functions());
  if (vars.Error) {
    out.Error = *vars.Error;
    return out;
  }
  for (auto& [name, into] : {std::pair<const char*, value::TypedValue*>{"attrs", &out.Attrs},
                             {"meta", &out.Meta},
                             {"prior_attrs", &out.PriorAttrs}}) {
    if (auto it = vars.Vars.find(name); it != vars.Vars.end()) *into = it->second;
  }
  return out;
}

void StoreRuntimeRefs(const RuntimeRefs& refs, policy::runtime::Context& ctx) {
  for (const auto& r : refs.Refs) ctx.SetReference(*r.Ref, r.Value);
}

RuntimeSections ReadRuntimeSections(const CaseFile& file) {
  RuntimeSections out;
  out.Refs = ParseRuntimeRefs(file.Find("refs"));
  if (out.Refs.Error) {
    out.Error = "refs " + *out.Refs.Error;
    return out;
  }
  out.Target = ParseRuntimeTarget(file.Find("target"));
  if (out.Target.Error) out.Error = "target " + *out.Target.Error;
  return out;
}

policy::runtime::EvaluationOptions TargetOptions(const RuntimeTarget& target) {
  policy::runtime::EvaluationOptions opts;
  opts.Attrs = target.Attrs;
  opts.Meta = target.Meta;
  opts.PriorAttrs = target.PriorAttrs;
  return opts;
}

std::optional<std::string> ParseRuntimeValue(std::string_view rest, value::TypedValue& out) {
  return ParseOne(rest, out);
}

std::optional<std::string> ForEachCaseLine(
    std::string_view text, const std::function<std::optional<std::string>(std::string_view)>& fn) {
  std::size_t lineNo = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    if (auto err = fn(line)) return "line " + std::to_string(lineNo) + ": " + *err;
  }
  return std::nullopt;
}

}  // namespace ovpolicy::casetest
