// What one plugin function call gives: the result, the error that stopped it, or both.
#pragma once

// Thread-safety: a CallResult is a plain value.

#include <optional>
#include <utility>

#include "errors/error.h"
#include "value/typed_value.h"

namespace ovpolicy::policy::plugins {

/// The outcome of a plugin function call. A call that reached the plugin and failed there
/// still carries a value (a null of the return type) beside its error; a call refused before
/// anything was sent, or whose result could not be read, carries the empty value.
class CallResult {
 public:
  /// A call that succeeded with `v`.
  CallResult(value::TypedValue v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  /// A call that failed with `err` and gave no value.
  CallResult(errors::Error err) : err_(std::move(err)) {}  // NOLINT(google-explicit-constructor)
  /// A call that failed with `err` and still gave `v`.
  CallResult(value::TypedValue v, errors::Error err) : value_(std::move(v)), err_(std::move(err)) {}

  /// True when the call succeeded.
  explicit operator bool() const { return !err_.has_value(); }
  /// True when the call succeeded.
  bool ok() const { return !err_.has_value(); }
  /// The value: the result, a null of the return type beside an error, or the empty value.
  const value::TypedValue& Value() const& { return value_; }
  /// The value, moved out.
  value::TypedValue&& Value() && { return std::move(value_); }
  /// The value (as `Value`).
  const value::TypedValue& operator*() const& { return value_; }
  /// The value, moved out.
  value::TypedValue&& operator*() && { return std::move(value_); }
  /// The value's members.
  const value::TypedValue* operator->() const { return &value_; }
  /// The error; only valid when the call failed.
  const errors::Error& error() const { return *err_; }
  /// The error, or none.
  const std::optional<errors::Error>& Err() const { return err_; }

 private:
  value::TypedValue value_;
  std::optional<errors::Error> err_;
};

}  // namespace ovpolicy::policy::plugins
