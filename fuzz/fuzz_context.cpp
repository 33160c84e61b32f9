/*
 * Parses a fixed block of variable declarations together with the case functions into one
 * evaluation context, which is built on first use and then shared by every caller.
 */
#include "fuzz_context.h"

#include <string>

#include "casetest/eval_functions.h"
#include "casetest/mode_eval_vars.h"
#include "errors/fatal.h"

namespace ovpolicy::fuzz {

namespace {

// Declared in the case files' `vars` syntax, so the targets see what the cases see.
constexpr const char* kVars = R"(s = "hello"
n = 42
f = 1.5
b = true
l = ["a", "b", "c"]
t = ["a", 1, true]
m = {x = 1, y = 2}
o = {name = "n", tags = ["p", "q"], nested = {deep = [1, 2]}}
z : string = null
u = unknown
ul : list(string) = unknown{len 1..3}
us : string = unknown{notnull, prefix "ab"}
secret = "hidden" @{Sensitive}
)";

std::shared_ptr<vyr::EvalContext> Build() {
  vyr::EvalContext::FunctionMap functions = casetest::CaseFunctions();
  casetest::EvalVars vars = casetest::ParseEvalVars(kVars, functions);
  // A mistake in the declarations stops the run at the first request for the context.
  if (vars.Error) errors::Fatal("fuzz context: " + *vars.Error);
  return vyr::EvalContext::New(std::move(vars.Vars), std::move(functions));
}

}  // namespace

const vyr::EvalContext* FuzzContext() {
  // The static pointer owns the context, so the raw pointer handed out stays valid between inputs.
  static const std::shared_ptr<vyr::EvalContext> ctx = Build();
  return ctx.get();
}

}  // namespace ovpolicy::fuzz
