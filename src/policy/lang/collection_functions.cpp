/*
 * Builds policy functions that fold a list of booleans, take the sole element of a collection, or
 * convert a value to a fixed target type. Each maker fills a spec whose ReturnType works from the
 * argument's type and whose Impl works on its value, receiving that type as `ret` where it needs
 * it. Bad arguments come back as a CallError on argument 0.
 */
#include <span>
#include <string>

#include "policy/lang/own_functions.h"
#include "value/convert.h"
#include "value/value.h"

namespace ovpolicy::policy::lang {
namespace {

using value::CallError;
using value::TypedValue;
using value::ValueType;

constexpr const char* kOneMessage =
    "must be a list, set, or tuple value with either zero or one elements";

// The first element that differs from `all` settles the result, so a later decisive element still
// wins over an earlier unknown: with `all` true, [unknown, false] gives false, but [unknown, true]
// gives unknown.
value::FunctionSpec BoolFold(bool all) {
  value::FunctionSpec spec;
  spec.Params = {Param("list", ValueType::List(ValueType::Bool()))};
  spec.ReturnType = value::StaticReturnType(ValueType::Bool());
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [all](std::span<const TypedValue> args, const ValueType&,
                    const value::CallInfo&) -> CallResult {
    bool anyUnknown = false;
    for (const auto& e : args[0].Elements()) {
      const TypedValue& v = e.Value;
      if (!v.IsKnown()) {
        anyUnknown = true;
        continue;
      }
      // Null counts as not true: it settles an all-true fold as false and leaves an any-true fold
      // undecided.
      if (v.IsNull()) {
        if (all) return value::False();
        continue;
      }
      if (v.AsBool() != all) return value::BoolVal(!all);
    }
    if (anyUnknown) return value::UnknownVal(ValueType::Bool());
    // An empty list also ends here, giving true for all-true and false for any-true.
    return value::BoolVal(all);
  };
  return spec;
}

}  // namespace

FunctionPtr MakeOne() {
  value::FunctionSpec spec;
  spec.Params = {Param("list", ValueType::Dynamic())};
  spec.ReturnType = [](std::span<const TypedValue> args,
                       const value::CallInfo&) -> value::Expected<ValueType, CallError> {
    const ValueType& t = args[0].Type();
    if (t.IsList() || t.IsSet()) return t.ElementType();
    if (t.IsTuple()) {
      auto elems = t.TupleElementTypes();
      // An empty tuple has no element type to report, so its null result is typed as dynamic.
      if (elems.empty()) return ValueType::Dynamic();
      if (elems.size() == 1) return elems[0];
    }
    return CallError::Arg(0, kOneMessage);
  };
  spec.Impl = [](std::span<const TypedValue> args, const ValueType& ret,
                 const value::CallInfo&) -> CallResult {
    const TypedValue& v = args[0];
    // A tuple's length is part of its type, so ReturnType has already refused two or more
    // elements. A list or set is counted here, and its length may still be unknown.
    if (!v.Type().IsTuple()) {
      TypedValue len = v.Length();
      if (!len.IsKnown()) return value::UnknownVal(ret);
      const std::int64_t n = v.LengthInt();
      if (n > 1) return CallError::Arg(0, kOneMessage);
    }
    if (v.LengthInt() == 0) return value::NullVal(ret);
    return (*v.Elements().begin()).Value;
  };
  return value::Function::Make(std::move(spec));
}

FunctionPtr MakeAllTrue() { return value::Function::Make(BoolFold(true)); }
FunctionPtr MakeAnyTrue() { return value::Function::Make(BoolFold(false)); }

FunctionPtr MakeConversion(const ValueType& target) {
  value::FunctionSpec spec;
  spec.Params = {Param("v", ValueType::Dynamic(), kAll)};
  // Captures `target` by value because the callbacks outlive this call and its reference
  // parameter.
  auto cannot = [target](const ValueType& got) {
    return CallError::Arg(
        0, "cannot convert " + got.FriendlyName() + " to " + target.FriendlyNameForConstraint());
  };
  spec.ReturnType = [target, cannot](
                        std::span<const TypedValue> args,
                        const value::CallInfo&) -> value::Expected<ValueType, CallError> {
    const ValueType& got = args[0].Type();
    if (got == target || value::GetConversionUnsafe(got, target)) return target;
    if (got.IsTuple() && target.IsTuple()) {
      return CallError::Arg(
          0, "incompatible tuple type for conversion: " + value::MismatchMessage(got, target));
    }
    if (got.IsObject() && target.IsObject()) {
      return CallError::Arg(
          0, "incompatible object type for conversion: " + value::MismatchMessage(got, target));
    }
    return cannot(got);
  };
  spec.Impl = [cannot](std::span<const TypedValue> args, const ValueType& ret,
                       const value::CallInfo&) -> CallResult {
    const TypedValue& v = args[0];
    // The result stays unknown but keeps the argument's marks, which would otherwise be lost here.
    if (!v.IsKnown()) return value::UnknownVal(ret).WithSameMarks(v);
    auto converted = value::Convert(v, ret);
    // Passing the type check does not guarantee success: a string may convert to a number, yet
    // "abc" does not. The error names only the types, not the value.
    if (!converted) return cannot(v.Type());
    return std::move(converted).value();
  };
  return value::Function::Make(std::move(spec));
}

}  // namespace ovpolicy::policy::lang
