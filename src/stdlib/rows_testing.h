// For tests: the rows of the standard library by full name.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "stdlib/stdlib.h"
#include "value/function.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib::testing {

/// The row `name` (such as "core::parseint") of a table built once with every standard row;
/// std::out_of_range for a name that is not there.
inline const value::Function& StandardRow(std::string_view name) {
  static const FunctionMap rows = [] {
    FunctionMap m;
    AddStandardFunctions(m);
    return m;
  }();
  const auto it = rows.find(name);
  if (it == rows.end()) throw std::out_of_range("no row " + std::string(name));
  return *it->second;
}

}  // namespace ovpolicy::stdlib::testing
