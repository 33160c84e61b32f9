// Small text helpers of the framework.
#pragma once

#include <string>
#include <string_view>

namespace ovpolicy::cli {

/// Returns `text` without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

}  // namespace ovpolicy::cli
