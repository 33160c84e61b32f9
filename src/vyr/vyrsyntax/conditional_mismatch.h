// The explanation of why the two results of a conditional have no common type.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <string>

#include "value/type.h"

namespace ovpolicy::vyr::vyrsyntax {

/// One clause (no final period) explaining why `trueType` and `falseType` have no common
/// type: the first differing object attribute or tuple element, followed down nested types.
std::string DescribeConditionalTypeMismatch(const value::ValueType& trueType,
                                            const value::ValueType& falseType);

}  // namespace ovpolicy::vyr::vyrsyntax
