#include "vyr/vyrsyntax/peeker.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "errors/fatal.h"
#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::vyr::vyrsyntax {

Peeker::Peeker(TokenVector tokens, TokenSource source, bool showComments)
    : TokenList(std::move(tokens)), ShowComments(showComments), source_(std::move(source)) {
  if (TokenList.empty()) errors::Fatal("peeker: empty token list");
  windowSize_ = TokenList.size();
}

namespace {

// A streaming peeker scans this many tokens at a time; before it scans more it drops the
// consumed ones (but the last) once there are this many, so its window stays a few hundred
// kilobytes and little is moved.
constexpr std::size_t kStreamChunk = 2048;
constexpr std::size_t kStreamKeep = 2048;

}  // namespace

Peeker::Peeker(TokenStream& stream, bool showComments)
    : ShowComments(showComments), stream_(&stream), source_(stream.Source()) {
  // A token takes at least one byte (a few, the end among them, none): a small source's list
  // is reserved for all of its tokens, a large one's for the window.
  TokenList.reserve(std::min(2 * kStreamChunk + kStreamKeep, source_.Text.size() + 16));
  std::size_t dropped = 0;
  if (!Refill(dropped)) errors::Fatal("peeker: empty token stream");
}

bool Peeker::Refill(std::size_t& dropped) const {
  dropped = 0;
  if (stream_ == nullptr || stream_->Done()) return false;
  if (ReadIndex > kStreamKeep) {
    // Only the tokens from the last consumed one on can still be asked for.
    dropped = ReadIndex - 1;
    TokenList.erase(TokenList.begin(), TokenList.begin() + static_cast<std::ptrdiff_t>(dropped));
    ReadIndex = 1;
  }
  stream_->Fill(TokenList, kStreamChunk);
  windowSize_ = TokenList.size();
  return true;
}

std::size_t Peeker::NextIndex(std::size_t& after) const {
  const bool newlines = IncludingNewlines();
  std::size_t i = ReadIndex;
  std::size_t dropped = 0;
  while (i < TokenList.size() || (Refill(dropped) && (i -= dropped, true))) {
    const Token& tok = TokenList[i++];
    if (tok.Type == TokenNewline) {
      if (newlines) {
        after = i;
        return i - 1;
      }
      continue;
    }
    if (tok.Type == TokenComment && !ShowComments) {
      if (newlines && tok.Length > 0 && source_.Text[tok.Offset + tok.Length - 1] == '\n') {
        // A line comment stands for the line break that ends it.
        after = i;
        return i - 1;
      }
      continue;
    }
    after = i;
    return i - 1;
  }
  after = TokenList.size();
  return TokenList.size() - 1;
}

const Token& Peeker::Visible(std::size_t index) const {
  const Token& tok = TokenList[index];
  if (tok.Type == TokenComment && !ShowComments) {
    // The comment's range with the kind of a newline; its bytes read as the final line feed.
    visible_ = tok;
    visible_.Type = TokenNewline;
    return visible_;
  }
  return tok;
}

const Token& Peeker::PeekSlow() const {
  std::size_t after = 0;
  return Visible(NextIndex(after));
}

TokenType Peeker::PeekTypeSlow() const {
  std::size_t after = 0;
  const TokenType type = TokenList[NextIndex(after)].Type;
  return type == TokenComment && !ShowComments ? TokenNewline : type;
}

Token Peeker::ReadSlow() {
  std::size_t after = 0;
  Token tok = Visible(NextIndex(after));
  ReadIndex = after;
  return tok;
}

void Peeker::SkipSlow() {
  std::size_t after = 0;
  NextIndex(after);
  ReadIndex = after;
}

vyr::Range Peeker::NextRange() const {
  std::size_t after = 0;
  return source_.Range(TokenList[NextIndex(after)]);
}

vyr::Range Peeker::PrevRange() const {
  if (ReadIndex == 0) return NextRange();
  return source_.Range(TokenList[ReadIndex - 1]);
}

void Peeker::PushIncludeNewlines(bool include) {
  includeNewlinesStack_.push_back(include);
  newlines_ = include;
}

bool Peeker::PopIncludeNewlines() {
  if (includeNewlinesStack_.empty())
    errors::Fatal("peeker: pop from an empty include-newlines stack");
  bool top = includeNewlinesStack_.back();
  includeNewlinesStack_.pop_back();
  // An empty stack shows no newline inline, so that the next one reaches the check that aborts.
  newlines_ = !includeNewlinesStack_.empty() && includeNewlinesStack_.back();
  return top;
}

void Peeker::AssertEmptyIncludeNewlinesStack() const {
  if (includeNewlinesStack_.size() == 1) return;
  errors::Fatal("non-empty IncludeNewlinesStack after parse: " +
                FormatIncludeNewlinesStack(includeNewlinesStack_));
}

std::string FormatIncludeNewlinesStack(const std::vector<bool>& stack) {
  std::string out = "[]bool{";
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out += ", ";
    out += stack[i] ? "true" : "false";
  }
  out += "}";
  return out;
}

}  // namespace ovpolicy::vyr::vyrsyntax
