// Tokens of the native syntax and the reserved words compared against identifier tokens.
#pragma once

// Thread-safety: immutable; safe to share.

#include <string_view>

#include "vyr/range.h"
#include "vyr/vyrsyntax/token_type.h"

namespace ovpolicy::vyr::vyrsyntax {

/// One token: its kind, its bytes (a view into the scanned source, which must outlive the
/// token) and its source range.
struct Token {
  TokenType Type = TokenNil;
  std::string_view Bytes;
  vyr::Range Range;
};

/// A reserved word; the scanner does not reserve it, the parsers compare identifiers with it.
struct Keyword {
  std::string_view Bytes;

  /// Reports whether `token` is an identifier whose bytes equal the keyword exactly.
  bool TokenMatches(const Token& token) const {
    return token.Type == TokenIdent && token.Bytes == Bytes;
  }
};

/// The six keywords of the native syntax.
inline constexpr Keyword forKeyword{"for"};
inline constexpr Keyword inKeyword{"in"};
inline constexpr Keyword ifKeyword{"if"};
inline constexpr Keyword elseKeyword{"else"};
inline constexpr Keyword endifKeyword{"endif"};
inline constexpr Keyword endforKeyword{"endfor"};

}  // namespace ovpolicy::vyr::vyrsyntax
