// Non-generic pieces of the walk: the abort on a bad parallelism and exception texts.
#pragma once

#include <exception>
#include <string_view>

#include "errors/error.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::runtime::framework::graph::detail {

/// Aborts with "parallelism cannot be less than 1".
[[noreturn]] void AbortBadParallelism();

/// The error of node `key` whose `Expand` or `Execute` (`op`) threw `ex`.
errors::Error ExceptionError(std::string_view key, std::string_view op, std::exception_ptr ex);

}  // namespace ovpolicy::policy::runtime::framework::graph::detail
