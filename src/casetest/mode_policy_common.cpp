/*
 * Turns a case's `callbacks` and `vars` sections into an evaluation context. Each callbacks line
 * becomes a mock in one of two maps keyed by type, and the two host functions look types up there
 * when called. The order of steps matters: the mocks are read first, then the function table is
 * built around them, and only then are the variables evaluated, so a variable may call a function
 * that reaches a mock. The first problem ends the work and is returned as text, with the context
 * left unset.
 */
#include "casetest/mode_policy_common.h"

#include <map>
#include <utility>
#include <variant>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/script.h"
#include "http/client.h"
#include "policy/lang/functions.h"
#include "unicode/quote.h"
#include "value/value.h"

namespace ovpolicy::casetest {
namespace {

struct Echo {};
struct HostError {
  std::string text;
};
using Mock = std::variant<value::TypedValue, HostError, Echo>;
using Mocks = std::map<std::string, Mock, std::less<>>;

// Returns a view into the original text and leaves the remainder in `s`: `resources t = 1` gives
// `resources` and leaves `t = 1`. Empty input gives an empty word, which the caller uses to detect
// a missing part.
std::string_view Word(std::string_view& s) {
  s = Trim(s, true);
  std::size_t n = s.find_first_of(" \t");
  std::string_view w = s.substr(0, n);
  s = n == std::string_view::npos ? std::string_view() : Trim(s.substr(n), true);
  return w;
}

// The lambda holds the map by shared pointer, so copies of the host function share one read-only
// map that lives as long as they do.
policy::lang::HostFunction Host(std::shared_ptr<const Mocks> mocks) {
  return
      [mocks](const trace::Context&, std::string_view type,
              const value::TypedValue& attrs) -> value::Expected<value::TypedValue, errors::Error> {
        // The map's transparent comparison lets this search take the string view without building
        // a string.
        auto it = mocks->find(type);
        if (it == mocks->end()) it = mocks->find("*");
        if (it == mocks->end()) return errors::Error("no mock for " + unicode::Quote(type));
        if (const auto* v = std::get_if<value::TypedValue>(&it->second)) return *v;
        if (const auto* e = std::get_if<HostError>(&it->second)) return errors::Error(e->text);
        auto echo = value::ObjectVal({{"type", value::StringVal(type)}, {"attrs", attrs}});
        if (!echo) return errors::Error(echo.error().Text());
        return *echo;
      };
}

}  // namespace

CaseCallbacks ParseCaseCallbacks(const Section* section) {
  CaseCallbacks out;
  if (section == nullptr) return out;
  // Mock values are evaluated with a table that has no callbacks, since these are still being
  // read; a mock's value therefore cannot draw on another mock.
  const auto functions = policy::lang::GetFunctions(trace::Context(), {});
  Mocks resources;
  Mocks datasources;
  std::size_t lineNo = 0;
  std::string_view text = section->Content;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line's place in the section.
    ++lineNo;
    std::size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl), true);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    // Records the reason and returns a copy of `out`, in which neither callback has been set yet.
    auto fail = [&](const std::string& why) {
      out.Error = "callbacks line " + std::to_string(lineNo) + ": " + why;
      return out;
    };
    std::string_view rest = line;
    std::string_view kind = Word(rest);
    Mocks* into = kind == "resources" ? &resources : kind == "datasource" ? &datasources : nullptr;
    if (into == nullptr) return fail("want resources or datasource");
    std::string type(Word(rest));
    if (type.empty()) return fail("missing TYPE");
    if (rest == "echo") {
      (*into)[type] = Echo{};
    } else if (rest.substr(0, 6) == "error ") {
      std::optional<std::string> q = Unquote(Trim(rest.substr(6), true));
      if (!q) return fail("error needs a quoted text");
      (*into)[type] = HostError{std::move(*q)};
    } else if (!rest.empty() && rest.front() == '=') {
      // The value reader works on assignments, so the rest of the line is given a throwaway name:
      // `= 5` becomes `v = 5` and the result is fetched back under `v`.
      EvalVars v = ParseEvalVars("v " + std::string(rest) + "\n", functions);
      if (v.Error) return fail(*v.Error);
      (*into)[type] = v.Vars.at("v");
    } else {
      return fail("want = VALUE, error \"TEXT\" or echo");
    }
  }
  out.Callbacks.GetResources = Host(std::make_shared<const Mocks>(std::move(resources)));
  out.Callbacks.GetDataSource = Host(std::make_shared<const Mocks>(std::move(datasources)));
  return out;
}

PolicyCaseContext MakePolicyCaseContext(const CaseFile& file) {
  PolicyCaseContext out;
  http::GlobalInit();  // the table holds gethttprequest
  if ((out.Error = NoArgs(file))) return out;
  CaseCallbacks cb = ParseCaseCallbacks(file.Find("callbacks"));
  if (cb.Error) {
    out.Error = *cb.Error;
    return out;
  }
  auto functions = policy::lang::GetFunctions(trace::Context(), cb.Callbacks);
  const Section* vars = file.Find("vars");
  // A missing section is read as empty text, so it takes the same path as an empty one.
  EvalVars parsed = ParseEvalVars(vars ? vars->Content : "", functions);
  if (parsed.Error) {
    out.Error = *parsed.Error;
    return out;
  }
  out.Ctx = vyr::EvalContext::New(std::move(parsed.Vars), std::move(functions));
  return out;
}

}  // namespace ovpolicy::casetest
