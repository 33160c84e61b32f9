// The functions that implement the operator records.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include "value/function.h"
#include "value/operators.h"
#include "vyr/vyrsyntax/operation.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The standard function that implements `op` (one of the fifteen records); its parameters
/// give the types the operands are converted to. Aborts for any other record.
const value::Function& OperationImpl(const Operation& op);

/// The value library's operator that `op` (one of the fifteen records) is. Aborts for any other
/// record.
value::Operator OperationOperator(const Operation& op);

}  // namespace ovpolicy::vyr::vyrsyntax
