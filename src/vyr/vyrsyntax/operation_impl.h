// The functions that implement the operator records.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include "value/function.h"
#include "vyr/vyrsyntax/operation.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The standard function that implements `op` (one of the fifteen records); its parameters
/// give the types the operands are converted to. Aborts for any other record.
const value::Function& OperationImpl(const Operation& op);

}  // namespace ovpolicy::vyr::vyrsyntax
