// Edit distance and "did you mean" name suggestions.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ovpolicy::unicode {

/// Returns the Levenshtein distance between `a` and `b` over code points, with unit costs for
/// insertion, deletion and substitution; a byte that is not part of a character counts as one
/// unit of its own.
std::size_t Levenshtein(std::string_view a, std::string_view b);

/// Returns the first candidate, in list order, whose distance from `given` is at most 2, or
/// the empty string when none is that close.
std::string NameSuggestion(std::string_view given, std::span<const std::string> candidates);

}  // namespace ovpolicy::unicode
