#include "vyr/vyrsyntax/peeker.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

[[noreturn]] void Abort(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}

}  // namespace

Peeker::Peeker(std::vector<Token> tokens, bool showComments)
    : TokenList(std::move(tokens)), ShowComments(showComments), IncludeNewlinesStack{true} {
  if (TokenList.empty()) Abort("peeker: empty token list");
}

namespace {

// A streaming peeker scans this many tokens at a time and drops the consumed ones once this
// many more have been read, so its window stays a few hundred kilobytes.
constexpr std::size_t kStreamChunk = 2048;
constexpr std::size_t kStreamKeep = 4096;

}  // namespace

Peeker::Peeker(TokenStream& stream, bool showComments)
    : ShowComments(showComments), IncludeNewlinesStack{true}, stream_(&stream) {
  TokenList.reserve(kStreamChunk + kStreamKeep + 16);
  if (!Refill()) Abort("peeker: empty token stream");
}

bool Peeker::Refill() const {
  if (stream_ == nullptr || stream_->Done()) return false;
  stream_->Fill(TokenList, kStreamChunk);
  return true;
}

bool Peeker::IncludingNewlines() const {
  if (IncludeNewlinesStack.empty()) Abort("peeker: include-newlines stack is empty");
  return IncludeNewlinesStack.back();
}

Token Peeker::NextToken(std::size_t& after) const {
  const bool newlines = IncludingNewlines();
  std::size_t i = ReadIndex;
  while (i < TokenList.size() || Refill()) {
    const Token& tok = TokenList[i++];
    if (tok.Type == TokenNewline) {
      if (newlines) {
        after = i;
        return tok;
      }
      continue;
    }
    if (tok.Type == TokenComment && !ShowComments) {
      if (newlines && !tok.Bytes.empty() && tok.Bytes.back() == '\n') {
        // A line comment stands for the line break that ends it.
        after = i;
        return Token{TokenNewline, tok.Bytes.substr(tok.Bytes.size() - 1), tok.Range};
      }
      continue;
    }
    after = i;
    return tok;
  }
  after = TokenList.size();
  return TokenList.back();
}

Token Peeker::Peek() const {
  std::size_t after = 0;
  return NextToken(after);
}

Token Peeker::Read() {
  std::size_t after = 0;
  Token tok = NextToken(after);
  ReadIndex = after;
  if (stream_ != nullptr && ReadIndex > kStreamKeep) {
    // Drop the consumed tokens but the last, which PrevRange reports.
    TokenList.erase(TokenList.begin(), TokenList.begin() + static_cast<std::ptrdiff_t>(ReadIndex - 1));
    ReadIndex = 1;
  }
  return tok;
}

vyr::Range Peeker::NextRange() const { return Peek().Range; }

vyr::Range Peeker::PrevRange() const {
  if (ReadIndex == 0) return NextRange();
  return TokenList[ReadIndex - 1].Range;
}

void Peeker::PushIncludeNewlines(bool include) { IncludeNewlinesStack.push_back(include); }

bool Peeker::PopIncludeNewlines() {
  if (IncludeNewlinesStack.empty()) Abort("peeker: pop from an empty include-newlines stack");
  bool top = IncludeNewlinesStack.back();
  IncludeNewlinesStack.pop_back();
  return top;
}

void Peeker::AssertEmptyIncludeNewlinesStack() const {
  if (IncludeNewlinesStack.size() == 1) return;
  Abort("non-empty IncludeNewlinesStack after parse: " +
        FormatIncludeNewlinesStack(IncludeNewlinesStack));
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
