/*
 * Builds the functions that take a value of any type: getting its type, rendering it as text, and
 * setting, removing or testing the sensitivity mark. The parameter flags say what a body must be
 * ready for: the type and text functions accept nulls and unknowns, and the mark functions ask for
 * every permission because they work on the marks themselves.
 */
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "policy/lang/own_functions.h"
#include "policy/lang/sensitive.h"
#include "policy/lang/types/type_value.h"
#include "value/json.h"
#include "value/value.h"

namespace ovpolicy::policy::lang {
namespace {

using value::CallError;
using value::TypedValue;
using value::ValueType;

// The display form of `v` for the JSON writer: unknown and null leaves become "(unknown)" and
// "(null)", non-empty lists, sets and tuples tuples of their rewritten elements, non-empty maps
// and objects objects. Built with tuples and objects only, so elements whose rewritten types
// differ (a list holding a number and a null) never make a collection invalid.
value::Expected<TypedValue> Displayable(const TypedValue& v) {
  // Unknown and null are settled first, because the length and the elements below can be read only
  // from a known value that is not null.
  if (!v.IsKnown()) return value::StringVal("(unknown)");
  if (v.IsNull()) return value::StringVal("(null)");
  const ValueType& t = v.Type();
  // Primitives and empty collections come back unchanged, so numbers and bools stay numbers and
  // bools in the JSON.
  if (!t.CanIterate() || v.LengthInt() == 0) return v;
  if (t.IsMap() || t.IsObject()) {
    std::vector<std::pair<std::string, TypedValue>> attrs;
    for (auto& [name, elem] : v.AsValueMap()) {
      // The first element that cannot be rewritten ends the whole walk, and its error is passed up
      // unchanged through each level.
      auto r = Displayable(elem);
      if (!r) return r;
      attrs.emplace_back(std::move(name), std::move(r).value());
    }
    return value::ObjectVal(std::move(attrs));
  }
  std::vector<TypedValue> elems;
  for (const auto& e : v.Elements()) {
    auto r = Displayable(e.Value);
    if (!r) return r;
    elems.push_back(std::move(r).value());
  }
  // A list holding 1 and a null becomes a tuple of the number 1 and the string "(null)". For a
  // set, the tuple also keeps elements apart that were rewritten to the same text.
  return value::TupleVal(std::move(elems));
}

}  // namespace

FunctionPtr MakeType() {
  value::FunctionSpec spec;
  // Nulls and unknowns still have a type, so they are let through to the body, which reads the
  // type and not the content.
  spec.Params = {Param("value", ValueType::Dynamic(), kNull | kUnknown | kDynamic)};
  spec.ReturnType = value::StaticReturnType(ValueType::Capsule(types::TypeValueType()));
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const value::CallInfo&) -> CallResult { return types::TypeVal(args[0].Type()); };
  return value::Function::Make(std::move(spec));
}

FunctionPtr MakeValueToString() {
  value::FunctionSpec spec;
  spec.Description =
      "Convert any value to a string. Primitives are rendered directly; complex types (objects, "
      "lists, maps, sets, tuples) are encoded as indented JSON. Unknown leaves render as "
      "(unknown) and null leaves as (null).";
  spec.Params = {Param("value", ValueType::Dynamic(), kNull | kUnknown | kDynamic,
                       "The value to convert to string.")};
  spec.ReturnType = value::StaticReturnType(ValueType::String());
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const value::CallInfo&) -> CallResult {
    const TypedValue& v = args[0];
    // The result is an ordinary known string, so an unknown argument does not make the result
    // unknown.
    if (!v.IsKnown()) return value::StringVal("(unknown)");
    if (v.IsNull()) return value::StringVal("(null)");
    const ValueType& t = v.Type();
    // A string is returned as it is, without quotes; strings inside a collection do get quotes,
    // from the JSON writer.
    if (t == ValueType::String()) return v;
    if (t == ValueType::Number()) return value::StringVal(v.AsNumber().ToDecimalString());
    if (t == ValueType::Bool()) return value::StringVal(v.AsBool() ? "true" : "false");
    // Whatever is not a string, number or bool is rewritten before it is encoded, so that the
    // writer meets no unknown or null leaves: an object whose attribute a is null comes out with
    // "a": "(null)". Either step can fail, and both report it with the same opening words.
    auto shown = Displayable(v);
    if (!shown) return CallError::Plain("failed to format value: " + shown.error().Text());
    auto json = value::ValueToJson(*shown, value::JsonStyle::Indent2);
    if (!json) return CallError::Plain("failed to format value: " + json.error().Text());
    return value::StringVal(*json);
  };
  return value::Function::Make(std::move(spec));
}

namespace {

// A function of one value of any kind (all four permissions) that returns it with its own
// marks changed by `change`.
FunctionPtr MakeMarkChange(value::TypedValue (*change)(const TypedValue&)) {
  value::FunctionSpec spec;
  spec.Params = {Param("value", ValueType::Dynamic(), kAll)};
  // The return type follows the argument on each call, so `change` must hand back a value of the
  // type it was given.
  spec.ReturnType = [](std::span<const TypedValue> args,
                       const value::CallInfo&) -> value::Expected<ValueType, CallError> {
    return args[0].Type();
  };
  spec.Impl = [change](std::span<const TypedValue> args, const ValueType&,
                       const value::CallInfo&) -> CallResult { return change(args[0]); };
  return value::Function::Make(std::move(spec));
}

}  // namespace

FunctionPtr MakeSensitive() {
  return MakeMarkChange([](const TypedValue& v) { return v.Mark(Sensitive()); });
}

FunctionPtr MakeNonSensitive() {
  // Names the one mark to take off instead of clearing them all.
  return MakeMarkChange([](const TypedValue& v) { return v.WithoutMark(Sensitive()); });
}

FunctionPtr MakeIsSensitive() {
  value::FunctionSpec spec;
  spec.Params = {Param("value", ValueType::Dynamic(), kAll)};
  spec.ReturnType = value::StaticReturnType(ValueType::Bool());
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const value::CallInfo&) -> CallResult {
    // The mark is tested before knownness: an unknown that carries the mark is already a definite
    // true. An unknown without it gives an unknown bool, and only a known value without it gives
    // false.
    if (args[0].HasMark(Sensitive())) return value::True();
    if (!args[0].IsKnown()) return value::UnknownVal(ValueType::Bool());
    return value::False();
  };
  return value::Function::Make(std::move(spec));
}

}  // namespace ovpolicy::policy::lang
