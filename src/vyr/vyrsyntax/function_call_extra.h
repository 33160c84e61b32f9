// The extras that function-call diagnostics carry.
#pragma once

// Thread-safety: immutable; safe to share.

#include <optional>
#include <string>

#include "value/error.h"
#include "vyr/extra.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The extra of every diagnostic that a call of a function that was found reports
/// (argument-count, conversion and spreading errors included): the called function's full
/// name and, only when the function's call itself failed, its error. Find it with
/// `vyr::DiagnosticExtra<FunctionCallDiagExtra>`.
class FunctionCallDiagExtra : public virtual vyr::ExtraValue {
 public:
  /// The name of the call as written, namespace included.
  virtual std::string CalledFunctionName() const = 0;
  /// The error the function's call returned; none for every other diagnostic.
  virtual std::optional<value::CallError> FunctionCallError() const = 0;
};

/// The extra of "Call to unknown function": the name split into its namespace and bare name.
class FunctionCallUnknown final : public virtual vyr::ExtraValue {
 public:
  /// The extra for a call named `name` (namespace parts joined by "::").
  explicit FunctionCallUnknown(const std::string& name);

  /// The whole name of a plain call; the part after the last "::" of a namespaced one.
  const std::string& CalledFunctionName() const { return name_; }
  /// Empty for a plain call; everything up to and including the last "::" otherwise.
  const std::string& CalledFunctionNamespace() const { return namespace_; }

 private:
  std::string name_;
  std::string namespace_;
};

}  // namespace ovpolicy::vyr::vyrsyntax
