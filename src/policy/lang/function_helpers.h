// Small helpers for declaring the policy functions and writing their errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "stdlib/param.h"
#include "stdlib/reader_text.h"
#include "value/function.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::lang {

using FunctionPtr = std::shared_ptr<const value::Function>;
using CallResult = value::Expected<value::TypedValue, value::CallError>;

using stdlib::Allow;
using enum stdlib::Allow;
using stdlib::Param;

using stdlib::kSensitiveFailure;

/// `text` from a library or reader, or `kSensitiveFailure` when any argument was marked.
std::string LibraryText(const value::CallInfo& info, std::string_view text);

}  // namespace ovpolicy::policy::lang
