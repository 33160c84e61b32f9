#pragma once

// Thread-safety: immutable; safe to share.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "value/error.h"
#include "value/refine.h"
#include "value/type.h"
#include "value/typed_value.h"

namespace ovpolicy::value {

/// One parameter of a function: its name, description, type and the four permissions.
struct Parameter {
  std::string Name;
  std::string Description;
  ValueType Type;
  bool AllowNull = false;
  bool AllowUnknown = false;
  bool AllowDynamicType = false;
  bool AllowMarked = false;
};

/// What the framework knows about the arguments of one call, for the implementation and the
/// return-type rule: which arguments carried marks, and how to quote them in error texts.
class CallInfo {
 public:
  /// Info for `count` arguments, none of them marked.
  explicit CallInfo(std::size_t count) : count_(count) {}
  /// Records that argument `i` carried a mark.
  void SetArgMarked(std::size_t i);
  /// True when argument `i` carried a mark at any depth (also where its parameter allows
  /// marks).
  bool ArgMarked(std::size_t i) const { return i < marked_.size() && marked_[i]; }
  /// True when any argument carried a mark.
  bool AnyArgMarked() const { return !marked_.empty(); }
  /// `text` for an error message about argument `i`, or "(sensitive value)" when that
  /// argument was marked.
  std::string Show(std::size_t i, std::string_view text) const;
  /// The number of arguments.
  std::size_t size() const { return count_; }
  /// Keeps `v` for the implementation of the same call: a return-type rule that has to work
  /// out the result to know its type (as `try` does) hands it over instead of the
  /// implementation computing it again.
  void KeepResult(TypedValue v) const { kept_ = std::move(v); }
  /// The result the return-type rule of this call kept, or none.
  const std::optional<TypedValue>& KeptResult() const { return kept_; }

 private:
  std::size_t count_;
  std::vector<bool> marked_;                // empty while no argument is marked
  mutable std::optional<TypedValue> kept_;  // one call's own scratch, never shared
};

/// The replacement text for a marked argument's content in error messages.
inline constexpr std::string_view kSensitiveValueText = "(sensitive value)";

/// Computes the result type from the (prepared) arguments, which may be unknown.
using TypeRule =
    std::function<Expected<ValueType, CallError>(std::span<const TypedValue>, const CallInfo&)>;
/// Runs the function on the prepared arguments with the computed return type.
using ImplRule = std::function<Expected<TypedValue, CallError>(std::span<const TypedValue>,
                                                               const ValueType&, const CallInfo&)>;
/// Adds refinements to an unknown result.
using RefineRule = std::function<void(RefinementBuilder&)>;

/// Everything that defines a function.
struct FunctionSpec {
  std::string Description;
  std::vector<Parameter> Params;
  std::optional<Parameter> VarParam;
  TypeRule ReturnType;
  RefineRule RefineResult;
  ImplRule Impl;
  /// True when the result depends on the arguments alone (no clock, host state or effects), so
  /// that a caller may reuse the result of an earlier call on the very same argument values.
  bool Pure = false;
};

/// A return-type rule that always gives `t`.
TypeRule StaticReturnType(ValueType t);
/// A refinement rule that marks the result as not null.
RefineRule RefineResultNotNull();

/// An immutable function made from a specification; shareable between threads.
class Function {
 public:
  /// A function of `spec`; MisuseError when `spec` has no return-type rule or
  /// implementation, or a parameter has no type.
  static std::shared_ptr<const Function> Make(FunctionSpec spec);

  /// The description text.
  const std::string& Description() const { return spec_.Description; }
  /// A copy of the positional parameters.
  std::vector<Parameter> Params() const { return spec_.Params; }
  /// The variadic parameter, or none.
  std::optional<Parameter> VarParam() const { return spec_.VarParam; }
  /// The positional parameters without copying.
  std::span<const Parameter> ParamsView() const { return spec_.Params; }
  /// True when the result depends on the arguments alone (`FunctionSpec::Pure`).
  bool Pure() const { return spec_.Pure; }
  /// The parameter that argument `i` belongs to, or null when there is none.
  const Parameter* ParamFor(std::size_t i) const;

  /// The return type for `args` (count checked; arguments unmarked as for a call).
  Expected<ValueType, CallError> ReturnType(std::span<const TypedValue> args) const;
  /// Calls the function by the framework's rules (docs/value-library.md §9.3); never throws for
  /// bad input.
  Expected<TypedValue, CallError> Call(std::span<const TypedValue> args) const;

  /// Use Make.
  struct Private {};
  Function(Private, FunctionSpec spec) : spec_(std::move(spec)) {}

 private:
  FunctionSpec spec_;
};

}  // namespace ovpolicy::value
