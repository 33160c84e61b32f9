// The parsers' view of a token list: look-ahead without comments, newlines on demand.
#pragma once

// Thread-safety: one thread at a time (what it returns is immutable; safe to share).

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "errors/fatal.h"
#include "vyr/range.h"
#include "vyr/vyrsyntax/scanner.h"
#include "vyr/vyrsyntax/token.h"

namespace ovpolicy::vyr::vyrsyntax {

/// A read position in a token list. Comments are hidden (a line comment that ends in a line
/// feed stands for a newline where newlines are visible); newline tokens are visible or
/// skipped according to the top of a stack of settings that starts as one entry, true.
class Peeker {
 public:
  /// Makes a peeker at the start of `tokens` (of `source`), which must end with a TokenEOF
  /// token.
  Peeker(TokenVector tokens, TokenSource source, bool showComments);
  /// Makes a peeker at the start of a scanned list, which must end with a TokenEOF token.
  Peeker(ScannedTokens list, bool showComments)
      : Peeker(std::move(list.Tokens), list.Source, showComments) {}
  /// Makes a peeker that reads its tokens from `stream` (which must outlive it) as it goes,
  /// keeping only a window of them in TokenList: the consumed ones are dropped but for the
  /// last, and ReadIndex counts within the window.
  Peeker(TokenStream& stream, bool showComments);

  /// Returns the next visible token without consuming it; the reference holds until the
  /// peeker is next used.
  const Token& Peek() const {
    if (const Token* next = PlainNext()) return *next;
    return PeekSlow();
  }
  /// Returns the kind of the token that Peek returns, without copying the token.
  TokenType PeekType() const {
    if (const Token* next = PlainNext()) return next->Type;
    return PeekTypeSlow();
  }
  /// Returns the next visible token and moves past it (and the hidden tokens before it); a
  /// copy, as a streaming peeker may move its window before the token is next looked at.
  Token Read() {
    if (const Token* next = PlainNext()) {
      ++ReadIndex;
      return *next;
    }
    return ReadSlow();
  }
  /// The token `n` places after the next one in the list, hidden or not, when the window
  /// already holds it; else null. Only for spans where no token is hidden (inside quotes).
  const Token* RawAhead(std::size_t n) const {
    return ReadIndex + n < TokenList.size() ? &TokenList[ReadIndex + n] : nullptr;
  }
  /// What the tokens' offsets refer to.
  const TokenSource& Source() const { return source_; }
  /// Moves past the next visible token, as Read does, without returning it.
  void Skip() {
    if (PlainNext() != nullptr) {
      ++ReadIndex;
      return;
    }
    SkipSlow();
  }
  /// Returns the range of the token that Peek returns.
  vyr::Range NextRange() const;
  /// Returns the range of the last consumed token, or NextRange before any Read.
  vyr::Range PrevRange() const;
  /// The last consumed token (whose range PrevRange gives), or null before any Read.
  const Token* PrevToken() const { return ReadIndex == 0 ? nullptr : &TokenList[ReadIndex - 1]; }

  /// Pushes a newline setting: true makes newline tokens visible, false skips them.
  void PushIncludeNewlines(bool include);
  /// Removes and returns the top newline setting; aborts when the stack is empty.
  bool PopIncludeNewlines();
  /// Aborts with an internal error unless exactly the initial setting is left on the stack.
  void AssertEmptyIncludeNewlinesStack() const;
  /// Returns the newline setting on top of the stack; aborts when the stack is empty.
  bool IncludingNewlines() const {
    if (includeNewlinesStack_.empty()) errors::Fatal("peeker: include-newlines stack is empty");
    return newlines_;
  }

  // Mutable: a streaming peeker moves its window while it looks ahead.
  mutable TokenVector TokenList;
  mutable std::size_t ReadIndex = 0;
  bool ShowComments = false;

 private:
  /// The next token when it is visible under the current setting (not a comment, and not a
  /// newline while newlines are skipped) and already in the window, else null: the common
  /// case, answered inline.
  const Token* PlainNext() const {
    if (ReadIndex >= windowSize_) return nullptr;
    const Token& next = TokenList[ReadIndex];
    if (next.Type == TokenComment || (next.Type == TokenNewline && !newlines_)) return nullptr;
    return &next;
  }
  // The general cases of Peek, PeekType, Read and Skip.
  const Token& PeekSlow() const;
  TokenType PeekTypeSlow() const;
  Token ReadSlow();
  void SkipSlow();
  /// The index in TokenList of the next visible token (a hidden line comment standing for a
  /// newline included) and the index just past it; changes nothing but the window.
  std::size_t NextIndex(std::size_t& after) const;
  /// The visible form of TokenList[index]: a hidden comment becomes its newline.
  const Token& Visible(std::size_t index) const;
  /// Appends the stream's next tokens to the window, first dropping the `dropped` consumed
  /// tokens before the last consumed one (ReadIndex moves down as much); false when there is
  /// no stream or it is used up.
  bool Refill(std::size_t& dropped) const;

  // The newline settings, bottom first, and a copy of the top one (false once empty).
  std::vector<bool> includeNewlinesStack_{true};
  bool newlines_ = true;
  // TokenList.size(), kept for the inline path (Refill updates it).
  mutable std::size_t windowSize_ = 0;
  TokenStream* stream_ = nullptr;
  TokenSource source_;
  // The newline that a hidden line comment stands for, as Peek last showed it.
  mutable Token visible_;
};

/// Renders a newline-settings stack in literal form, bottom first: "[]bool{true, false}".
std::string FormatIncludeNewlinesStack(const std::vector<bool>& stack);

}  // namespace ovpolicy::vyr::vyrsyntax
