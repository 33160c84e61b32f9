// Small helpers for declaring the policy functions and writing their errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "value/function.h"

namespace ovpolicy::policy::lang {

using FunctionPtr = std::shared_ptr<const value::Function>;
using CallResult = value::Expected<value::TypedValue, value::CallError>;

/// The permissions of a parameter, or-ed together.
enum Allow : std::uint8_t { kNone = 0, kNull = 1, kUnknown = 2, kDynamic = 4, kMarks = 8, kAll = 15 };

/// A parameter named `name` of type `t` with the permissions `allow`.
value::Parameter Param(std::string name, value::ValueType t, std::uint8_t allow = kNone,
                       std::string description = "");

/// What replaces the text of a library or reader in an error when an argument was sensitive.
inline constexpr std::string_view kSensitiveFailure = "failed on a sensitive argument";

/// `text` from a library or reader, or `kSensitiveFailure` when any argument was marked.
std::string LibraryText(const value::CallInfo& info, std::string_view text);

}  // namespace ovpolicy::policy::lang
