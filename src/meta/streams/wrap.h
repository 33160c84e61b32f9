// Word wrapping that counts bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovpolicy::meta::streams {

/// Wraps `text` to lines of at most `limit` bytes, breaking only at white space (Unicode
/// White_Space) and dropping the white space at a break. Existing line ends stay; a word at least
/// `limit` bytes long is never split. Escape sequences and multi-byte characters count by their
/// bytes; bytes that form no character are kept as they are and count as part of a word.
std::string WrapString(std::string_view text, std::size_t limit);

}  // namespace ovpolicy::meta::streams
