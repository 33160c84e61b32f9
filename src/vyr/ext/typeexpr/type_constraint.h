// Reading type-constraint expressions ("string", list(number), object({a = optional(bool,
// true)}), ...) into a type and the defaults of its optional attributes.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include "value/type.h"
#include "vyr/diagnostic.h"
#include "vyr/expression.h"
#include "vyr/ext/typeexpr/defaults.h"

namespace ovpolicy::vyr::ext::typeexpr {

/// What `TypeConstraintWithDefaults` returns. When `Diags` holds an error, the caller discards
/// the type and the defaults.
struct [[nodiscard]] TypeConstraintResult {
  value::ValueType Type;
  /// Null when the type declares no default anywhere.
  DefaultsPtr Defaults;
  vyr::Diagnostics Diags;
};

/// Reads the type expression `expr` through its static views; only the default values of
/// optional attributes are evaluated (with no evaluation context).
TypeConstraintResult TypeConstraintWithDefaults(const vyr::Expression& expr);

}  // namespace ovpolicy::vyr::ext::typeexpr
