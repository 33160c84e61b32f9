// Trimming white space from both ends of a text.
#pragma once

#include <string_view>

// Thread-safety: pure functions.
namespace ovpolicy::strings {

/// `text` without the ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view TrimSpace(std::string_view text);

/// `text` without the Unicode white space at either end. Bytes that are not UTF-8 are kept, as
/// is everything between the first and the last character that is not white space.
std::string_view TrimUnicodeSpace(std::string_view text);

}  // namespace ovpolicy::strings
