// Helpers for writing function specifications: parameters with their permissions in one call,
// and the shapes of the rules.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "value/function.h"
#include "value/type.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib {

/// A shared, immutable function.
using FunctionPtr = std::shared_ptr<const value::Function>;
/// The arguments a rule is given.
using Args = std::span<const value::TypedValue>;
/// What an implementation returns.
using CallResult = value::Expected<value::TypedValue, value::CallError>;
/// What a return-type rule returns.
using TypeResult = value::Expected<value::ValueType, value::CallError>;

/// The permissions of a parameter, or-ed together.
enum Allow : std::uint8_t {
  kNone = 0,
  kNull = 1,
  kUnknown = 2,
  kDynamic = 4,
  kMarks = 8,
  kAll = 15
};

/// A parameter named `name` of type `t` with the permissions `allow`.
value::Parameter Param(std::string name, value::ValueType t, std::uint8_t allow = kNone,
                       std::string description = "");

/// The function of `spec` as a standard row: its result depends on its arguments alone.
FunctionPtr MakeRow(value::FunctionSpec spec);

}  // namespace ovpolicy::stdlib
