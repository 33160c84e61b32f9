// Values that callers hand in for a policy set's declared inputs.
#pragma once

#include <string>
#include <string_view>

#include "value/type.h"
#include "value/typed_value.h"
#include "vyr/value_result.h"

// Thread-safety: inputs are immutable once handed in, safe to share.
namespace ovpolicy::policy::lang {

/// A value handed in for an input: typed already, or text that becomes a value only once the
/// input's declared type is known. Implementations are immutable; `Resolve` keeps no state.
class Input {
 public:
  virtual ~Input() = default;
  /// Turns the handed-in value into a value for the input `name` of declared type `want`.
  virtual vyr::ValueResult Resolve(std::string_view name, const value::ValueType& want) const = 0;
};

/// A value that is already typed, such as one read from an input-value file.
class ValueInput final : public Input {
 public:
  value::TypedValue Value;

  /// An input holding `v`.
  explicit ValueInput(value::TypedValue v) : Value(std::move(v)) {}
  /// Returns `Value` unchanged with no diagnostics; the wanted type is applied later.
  vyr::ValueResult Resolve(std::string_view name, const value::ValueType& want) const override;
};

/// A value given as text, from a command-line flag or an environment variable.
class StringInput final : public Input {
 public:
  std::string Value;

  /// An input holding `text`.
  explicit StringInput(std::string text) : Value(std::move(text)) {}
  /// For the string type, the text itself (NFC); for any other type, the text read as a
  /// native-syntax expression (file name "<value for var.NAME>") and evaluated with no context.
  vyr::ValueResult Resolve(std::string_view name, const value::ValueType& want) const override;
};

}  // namespace ovpolicy::policy::lang
