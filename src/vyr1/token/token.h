// One token of the legacy reader and the typed value of a literal token.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "errors/error.h"
#include "vyr1/token/pos.h"
#include "vyr1/token/type.h"

// Thread-safety: plain values; safe to share once built.
namespace ovpolicy::vyr1::token {

/// The typed value of a token: a signed 64-bit integer, a double, a boolean or a text.
using Literal = std::variant<std::int64_t, double, bool, std::string>;

/// One token as scanned: a plain value that owns its text.
struct Token {
  token::Type Type = token::Type::Illegal;
  token::Pos Pos;
  std::string Text;   // the exact source text, quotes and markers included
  bool JSON = false;  // from the JSON form: selects the standard unquoting of STRING tokens

  /// Returns "POS KIND TEXT", as in "3:7 IDENT foo".
  std::string String() const;

  /// Returns the token's typed value: IDENT its text, NUMBER an integer (sign, "0x" and
  /// octal "0" prefixes), FLOAT a correctly rounded double, BOOL a boolean, STRING its unquoted
  /// text (the empty text stays empty), HEREDOC its unindented content; any other kind fails.
  errors::Result<Literal> Value() const;
};

/// Returns the content of a heredoc token text: what follows the marker line up to the
/// closing anchor; the indented form ("<<-") strips the closing line's indentation from every
/// line when all of them carry it.
errors::Result<std::string> UnindentHeredoc(std::string_view heredoc);

}  // namespace ovpolicy::vyr1::token
