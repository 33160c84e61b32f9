/*
 * Turns a token kind into its enumerator's spelling through one switch, with a numeric form as the
 * fallback.
 */
#include "vyr/json/token.h"

namespace ovpolicy::vyr::json {

std::string TokenTypeName(TokenType type) {
  switch (type) {
    case TokenInvalid: return "TokenInvalid";
    case TokenComma: return "TokenComma";
    case TokenColon: return "TokenColon";
    case TokenEquals: return "TokenEquals";
    case TokenKeyword: return "TokenKeyword";
    case TokenNumber: return "TokenNumber";
    case TokenString: return "TokenString";
    case TokenBrackO: return "TokenBrackO";
    case TokenBrackC: return "TokenBrackC";
    case TokenBraceO: return "TokenBraceO";
    case TokenBraceC: return "TokenBraceC";
    case TokenEOF: return "TokenEOF";
  }
  // Reached by values that match no case, which the enum's fixed 32-bit type can hold: 65 gives
  // "TokenType(65)".
  return "TokenType(" + std::to_string(static_cast<std::int32_t>(type)) + ")";
}

}  // namespace ovpolicy::vyr::json
