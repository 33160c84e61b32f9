// Escaped, one-line forms of arbitrary bytes for case files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovpolicy::casetest {

/// Escapes bytes so that the result is printable ASCII: \" \\ \n \r \t, \xNN (lower-case hex)
/// for a byte that is not part of a UTF-8 character, \uXXXX for other ASCII controls and for
/// non-ASCII characters up to U+FFFF, \UXXXXXXXX above; printable ASCII is kept.
std::string EscapeBytes(std::string_view bytes);

/// Returns `"` + EscapeBytes(bytes) + `"`.
std::string QuoteBytes(std::string_view bytes);

/// Writes message text exactly, on one line: a tab and every UTF-8 character other than a
/// control stay as they are; other controls and bytes that are not part of a character become
/// \xNN; line feeds are handled by the caller (see `FormatText`).
std::string EscapeTextLine(std::string_view text);

/// The result of `Unescape`: the bytes, or an error text.
struct UnescapeResult {
  std::string Bytes;
  std::optional<std::string> Error;
};

/// Decodes the escapes that `EscapeBytes` writes (\" \\ \n \r \t \xNN \uXXXX \UXXXXXXXX);
/// any other backslash sequence is an error.
UnescapeResult Unescape(std::string_view text);

}  // namespace ovpolicy::casetest
