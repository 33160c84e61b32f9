// Double-quoted, escaped text forms for messages.
#pragma once

#include <string>
#include <string_view>

namespace ovpolicy::unicode {

/// Returns `text` as a double-quoted string: `"` and `\` escaped with a backslash, \a \b \f
/// \n \r \t \v for those controls, \xNN (lower-case hex) for other ASCII controls and for bytes
/// that are not part of a character, \uXXXX or \UXXXXXXXX for other non-printable code points;
/// printable characters (letters, marks, numbers, punctuation, symbols, ASCII space) are kept.
std::string Quote(std::string_view text);

/// Appends `Quote(text)` to `out`.
void AppendQuoted(std::string& out, std::string_view text);

/// Reports whether a code point is printable in the sense of `Quote`.
bool IsPrintable(char32_t codepoint);

}  // namespace ovpolicy::unicode
