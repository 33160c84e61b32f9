#include "vyr/ext/tryfunc/tryfunc.h"

#include <span>
#include <string>

#include "vyr/ext/customdecode/customdecode.h"

namespace ovpolicy::vyr::ext::tryfunc {
namespace {

namespace cd = vyr::ext::customdecode;
using value::CallError;
using value::Expected;
using value::TypedValue;

value::Parameter ClosureParam(std::string name) {
  value::Parameter p;
  p.name = std::move(name);
  p.type = cd::ExpressionClosureType();
  return p;
}

std::string FailureText(const vyr::Diagnostics& diags) {
  std::string out = "no expression succeeded:\n";
  for (const auto& d : diags) {
    out += "- ";
    out += d->Summary;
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

// Steps 1 to 3 of `try`: run by the return-type rule and again by the implementation.
Expected<TypedValue, CallError> RunTry(std::span<const TypedValue> args) {
  if (args.empty()) return CallError::Plain("at least one argument is required");
  vyr::Diagnostics all;
  for (const TypedValue& a : args) {
    vyr::ValueResult r = cd::ExpressionClosureFromVal(a)->Value();
    all.Extend(r.Diags);
    if (r.Diags.HasErrors()) continue;
    if (r.Value.IsWhollyKnown()) return r.Value;
    return value::DynamicVal();
  }
  return CallError::Plain(FailureText(all));
}

std::shared_ptr<const value::Function> MakeTry() {
  value::FunctionSpec spec;
  spec.varParam = ClosureParam("expressions");
  spec.returnType = [](std::span<const TypedValue> args,
                       const value::CallInfo&) -> Expected<value::ValueType, CallError> {
    auto r = RunTry(args);
    if (!r) return r.error();
    return r->Type();
  };
  spec.impl = [](std::span<const TypedValue> args, const value::ValueType& ret,
                 const value::CallInfo&) -> Expected<TypedValue, CallError> {
    auto r = RunTry(args);
    if (!r) return r;
    // The expressions are evaluated twice; a context that changed between the two runs may
    // make them disagree, which is reported instead of giving a value of an unpromised type.
    if (!(r->Type() == ret)) {
      return CallError::Plain("the result type changed between evaluations: " +
                              ret.FriendlyName() + ", then " + r->Type().FriendlyName());
    }
    return r;
  };
  return value::Function::Make(std::move(spec));
}

std::shared_ptr<const value::Function> MakeCan() {
  value::FunctionSpec spec;
  spec.params.push_back(ClosureParam("expression"));
  spec.returnType = value::StaticReturnType(value::ValueType::Bool());
  spec.impl = [](std::span<const TypedValue> args, const value::ValueType&,
                 const value::CallInfo&) -> Expected<TypedValue, CallError> {
    vyr::ValueResult r = cd::ExpressionClosureFromVal(args[0])->Value();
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
