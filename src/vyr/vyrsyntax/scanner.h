// The token scanner of the native syntax and its public lexing operations.
#pragma once

// Thread-safety: a scanner stream is one thread at a time; the free functions are safe from any
// thread.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "vyr/diagnostic.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/token.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The tokens of one source and what their offsets refer to.
struct [[nodiscard]] ScannedTokens {
  TokenVector Tokens;
  TokenSource Source;
};

/// The tokens of one source, what their offsets refer to and the diagnostics of the rejected
/// ones.
struct [[nodiscard]] LexResult {
  TokenVector Tokens;
  TokenSource Source;
  vyr::Diagnostics Diags;
};

/// The mode the scanner starts in.
enum class ScanMode : int {
  Normal = 0,     // configuration files and expressions
  Template = 1,   // a bare template: literal text with ${ } and %{ } sequences
  IdentOnly = 2,  // identifiers only; every other character is invalid
};

/// Scans `src` (the first byte at `start`) into tokens ending with one TokenEOF. A leading
/// byte-order mark is skipped but counted in byte offsets. Aborts on a mode outside ScanMode.
/// A source too long for 32-bit positions (see kMaxSourceBytes) scans as empty.
ScannedTokens ScanTokens(std::string_view src, std::string_view filename, vyr::Pos start,
                         ScanMode mode);

/// The error for a source too long for 32-bit positions, or null when it fits.
vyr::DiagnosticPtr SourceTooLong(std::string_view src, std::string_view filename, vyr::Pos start);

/// Scans a configuration file in normal mode and reports its rejected tokens (and a source
/// too long to scan, which gives no tokens but TokenEOF).
LexResult LexConfig(std::string_view src, std::string_view filename, vyr::Pos start);

/// Scans a standalone expression in normal mode and reports its rejected tokens.
LexResult LexExpression(std::string_view src, std::string_view filename, vyr::Pos start);

/// Scans a standalone template in bare-template mode and reports its rejected tokens.
LexResult LexTemplate(std::string_view src, std::string_view filename, vyr::Pos start);

/// A scanner that hands out its tokens a few at a time, for a parser that keeps only a
/// window of them; the tokens and diagnostics are those of LexConfig and friends.
class TokenStream {
 public:
  /// Starts scanning `src` (the first byte at `start`) in `mode`; `src` must outlive the
  /// stream and its tokens.
  TokenStream(std::string_view src, std::string_view filename, vyr::Pos start, ScanMode mode);
  ~TokenStream();
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;

  /// Appends up to `count` further tokens to `out` (the last one of all being TokenEOF);
  /// appends at least one unless Done.
  void Fill(TokenVector& out, std::size_t count);
  /// Reports whether the TokenEOF token has been handed out.
  bool Done() const;
  /// What the tokens' offsets refer to.
  const TokenSource& Source() const;
  /// Scans whatever is left and returns the diagnostics of the rejected tokens of the whole
  /// source, as LexConfig reports them.
  vyr::Diagnostics Diagnostics();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Returns an error diagnostic for each rejected token, in token order; some kinds are
/// reported only a limited number of times per call.
vyr::Diagnostics CheckInvalidTokens(std::span<const Token> tokens, const TokenSource& source);

}  // namespace ovpolicy::vyr::vyrsyntax
