// Splitting a text at a separator byte.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Thread-safety: pure functions.
namespace ovpolicy::strings {

/// The pieces of `text` between the `sep` bytes, empty ones included: one more piece than there
/// are separators ("" gives {""}). With `max`, at most `max` pieces, the last holding the rest
/// of the text separators and all (a `max` of 0 or 1: the whole text as one piece). The pieces
/// point into `text`.
std::vector<std::string_view> Split(std::string_view text, char sep,
                                    std::size_t max = std::string_view::npos);

}  // namespace ovpolicy::strings
