/*
 * Turns the lines of a `plugins` section into scripted fake plugins, plus the source and function
 * maps the evaluation data is given for one directory. Each line is either a function, which goes
 * through ParseFunction and then ParsePluginBehaviour for the part after the colon, or a start
 * failure, which is read in ParseRuntimePlugins itself. Lines with the same plugin name add to one
 * script, so the launcher gets the scripts only after the last line. The first bad line ends the
 * reading, and the source and function maps then stay null in the result.
 */
#include "casetest/mode_runtime_plugins.h"

#include <string_view>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/mode_runtime_common.h"
#include "casetest/script.h"
#include "policy/lang/functions.h"

namespace ovpolicy::casetest {
namespace {

namespace fake = policy::plugins::pluginstest;

// Splits `s` at commas outside brackets.
std::vector<std::string_view> SplitTop(std::string_view s) {
  // Type texts contain commas of their own, so the depth is tracked: `map(string), object({a =
  // string, b = number})` splits only at the first comma, since the second is at depth 2. Pieces
  // keep their surrounding blanks, and an empty text yields one empty piece.
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(' || s[i] == '[' || s[i] == '{') ++depth;
    if (s[i] == ')' || s[i] == ']' || s[i] == '}') --depth;
    if (s[i] == ',' && depth == 0) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

// Names the parameter after its position, so the first is `arg0`. A variadic one takes the next
// number: after two fixed parameters it is `arg2`.
value::Parameter Param(std::size_t i, value::ValueType t) {
  value::Parameter p;
  p.Name = "arg" + std::to_string(i);
  p.Type = std::move(t);
  return p;
}

std::optional<std::string> ParseFunction(std::string_view line, std::string& plugin,
                                         std::string& name, fake::FakeFunction& fn) {
  std::size_t dot = line.find('.');
  std::size_t open = line.find('(');
  // The dot has to come before the parenthesis; otherwise the dots of a `...TYPE` parameter could
  // be taken for the one between plugin and function.
  if (dot == std::string_view::npos || open == std::string_view::npos || open < dot) {
    return "want NAME.FUNC(TYPES): TYPE BEHAVIOUR";
  }
  plugin = std::string(line.substr(0, dot));
  name = std::string(line.substr(dot + 1, open - dot - 1));
  // Finds the parenthesis that matches the first one, as types may have their own: in
  // `p.f(map(string)): string echo` the depth runs 1, 2, 1, 0 and the search stops at the second
  // `)`.
  int depth = 0;
  std::size_t close = open;
  for (; close < line.size(); ++close) {
    if (line[close] == '(') ++depth;
    if (line[close] == ')' && --depth == 0) break;
  }
  if (close >= line.size()) return "unbalanced parentheses";
  std::string_view inner = Trim(line.substr(open + 1, close - open - 1), true);
  // An empty list means no parameters. It must skip the loop, because SplitTop would return one
  // empty piece and that would be parsed as a type.
  if (!inner.empty()) {
    for (std::string_view part : SplitTop(inner)) {
      part = Trim(part, true);
      const bool variadic = part.starts_with("...");
      ParsedType t = ParseTypeText(variadic ? part.substr(3) : part);
      if (t.Error) return *t.Error;
      // Checked before this part is stored, so it catches a fixed parameter after the variadic one
      // as well as a second variadic one.
      if (fn.Record.VarParam) return "the variadic parameter must come last";
      if (variadic) {
        fn.Record.VarParam = Param(fn.Record.Params.size(), t.Type);
      } else {
        fn.Record.Params.push_back(Param(fn.Record.Params.size(), t.Type));
      }
    }
  }
  std::string_view rest = Trim(line.substr(close + 1), true);
  if (!rest.starts_with(':')) return "want \": TYPE\" after the parameters";
  return ParsePluginBehaviour(rest.substr(1), fn);
}

}  // namespace

// The order of the tests matters: in `string error "a = b"` the quoted text contains ` = `, and
// only because ` error ` is looked for first is it read as a failure. The return type is parsed
// last, so a problem with the value or text is reported before one with the type.
std::optional<std::string> ParsePluginBehaviour(std::string_view rest,
                                                policy::plugins::pluginstest::FakeFunction& fn) {
  rest = Trim(rest, true);
  std::string_view typeText;
  if (rest.ends_with(" echo")) {
    typeText = rest.substr(0, rest.size() - 5);
    fn.Does = fake::Echo{};
  } else if (std::size_t e = rest.find(" error "); e != std::string_view::npos) {
    typeText = rest.substr(0, e);
    std::string_view q = rest.substr(e + 7);
    std::string text;
    if (auto err = TakeQuoted(q, text)) return err;
    fn.Does = fake::Fail{std::move(text)};
  } else if (std::size_t eq = rest.find(" = "); eq != std::string_view::npos) {
    typeText = rest.substr(0, eq);
    // `eq` is at the blank before the equals sign, so `number = 5` gives `v = 5`, a `vars` line
    // whose value is looked up as `v`.
    std::string decl = "v";
    decl.append(rest.substr(eq));
    decl.push_back('\n');
    EvalVars v = ParseEvalVars(decl, policy::lang::GetFunctions(trace::Context(), {}));
    if (v.Error) return *v.Error;
    fn.Does = fake::Fixed{v.Vars.at("v")};
  } else {
    return "want echo, = VALUE or error \"TEXT\" after the return type";
  }
  ParsedType ret = ParseTypeText(Trim(typeText, true));
  if (ret.Error) return *ret.Error;
  fn.Record.Type = value::StaticReturnType(ret.Type);
  return std::nullopt;
}

RuntimePlugins ParseRuntimePlugins(const Section* section, const std::string& dir) {
  RuntimePlugins out;
  // Made even without a section, so callers can always pass on a launcher.
  out.Launcher = std::make_shared<fake::FakeLauncher>();
  auto sources = std::make_shared<policy::runtime::PluginSources>();
  auto functions = std::make_shared<policy::runtime::PluginFunctions>();
  std::map<std::string, fake::FakePluginScript> scripts;
  auto line = [&](std::string_view line) -> std::optional<std::string> {
    std::size_t sp = line.find(' ');
    std::size_t open = line.find('(');
    // A parenthesis before the first space marks a function line. `p setup "bad (x)"` has its
    // space first and is read as a failure, while `p.f()` without any space still goes to
    // ParseFunction, which reports the missing type.
    if (open != std::string_view::npos && (sp == std::string_view::npos || open < sp)) {
      std::string plugin;
      std::string name;
      fake::FakeFunction fn;
      if (auto err = ParseFunction(line, plugin, name, fn)) return err;
      (*functions)[dir][plugin][name] = fn.Record;
      // `fn` is moved away here, so its record has to be copied into `functions` first. A repeated
      // function replaces the earlier one in both maps.
      scripts[plugin].Functions[name] = std::move(fn);
      (*sources)[dir][plugin] = plugin;
      return std::nullopt;
    }
    if (sp == std::string_view::npos) return "want NAME connection|setup \"ERROR\" [\"STDERR\"]";
    std::string plugin(line.substr(0, sp));
    std::string_view rest = Trim(line.substr(sp + 1), true);
    fake::SetupFailure f;
    if (rest.starts_with("connection ")) {
      rest.remove_prefix(11);
    } else if (rest.starts_with("setup ")) {
      f.AtSetup = true;
      rest.remove_prefix(6);
    } else {
      return "want connection or setup";
    }
    if (auto err = TakeQuoted(rest, f.Error)) return err;
    // TakeQuoted shortens `rest`, so what remains decides whether there is a second text.
    if (!rest.empty()) {
      if (auto err = TakeQuoted(rest, f.Stderr)) return err;
    }
    if (!rest.empty()) return "unexpected text after the quoted texts";
    scripts[plugin].Failure = std::move(f);
    (*sources)[dir][plugin] = plugin;
    return std::nullopt;
  };
  if (section != nullptr) {
    if (auto err = ForEachCaseLine(section->Content, line)) {
      out.Error = "plugins " + *err;
      return out;
    }
  }
  for (auto& [name, script] : scripts) out.Launcher->Script(name, std::move(script));
  out.Sources = std::move(sources);
  out.Functions = std::move(functions);
  return out;
}

}  // namespace ovpolicy::casetest
