// The functions `try` and `can`: they receive their arguments as expression closures and
// evaluate them themselves.
#pragma once

// Thread-safety: immutable; safe to share.

#include <memory>

#include "value/function.h"

namespace ovpolicy::vyr::ext::tryfunc {

/// `try(expressions...)`: the value of the first argument expression that evaluates without
/// error (an unknown of the dynamic type when that value is not wholly known); fails with
/// "at least one argument is required" without arguments, and with a text listing every
/// diagnostic when no argument succeeds.
const std::shared_ptr<const value::Function>& TryFunc();

/// `can(expression)`: false when the argument expression evaluates with an error, true when it
/// evaluates to a wholly known value, else an unknown bool; never marked, never fails.
const std::shared_ptr<const value::Function>& CanFunc();

}  // namespace ovpolicy::vyr::ext::tryfunc
