// The record of one parse: the token cursor, the sticky recovery flag and the recovery moves.
#pragma once

// Thread-safety: one thread at a time (what it returns is immutable; safe to share).

#include <string>
#include <string_view>

#include "vyr/diagnostic.h"
#include "vyr/range.h"
#include "vyr/vyrsyntax/peeker.h"
#include "vyr/vyrsyntax/token.h"

namespace ovpolicy::vyr::vyrsyntax {

/// Returns the counterpart of a bracket-like kind (TokenOParen <-> TokenCParen, ...,
/// TokenTemplateInterp and TokenTemplateControl -> TokenTemplateSeqEnd -> TokenTemplateInterp),
/// or TokenNil for any other kind.
TokenType OppositeBracket(TokenType type);

/// One decoded quoted string: its text, its range (opening quote to closing one) and the
/// problems found in it.
struct QuotedStringLiteral {
  std::string Text;
  vyr::Range Range;
  vyr::Diagnostics Diags;
};

/// The state of one parse. Parse operations read tokens through the peeker (directly or
/// through the forwarding methods below). `recovery` becomes true when error recovery begins
/// and is never cleared; while it is set, parse operations suppress most follow-on
/// diagnostics.
class Parser {
 public:
  /// Starts a parse over `peeker`, which must outlive the parser; recovery is off.
  explicit Parser(vyrsyntax::Peeker& peeker) : Peeker(&peeker) {}

  vyrsyntax::Peeker* Peeker;
  bool Recovery = false;

  /// Sets the recovery flag.
  void SetRecovery() { Recovery = true; }

  /// Skips to the token that closes the construct being parsed: reads tokens, counting
  /// nested openers (OppositeBracket of `end`), until a token of kind `end` at depth 0 or the
  /// end of the file has been read, and returns that last token. With `end` =
  /// TokenTemplateSeqEnd, TokenTemplateControl counts as an opener too. Sets recovery.
  Token Recover(TokenType end);

  /// Reads tokens up to and including one of kind `start` (or the end of the file), then
  /// Recover(OppositeBracket(start)). Sets recovery.
  void RecoverOver(TokenType start);

  /// Skips to the end of the current body item: up to and including the next newline outside
  /// any brackets, or the end of the file. Sets recovery.
  void RecoverAfterBodyItem();

  /// Reads one whole quoted string where template sequences are not allowed (block labels,
  /// quoted keys of absolute traversals), decoding its escapes. Its diagnostics are reported
  /// whatever the recovery flag says.
  QuotedStringLiteral ParseQuotedStringLiteral();

  /// The source range of a token of this parse.
  vyr::Range RangeOf(const Token& t) const { return Peeker->Source().Range(t); }
  /// The range from the start of `first` to the end of `last` (`RangeBetween` of theirs).
  vyr::Range RangeFromTo(const Token& first, const Token& last) const {
    const TokenSource& src = Peeker->Source();
    return vyr::Range{src.Filename, src.Start(first), src.End(last)};
  }
  /// The bytes of a token of this parse.
  std::string_view BytesOf(const Token& t) const { return Peeker->Source().Bytes(t); }
  /// Reports whether `t` is the keyword `k`.
  bool Is(const Keyword& k, const Token& t) const { return k.TokenMatches(t, Peeker->Source()); }

  /// Forwarders to the peeker.
  const Token& Peek() const { return Peeker->Peek(); }
  /// See Peeker::PeekType.
  TokenType PeekType() const { return Peeker->PeekType(); }
  /// See Peeker::Read.
  Token Read() { return Peeker->Read(); }
  /// See Peeker::Skip.
  void Skip() { Peeker->Skip(); }
  /// See Peeker::NextRange.
  vyr::Range NextRange() const { return Peeker->NextRange(); }
  /// See Peeker::PrevRange.
  vyr::Range PrevRange() const { return Peeker->PrevRange(); }
  /// See Peeker::PushIncludeNewlines.
  void PushIncludeNewlines(bool include) { Peeker->PushIncludeNewlines(include); }
  /// See Peeker::PopIncludeNewlines.
  bool PopIncludeNewlines() { return Peeker->PopIncludeNewlines(); }
};

}  // namespace ovpolicy::vyr::vyrsyntax
