// Wildcard patterns over policy type labels and names.
#pragma once

#include <string_view>

// Thread-safety: immutable once made; safe to share.
namespace ovpolicy::policy::utils {

/// Reports whether `name` matches `pattern`, where each "*" stands for any run of bytes; the
/// match is exact and byte-wise, and a leading and trailing literal part never overlap.
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace ovpolicy::policy::utils
