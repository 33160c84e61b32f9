// Extended grapheme clusters (Unicode 15.0), the unit of columns and of string functions.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ovpolicy::unicode {

/// Returns the byte offset where the cluster that starts at `pos` ends; each byte that does
/// not form a character is a cluster of its own.
std::size_t NextGraphemeEnd(std::string_view text, std::size_t pos);

/// Returns the byte offsets at which clusters start, followed by text.size().
std::vector<std::size_t> GraphemeBoundaries(std::string_view text);

/// Returns the number of extended grapheme clusters in `text`.
std::size_t GraphemeCount(std::string_view text);

}  // namespace ovpolicy::unicode
