// Unicode simple case mappings (Unicode 15.0): one code point to one code point.
#pragma once

#include <string>
#include <string_view>

namespace ovpolicy::unicode {

/// Returns the simple upper-case mapping of `c`, or `c` itself when it has none.
char32_t SimpleUpper(char32_t c);

/// Returns the simple lower-case mapping of `c`, or `c` itself when it has none.
char32_t SimpleLower(char32_t c);

/// Returns the simple title-case mapping of `c`, or `c` itself when it has none.
char32_t SimpleTitle(char32_t c);

/// Returns `text` with every character replaced by its simple upper-case mapping; bytes that do
/// not form a character are kept as they are.
std::string ToUpper(std::string_view text);

/// Returns `text` with every character replaced by its simple lower-case mapping; bytes that do
/// not form a character are kept as they are.
std::string ToLower(std::string_view text);

}  // namespace ovpolicy::unicode
