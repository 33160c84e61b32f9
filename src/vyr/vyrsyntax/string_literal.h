// Decoding of literal tokens: escapes in quoted strings, doubled template introducers in all.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "vyr/diagnostic.h"
#include "vyr/vyrsyntax/token.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The text a literal token stands for and the problems with its escapes.
struct StringLiteral {
  std::string Text;
  vyr::Diagnostics Diags;
};

/// Decodes a TokenQuotedLit of `source` (backslash escapes and "$${"/"%%{") or a TokenStringLit
/// (only
/// "$${"/"%%{"). Aborts for any other kind of token.
StringLiteral ParseStringLiteralToken(const Token& token, const TokenSource& source);

/// Reports whether the bytes of literal token `token` (of `source`, a kind that
/// ParseStringLiteralToken takes) stand for themselves: no escape, sign run or line ending, so
/// that the decoded text is the bytes as they are.
bool IsPlainStringLiteral(const Token& token, const TokenSource& source);

/// Splits literal bytes into plain runs and units (escapes, sign runs, line endings), as
/// views into `bytes`; escapes are units only when `quoted`.
std::vector<std::string_view> ScanStringLit(std::string_view bytes, bool quoted);

}  // namespace ovpolicy::vyr::vyrsyntax
