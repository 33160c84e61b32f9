/*
 * Turns tokens that the scanner can produce but the language does not accept into error
 * diagnostics, each with advice on what to write instead. One pass over the tokens appends the
 * errors in token order, and a counter for each repetitive kind keeps one habit from flooding the
 * output. The counters live for a single call, so every call starts afresh. Input without such
 * tokens gives an empty result.
 */
#include <span>
#include <string>
#include <vector>

#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::vyr::vyrsyntax {

// `source` must be the one the tokens were scanned from, since their ranges and bytes are read
// through it.
vyr::Diagnostics CheckInvalidTokens(std::span<const Token> tokens, const TokenSource& source) {
  vyr::Diagnostics diags;
  int bitwise = 0;
  int apostrophes = 0;
  int backticks = 0;
  int semicolons = 0;
  int badUtf8 = 0;
  auto report = [&](const Token& tok, std::string summary, std::string detail) {
    diags.Append(vyr::MakeDiagnostic(vyr::DiagError, std::move(summary), std::move(detail),
                                     source.Range(tok)));
  };
  for (const Token& tok : tokens) {
    switch (tok.Type) {
      case TokenBitwiseAnd:
      case TokenBitwiseOr:
      case TokenBitwiseXor:
      case TokenBitwiseNot: {
        // The four operators share one limit: after four reports in all, a fifth is skipped. This
        // `break` leaves the switch, not the loop, so later tokens are still checked.
        if (bitwise >= 4) break;
        ++bitwise;
        // Stays empty for XOR, which has no boolean operator to suggest.
        std::string suggest;
        if (tok.Type == TokenBitwiseAnd) suggest = " Did you mean boolean AND (\"&&\")?";
        if (tok.Type == TokenBitwiseOr) suggest = " Did you mean boolean OR (\"||\")?";
        if (tok.Type == TokenBitwiseNot) suggest = " Did you mean boolean NOT (\"!\")?";
        report(tok, "Unsupported operator", "Bitwise operators are not supported." + suggest);
        break;
      }
      case TokenApostrophe:
        // Quotes usually come in pairs, so the first and third are reported: in `'a' 'b'` these
        // are the two opening quotes.
        if (apostrophes == 0 || apostrophes == 2) {
          report(tok, "Invalid character",
                 "Single quotes are not valid. Use double quotes (\") to enclose strings.");
        }
        // Stops at 3, a value that reports nothing, so every later apostrophe is silent.
        if (apostrophes < 3) ++apostrophes;
        break;
      case TokenBacktick:
        // The same first-and-third rule as for apostrophes, with a separate count.
        if (backticks == 0 || backticks == 2) {
          report(tok, "Invalid character",
                 "The \"`\" character is not valid. To create a multi-line string, use the "
                 "\"heredoc\" syntax, like \"<<EOT\".");
        }
        if (backticks < 3) ++backticks;
        break;
      case TokenSemicolon:
        if (semicolons == 0) {
          report(tok, "Invalid character",
                 "The \";\" character is not valid. Use newlines to separate arguments and "
                 "blocks, and commas to separate items in collection values.");
        }
        semicolons = 1;
        break;
      case TokenQuotedNewline:
        // Has no counter, so each occurrence is reported.
        report(tok, "Invalid multi-line string",
               "Quoted strings may not be split over multiple lines. To produce a multi-line "
               "string, either use the \\n escape to represent a newline character or use the "
               "\"heredoc\" multi-line template syntax.");
        break;
      case TokenInvalid:
        // The UTF-8 bytes of U+201C and U+201D, the left and right double quotation marks; the
        // token must be exactly one of them.
        if (source.Bytes(tok) == "\xE2\x80\x9C" || source.Bytes(tok) == "\xE2\x80\x9D") {
          report(tok, "Invalid character",
                 "\"Curly quotes\" are not valid here. These can sometimes be inadvertently "
                 "introduced when sharing code via documents or discussion forums. It might "
                 "help to replace the character with a \"straight quote\".");
        } else {
          report(tok, "Invalid character", "This character is not used within the language.");
        }
        break;
      case TokenBadUTF8:
        if (badUtf8 == 0) {
          report(tok, "Invalid character encoding",
                 "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is "
                 "selected in your editor.");
        }
        badUtf8 = 1;
        break;
      default: break;
    }
  }
  return diags;
}

}  // namespace ovpolicy::vyr::vyrsyntax
