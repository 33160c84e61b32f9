// The token scanner of the native syntax and its public lexing operations.
#pragma once

#include <string_view>
#include <vector>

#include "vyr/diagnostic.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/token.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The tokens of one source and the diagnostics of the rejected ones.
struct LexResult {
  std::vector<Token> Tokens;
  vyr::Diagnostics Diags;
};

/// The mode the scanner starts in.
enum class ScanMode : int {
  Normal = 0,    // configuration files and expressions
  Template = 1,  // a bare template: literal text with ${ } and %{ } sequences
  IdentOnly = 2, // identifiers only; every other character is invalid
};

/// Scans `src` (the first byte at `start`) into tokens ending with one TokenEOF. A leading
/// byte-order mark is skipped but counted in byte offsets. Aborts on a mode outside ScanMode.
std::vector<Token> ScanTokens(std::string_view src, std::string_view filename, vyr::Pos start,
                              ScanMode mode);

/// Scans a configuration file in normal mode and reports its rejected tokens.
LexResult LexConfig(std::string_view src, std::string_view filename, vyr::Pos start);

/// Scans a standalone expression in normal mode and reports its rejected tokens.
LexResult LexExpression(std::string_view src, std::string_view filename, vyr::Pos start);

/// Scans a standalone template in bare-template mode and reports its rejected tokens.
LexResult LexTemplate(std::string_view src, std::string_view filename, vyr::Pos start);

/// Returns an error diagnostic for each rejected token, in token order; some kinds are
/// reported only a limited number of times per call.
vyr::Diagnostics CheckInvalidTokens(const std::vector<Token>& tokens);

}  // namespace ovpolicy::vyr::vyrsyntax
