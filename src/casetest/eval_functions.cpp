/*
 * Builds the table of functions that case expressions may call: small string functions, two that
 * fail on purpose, and try and can from the library. Make wraps each local implementation in a
 * FunctionSpec with string parameters and a fixed return type. The implementations index their
 * arguments directly, so each one depends on the parameter list given beside it in CaseFunctions.
 * Every call builds a new map.
 */
#include "casetest/eval_functions.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "value/function.h"
#include "value/value.h"
#include "vyr/ext/tryfunc/tryfunc.h"

namespace ovpolicy::casetest {
namespace {

using value::CallError;
using value::Expected;
using value::TypedValue;

using Impl = std::function<Expected<TypedValue, CallError>(std::span<const TypedValue>)>;

value::Parameter StringParam(std::string name) {
  value::Parameter p;
  p.Name = std::move(name);
  p.Type = value::ValueType::String();
  return p;
}

// A function of string parameters (no null, unknown, dynamic-type or marked arguments) with a
// static return type, refined as not null when unknown.
vyr::EvalContext::FunctionPtr Make(std::vector<std::string> params, const char* varParam,
                                   const value::ValueType& ret, Impl impl) {
  value::FunctionSpec spec;
  for (auto& name : params) spec.Params.push_back(StringParam(std::move(name)));
  // A null varParam leaves the parameter list fixed; a name lets the call pass further strings
  // after the fixed ones.
  if (varParam != nullptr) spec.VarParam = StringParam(varParam);
  spec.ReturnType = value::StaticReturnType(ret);
  spec.RefineResult = value::RefineResultNotNull();
  // The adapter drops the return type and call details, which no implementation here needs, and
  // owns impl so that it lives as long as the function.
  spec.Impl = [impl = std::move(impl)](std::span<const TypedValue> args, const value::ValueType&,
                                       const value::CallInfo&) { return impl(args); };
  return value::Function::Make(std::move(spec));
}

Expected<TypedValue, CallError> ByteLength(std::span<const TypedValue> args) {
  // Counts bytes, not characters: a two-byte "é" adds 2.
  return value::NumberIntVal(static_cast<std::int64_t>(args[0].AsString().size()));
}

}  // namespace

vyr::EvalContext::FunctionMap CaseFunctions() {
  const auto& str = value::ValueType::String();
  const auto& num = value::ValueType::Number();
  vyr::EvalContext::FunctionMap m;
  m["length"] = Make({"s"}, nullptr, num, ByteLength);
  m["core::length"] = Make({"s"}, nullptr, num, ByteLength);
  m["core::upper"] = Make({"s"}, nullptr, str, [](std::span<const TypedValue> args) {
    std::string s(args[0].AsString());
    for (char& c : s) {
      // Changes ASCII letters only; the bytes of other characters pass through unchanged.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return Expected<TypedValue, CallError>(value::StringVal(s));
  });
  m["t::two"] = Make({"a", "b"}, nullptr, str, [](std::span<const TypedValue> args) {
    return Expected<TypedValue, CallError>(
        value::StringVal(std::string(args[0].AsString()).append(args[1].AsString())));
  });
  m["t::vararg"] = Make({"a"}, "rest", str, [](std::span<const TypedValue> args) {
    std::string out;
    // The fixed argument comes first in args, followed by the rest: "x", "y", "z" give x|y|z, and
    // "x" alone gives x.
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) out += '|';
      out += args[i].AsString();
    }
    return Expected<TypedValue, CallError>(value::StringVal(out));
  });
  m["t::noparams"] = Make({}, nullptr, str, [](std::span<const TypedValue>) {
    return Expected<TypedValue, CallError>(value::StringVal(""));
  });
  m["t::str"] = Make({"s"}, nullptr, str, [](std::span<const TypedValue> args) {
    return Expected<TypedValue, CallError>(args[0]);
  });
  m["t::fail"] = Make({"s"}, nullptr, str, [](std::span<const TypedValue>) {
    // A failure tied to no argument, in contrast to t::blame below.
    return Expected<TypedValue, CallError>(CallError::Plain("boom"));
  });
  m["t::blame"] = Make({}, "rest", str, [](std::span<const TypedValue>) {
    // The index is constant, so a call with only two arguments still blames one that was not
    // passed.
    return Expected<TypedValue, CallError>(CallError::Arg(3, "blamed"));
  });
  m["try"] = vyr::ext::tryfunc::TryFunc();
  m["can"] = vyr::ext::tryfunc::CanFunc();
  return m;
}

}  // namespace ovpolicy::casetest
