/*
 * Builds the function values for try and can, whose parameters have the closure type, so the
 * functions themselves decide whether an argument is evaluated. For try, the return-type rule does
 * the evaluating through RunTry and leaves the result in the CallInfo, where the implementation
 * picks it up. For can, the type is fixed to bool and the implementation alone evaluates.
 */
#include "vyr/ext/tryfunc/tryfunc.h"

#include <optional>
#include <span>
#include <string>

#include "value/value.h"
#include "vyr/ext/customdecode/customdecode.h"

namespace ovpolicy::vyr::ext::tryfunc {
namespace {

namespace cd = vyr::ext::customdecode;
using value::CallError;
using value::Expected;
using value::TypedValue;

value::Parameter ClosureParam(std::string name) {
  value::Parameter p;
  p.Name = std::move(name);
  p.Type = cd::ExpressionClosureType();
  return p;
}

std::string FailureText(const vyr::Diagnostics& diags) {
  std::string out = "no expression succeeded:\n";
  for (const auto& d : diags) {
    out += "- ";
    out += d->Summary;
    // A diagnostic without a subject gives just its summary, as in "- Broken", with no position
    // after it.
    if (d->Subject) {
      out += " (at ";
      out += d->Subject->String();
      out += ")";
    }
    out += "\n  ";
    out += d->Detail;
    out += "\n";
  }
  out += "\nAt least one expression must produce a successful result";
  return out;
}

// Steps 1 to 3 of `try`.
Expected<TypedValue, CallError> RunTry(std::span<const TypedValue> args) {
  if (args.empty()) return CallError::Plain("at least one argument is required");
  vyr::Diagnostics all;
  for (const TypedValue& a : args) {
    vyr::ValueResult r = cd::ExpressionClosureFromVal(a)->Value();
    all.Extend(r.Diags);
    // Only errors reject an argument. One with mere warnings succeeds, and the diagnostics
    // gathered so far are then dropped.
    if (r.Diags.HasErrors()) continue;
    if (r.Value.IsWhollyKnown()) return r.Value;
    // A partly unknown result, such as a list with one unknown element, is replaced as a whole by
    // an unknown of the dynamic type.
    return value::DynamicVal();
  }
  return CallError::Plain(FailureText(all));
}

std::shared_ptr<const value::Function> MakeTry() {
  value::FunctionSpec spec;
  spec.VarParam = ClosureParam("expressions");
  // The type is that of the result, so the rule evaluates the expressions and keeps the result
  // for the implementation: each call evaluates them once (nested calls stay linear).
  spec.ReturnType = [](std::span<const TypedValue> args,
                       const value::CallInfo& info) -> Expected<value::ValueType, CallError> {
    auto r = RunTry(args);
    if (!r) return r.error();
    // Read the type before the value is moved out of r on the next line.
    value::ValueType type = r->Type();
    info.KeepResult(std::move(r).value());
    return type;
  };
  spec.Impl = [](std::span<const TypedValue> args, const value::ValueType&,
                 const value::CallInfo& info) -> Expected<TypedValue, CallError> {
    // Without a kept result the expressions are evaluated here instead.
    if (const std::optional<TypedValue>& kept = info.KeptResult()) return *kept;
    return RunTry(args);
  };
  return value::Function::Make(std::move(spec));
}

std::shared_ptr<const value::Function> MakeCan() {
  value::FunctionSpec spec;
  spec.Params.push_back(ClosureParam("expression"));
  spec.ReturnType = value::StaticReturnType(value::ValueType::Bool());
  spec.Impl = [](std::span<const TypedValue> args, const value::ValueType&,
                 const value::CallInfo&) -> Expected<TypedValue, CallError> {
    vyr::ValueResult r = cd::ExpressionClosureFromVal(args[0])->Value();
    // Only the presence of an error counts. All three outcomes are fresh bools, so marks on the
    // evaluated value do not carry over.
    if (r.Diags.HasErrors()) return value::False();
    if (r.Value.IsWhollyKnown()) return value::True();
    return value::UnknownVal(value::ValueType::Bool());
  };
  return value::Function::Make(std::move(spec));
}

}  // namespace

const std::shared_ptr<const value::Function>& TryFunc() {
  static const std::shared_ptr<const value::Function> fn = MakeTry();
  return fn;
}

const std::shared_ptr<const value::Function>& CanFunc() {
  static const std::shared_ptr<const value::Function> fn = MakeCan();
  return fn;
}

}  // namespace ovpolicy::vyr::ext::tryfunc
