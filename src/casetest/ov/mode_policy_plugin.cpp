// Mode policy-plugin: starts the test policy plugin with a scenario (or the Node peer with its
// fixed functions), sets it up, lists its functions and calls them, and prints the signatures,
// the results, the diagnostics, the calls the plugin saw and what the host wrote on standard
// error.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casetest/escape.h"
#include "casetest/eval_functions.h"
#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/output_text.h"
#include "casetest/ov/node_peer.h"
#include "casetest/ov/plugin_fixture.h"
#include "casetest/ov/temp_dir.h"
#include "casetest/print.h"
#include "casetest/script.h"
#include "casetest/value_print.h"
#include "policy/plugins/connect.h"

namespace ovpolicy::casetest {
namespace {

namespace pp = policy::plugins;

// The arguments of "FUNC(A, B)": split at the commas outside brackets and quotes.
std::optional<std::pair<std::string, std::vector<std::string>>> SplitCall(const std::string& line) {
  // The name is what stands before the first bracket, and the line has to end with the closing
  // one.
  std::size_t open = line.find('(');
  if (open == std::string::npos || line.empty() || line.back() != ')') return std::nullopt;
  std::string inner = line.substr(open + 1, line.size() - open - 2);
  std::vector<std::string> args;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (quoted) {
      cur += c;
      // The character after a backslash is copied along with it, so an escaped quote does not end
      // the string.
      if (c == '\\' && i + 1 < inner.size())
        cur += inner[++i];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    // `f([1, 2], "a,b")` splits into `[1, 2]` and ` "a,b"`: the first comma is at depth 1 and the
    // last one is quoted. The leading space is kept.
    if (c == ',' && depth == 0) {
      args.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  // "f()" gives no arguments, while "f(1,)" gives "1" and an empty one.
  if (!cur.empty() || !args.empty()) args.push_back(cur);
  return std::make_pair(line.substr(0, open), args);
}

// Lists what the parameter accepts, for instance " [null,marked]". Without such a flag the result
// is empty, so a plain parameter prints as its name and type.
std::string Flags(const value::Parameter& p) {
  std::vector<std::string> on;
  if (p.AllowNull) on.push_back("null");
  if (p.AllowUnknown) on.push_back("unknown");
  if (p.AllowDynamicType) on.push_back("dynamic");
  if (p.AllowMarked) on.push_back("marked");
  if (on.empty()) return "";
  std::string out = " [";
  for (std::size_t i = 0; i < on.size(); ++i) out += (i ? "," : "") + on[i];
  return out + "]";
}

// Writes one function as "NAME(P: TYPE [FLAGS], V: TYPE...) -> TYPE "DESCRIPTION"", with the
// variadic parameter last and marked by the dots.
std::string Signature(const std::string& name, const pp::Function& f) {
  std::string out = name + "(";
  bool first = true;
  for (const value::Parameter& p : f.Params) {
    out += (first ? "" : ", ") + p.Name + ": " + FormatType(p.Type) + Flags(p);
    first = false;
  }
  if (f.VarParam) {
    out += (first ? "" : ", ") + f.VarParam->Name + ": " + FormatType(f.VarParam->Type) + "..." +
           Flags(*f.VarParam);
  }
  // The return type is asked for without argument values; a function that cannot answer that way
  // prints "?".
  auto ret = f.Type({}, value::CallInfo(0));
  return out + ") -> " + (ret ? FormatType(*ret) : "?") + " " + QuoteBytes(f.Description);
}

// The scenario text with the call log's path added to its top-level object.
std::string WithCallLog(const std::string& scenario, const std::string& log) {
  std::size_t open = scenario.find('{');
  if (open == std::string::npos) return scenario;
  std::size_t next = scenario.find_first_not_of(" \t\r\n", open + 1);
  // An empty object must not get a comma after the new entry: `{}` becomes `{"calllog": "PATH"}`,
  // while `{"a": 1}` becomes `{"calllog": "PATH", "a": 1}`.
  bool empty = next != std::string::npos && scenario[next] == '}';
  return scenario.substr(0, open + 1) + "\"calllog\": " + QuoteBytes(log) + (empty ? "" : ", ") +
         scenario.substr(open + 1);
}

// `text` with the digits after "pid=" and " id=" written <PID>.
std::string MaskPids(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // The space in " id=" keeps longer words ending in "id=" from matching. A key with no digit
    // after it is copied unchanged, so "pid=12 pid=x" becomes "pid=<PID> pid=x".
    bool key = text.compare(i, 4, "pid=") == 0 || text.compare(i, 4, " id=") == 0;
    if (key && i + 4 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 4]))) {
      out.append(text, i, 4);
      out += "<PID>";
      i += 4;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// `text` with the description of a lost connection written <TRANSPORT>: how the gRPC runtime
// words it ("Socket closed", "Connection reset by peer", ...) depends on which side saw the end
// first.
std::string MaskTransport(const std::string& text) {
  static constexpr std::string_view kLost = "gRPC status UNAVAILABLE: ";
  if (text.rfind(kLost, 0) != 0) return text;
  return std::string(kLost) + "<TRANSPORT>";
}

// Prepares the files and environment, runs the plugin inside a block that redirects standard
// error, and reads the call log once the plugin has stopped.
ModeResult RunPolicyPlugin(const CaseFile& file) {
  ModeResult res;
  std::string name = "p";
  bool node = false;
  if (auto err = ParseArgs(file, {Set("peer=cpp", node, false), Set("peer=node", node, true),
                                  Text("name=", name)})) {
    return ModeError(*err);
  }
  if (node) {
    if (auto missing = NodePeerMissing(NODE_PEER)) return ModeError(*missing);
  }
  TempDir dir;
  if (dir.Path().empty()) return ModeError("cannot make a temporary directory");
  const std::string scenarioPath = dir.Path() + "/scenario.json";
  const std::string logPath = dir.Path() + "/calls.log";
  std::vector<std::pair<std::string, std::string>> env;
  if (node) {
    // The peer's functions are fixed; it logs its calls where it is told.
    env.emplace_back("OVPEER_POLICY_LOG", logPath);
  } else {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the plugin is started.
    std::ofstream(scenarioPath) << WithCallLog(file.Find("scenario")->Content, logPath);
    env.emplace_back("OVPOLICY_TESTPLUGIN_SCENARIO", scenarioPath);
  }
  for (const std::string& line : SectionLines(file.Find("env"))) {
    const std::size_t eq = line.find('=');
    // The split is at the first equals sign, so "A=b=c" sets A to "b=c". Lines without a name or a
    // sign are skipped.
    if (eq != std::string::npos && eq != 0)
      env.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }

  std::vector<std::string> functions, results, diagnostics;
  std::string stderrText;
  {
    // The variables must be set before Setup, as the plugin process takes its environment from
    // this one when it starts.
    ScopedEnv scoped(env);
    StderrCapture capture(dir.Path());
    pp::SetupResult setup =
        pp::Setup(trace::Context(), name, node ? NODE_PEER : OVPOLICY_TESTPLUGIN);
    // Gathers the diagnostics of setup and listing, and is printed even when setup gives no
    // plugin.
    vyr::Diagnostics diags = setup.Diags;
    if (setup.Plugin) {
      pp::ListFunctionsResult listed = setup.Plugin->ListFunctions(trace::Context());
      diags.Extend(listed.Diags);
      for (const auto& [fn, f] : listed.Functions) functions.push_back(Signature(fn, f));
      for (const std::string& line : SectionLines(file.Find("calls"))) {
        if (line.empty()) continue;
        auto call = SplitCall(line);
        if (!call) return ModeError("calls: not FUNC(ARG, ...): " + line);
        std::vector<value::TypedValue> args;
        for (const std::string& a : call->second) {
          // ": TYPE = VALUE" is a typed declaration of the vars notation; else an expression.
          std::string trimmed = a.substr(std::min(a.size(), a.find_first_not_of(' ')));
          // An argument is read as the declaration of one variable, a: "1 + 2" becomes "a = 1 +
          // 2", and ": T = 1" becomes "a : T = 1". The min above turns an argument of spaces alone
          // into empty text, where substr would throw on npos.
          EvalVars v = ParseEvalVars(trimmed.rfind(':', 0) == 0 ? "a " + trimmed : "a = " + a,
                                     CaseFunctions());
          if (v.Error) return ModeError("calls: " + *v.Error);
          args.push_back(v.Vars.at("a"));
        }
        std::vector<value::ValueType> params;
        std::optional<value::ValueType> var;
        value::ValueType ret = value::ValueType::Dynamic();
        // A function that was not listed is still called, with no parameter types and a dynamic
        // return type, so a case can show the answer to an unknown name.
        if (auto it = listed.Functions.find(call->first); it != listed.Functions.end()) {
          for (const auto& p : it->second.Params) params.push_back(p.Type);
          if (it->second.VarParam) var = it->second.VarParam->Type;
          if (auto t = it->second.Type({}, value::CallInfo(0))) ret = *t;
        }
        auto r =
            setup.Plugin->ExecuteFunction(trace::Context(), call->first, ret, params, var, args);
        results.push_back(r ? FormatValue(*r) : "error: " + MaskTransport(r.error().Message()));
      }
      // Stopped before the capture is taken and the call log is read, so that output from the
      // shutdown is included.
      setup.Plugin->Stop();
    }
    diagnostics = FormatDiagnostics(diags);
    stderrText = capture.Take();
  }
  std::vector<std::string> calllog;
  // If the plugin wrote no log the file does not open, and the section stays empty.
  std::ifstream log(logPath);
  for (std::string line; std::getline(log, line);) calllog.push_back(line);
  res.Outputs.emplace_back("functions", std::move(functions));
  res.Outputs.emplace_back("results", std::move(results));
  res.Outputs.emplace_back("diagnostics", std::move(diagnostics));
  res.Outputs.emplace_back("calllog", std::move(calllog));
  // Both executables are written <PLUGIN>, so the expected text does not depend on where they were
  // built.
  res.Outputs.emplace_back(
      "stderr", ExpectationLines(MaskPids(stderrText),
                                 {{OVPOLICY_TESTPLUGIN, "<PLUGIN>"}, {NODE_PEER, "<PLUGIN>"}}));
  return res;
}

const ModeTable kModes{{Mode{
    "policy-plugin",
    "starts the test policy plugin with the scenario, sets it up, lists and calls its functions; "
    "args: peer=cpp|node name=N",
    {"scenario"},
    {"env", "calls"},
    {"functions", "results", "diagnostics", "calllog", "stderr"},
    RunPolicyPlugin}}};

}  // namespace
}  // namespace ovpolicy::casetest
