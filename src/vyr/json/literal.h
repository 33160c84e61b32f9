// Reading single JSON string and number tokens with exactly the syntax of JSON.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ovpolicy::vyr::json {

/// The result of `DecodeString`: the decoded text, or the failure offset.
struct DecodedString {
  bool Ok = false;
  std::string Text;
  /// On failure: the number of bytes of the token consumed when the syntax error was found,
  /// the failing byte included; the token's length when it ended too early.
  std::size_t ErrorOffset = 0;
};

/// Decodes `token` as one JSON string, quotes included, resolving the escapes of JSON
/// (\" \\ \/ \b \f \n \r \t \uXXXX with surrogate pairs). A lone surrogate escape and a byte that
/// forms no UTF-8 character become U+FFFD; JSON whitespace may follow the closing quote.
DecodedString DecodeString(std::string_view token);

/// Reports whether `text` is exactly one JSON number: an optional minus, 0 or digits without a
/// leading zero, optionally a point and digits, optionally e or E, a sign and digits.
bool IsJsonNumber(std::string_view text);

}  // namespace ovpolicy::vyr::json
