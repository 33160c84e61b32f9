// Lexical path operations for showing file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovpolicy::meta::streams {

/// Returns the shortest lexically equal form of `path`: repeated slashes joined, "." steps
/// removed, ".." steps resolved against the step before them (and dropped at the root); "." for
/// an empty result.
std::string CleanPath(std::string_view path);

/// Returns `target` relative to `base`, lexically (both cleaned first, ".." steps where needed),
/// or nothing when one is absolute and the other is not, or `base` has ".." steps that `target`
/// lacks.
std::optional<std::string> RelPath(std::string_view base, std::string_view target);

}  // namespace ovpolicy::meta::streams
