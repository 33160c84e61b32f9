/*
 * Provokes genuine call errors by evaluating parsed expressions, then checks whether
 * `GetFunctionCall` leads from the resulting diagnostic back to the function. The tests vary what
 * it depends on: the function-call extra, the evaluation context, and the entry in that context's
 * own table.
 */
#include "policy/diagnostics/snippet/function_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "value/error.h"
#include "value/function.h"
#include "value/type.h"
#include "value/typed_value.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::diagnostics::snippet {
namespace {

using value::CallError;
using value::Expected;
using value::TypedValue;

// A function of one string parameter `str` that always fails.
vyr::EvalContext::FunctionPtr Failing() {
  value::FunctionSpec spec;
  value::Parameter p;
  p.Name = "str";
  p.Type = value::ValueType::String();
  spec.Params.push_back(p);
  spec.ReturnType = value::StaticReturnType(value::ValueType::String());
  spec.Impl = [](std::span<const TypedValue>, const value::ValueType&,
                 const value::CallInfo&) -> Expected<TypedValue, CallError> {
    // Failing whatever the argument is gives the first case a well-formed call that still ends in
    // an error.
    return CallError::Plain("no upper case today");
  };
  return value::Function::Make(std::move(spec));
}

// Evaluates `src` in `ctx` and returns its first error diagnostic.
vyr::DiagnosticPtr FirstError(const std::string& src, const vyr::EvalContext* ctx) {
  auto parsed = vyr::vyrsyntax::ParseExpression(src, "call.policy.vyr", vyr::kInitialPos);
  EXPECT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
  vyr::ValueResult r = parsed.Expr->Value(ctx);
  EXPECT_TRUE(r.Diags.HasErrors()) << src;
  // The expectation above does not stop the function, so an empty list needs a stand-by diagnostic
  // for callers to dereference.
  return r.Diags.empty() ? vyr::MakeDiagnostic(vyr::DiagError, "none", "") : r.Diags[0];
}

TEST(GetFunctionCallTest, FailedCalls) {
  // Kept in a variable so that the result can be compared with this very object by address.
  const auto upper = Failing();
  // The table key carries the namespace, since the lookup matches the called name as a whole.
  auto ctx = vyr::EvalContext::New(vyr::EvalContext::VariableMap{},
                                   vyr::EvalContext::FunctionMap{{"core::upper", upper}});

  struct Case {
    const char* name;
    std::string src;
    bool found;
  };
  const Case cases[] = {
      {"the function's own error", "core::upper(\"a\")", true},
      {"an argument that does not convert", "core::upper([1])", true},
      {"too many arguments", "core::upper(\"a\", \"b\")", true},
      {"unknown function", "core::lower(\"a\")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vyr::DiagnosticPtr d = FirstError(c.src, ctx.get());
    auto call = GetFunctionCall(*d);
    ASSERT_EQ(call.has_value(), c.found) << d->Summary;
    // The unknown function yields no result, so there is nothing to dereference for that case.
    if (!c.found) continue;
    EXPECT_EQ(call->AbsoluteName, "core::upper");
    EXPECT_EQ(call->Function.get(), upper.get());
    ASSERT_EQ(call->Function->Params().size(), 1u);
    EXPECT_EQ(call->Function->Params()[0].Name, "str");

    // The same diagnostic without its evaluation context names no function.
    vyr::Diagnostic copy = *d;
    // Working on a copy leaves the extra in place, so the null context alone accounts for the
    // empty result.
    copy.EvalContext = nullptr;
    EXPECT_FALSE(GetFunctionCall(copy).has_value());
  }
}

TEST(GetFunctionCallTest, OnlyTheContextsOwnTable) {
  const auto upper = Failing();
  auto parent = vyr::EvalContext::New(vyr::EvalContext::VariableMap{},
                                      vyr::EvalContext::FunctionMap{{"core::upper", upper}});
  // A child that declares functions of its own, without core::upper: the call is found
  // through the parent at evaluation time, but the snippet looks in the child's table only.
  std::shared_ptr<vyr::EvalContext> child = parent->NewChild();
  // A table that is present but empty takes the lookup past its `has_value` check and on to the
  // failed `find`.
  child->Functions = vyr::EvalContext::FunctionMap{};
  child->Variables = vyr::EvalContext::VariableMap{};
  vyr::DiagnosticPtr viaParent = FirstError("core::upper(\"a\")", child.get());
  // Confirms that the call got as far as the parent's function, so the missing result below comes
  // from the child's table and not from an unknown name.
  EXPECT_EQ(viaParent->Summary, "Error in function call");
  EXPECT_FALSE(GetFunctionCall(*viaParent).has_value());

  // The reverse situation: the context does hold `core::upper`, but without a function-call extra
  // there is no name to look up.
  vyr::Diagnostic plain(vyr::DiagError, "Boom", "");
  plain.EvalContext = parent;
  EXPECT_FALSE(GetFunctionCall(plain).has_value());
}

}  // namespace
}  // namespace ovpolicy::policy::diagnostics::snippet
