// Parameters of function specifications, written with their permissions in one call.
#pragma once

#include <cstdint>
#include <string>

#include "value/function.h"
#include "value/type.h"

namespace ovpolicy::stdlib {

/// The permissions of a parameter, or-ed together.
enum Allow : std::uint8_t { kNone = 0, kNull = 1, kUnknown = 2, kDynamic = 4, kMarks = 8, kAll = 15 };

/// A parameter named `name` of type `t` with the permissions `allow`.
value::Parameter Param(std::string name, value::ValueType t, std::uint8_t allow = kNone,
                       std::string description = "");

}  // namespace ovpolicy::stdlib
