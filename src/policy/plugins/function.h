// One policy-plugin function as the plugin lists it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "value/function.h"

// Thread-safety: plain values.
namespace ovpolicy::policy::plugins {

/// A function that a plugin serves: what the policy function table needs to call it.
struct Function {
  /// The function's description.
  std::string Description;
  /// The positional parameters, with their types and permissions.
  std::vector<value::Parameter> Params;
  /// The variadic parameter, when the function takes one.
  std::optional<value::Parameter> VarParam;
  /// The return-type rule.
  value::TypeRule Type;
};

/// Functions by name, as one plugin lists them.
using FunctionMap = std::map<std::string, Function, std::less<>>;

}  // namespace ovpolicy::policy::plugins
