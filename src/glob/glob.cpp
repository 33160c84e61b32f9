/*
 * Matches text against a glob pattern, with `*` and `?` stopping at "/". The pattern is first
 * compiled into tokens, which also decides whether it is valid. Match then fills one row of
 * results per token, from the last token back, so the work grows with tokens times characters and
 * there is no backtracking.
 */
#include "glob/glob.h"

#include <optional>
#include <utility>
#include <vector>

#include "unicode/utf8.h"

namespace ovpolicy::glob {

namespace {

// A character of a pattern or text: a code point, or 0x110000 + byte for a byte that is no
// character, so such bytes match only themselves.
using Char = std::int32_t;

// Advances `pos` past the character it returns; `pos` must be inside `s`. A stray byte 0xFF
// becomes 0x1100FF, above every code point.
Char CharAt(std::string_view s, std::size_t& pos) {
  const unicode::Decoded d = unicode::DecodeAt(s, pos);
  const Char c = d.Codepoint >= 0 ? d.Codepoint : 0x110000 + static_cast<unsigned char>(s[pos]);
  pos += d.Length;
  return c;
}

struct Token {
  enum Kind { Literal, Star, Any, Class } kind = Literal;
  Char ch = 0;
  bool negated = false;
  std::vector<std::pair<Char, Char>> ranges;
};

// The pattern as tokens, or nothing when it is malformed.
std::optional<std::vector<Token>> Compile(std::string_view p) {
  std::vector<Token> out;
  std::size_t i = 0;
  // Reads one character at `i`, taking the one after a backslash literally. It returns false when
  // the pattern ends first, which makes the pattern malformed.
  auto escapedChar = [&](std::optional<Char>& c) {
    if (i >= p.size()) return false;
    if (p[i] == '\\') {
      ++i;
      if (i >= p.size()) return false;
    }
    c = CharAt(p, i);
    return true;
  };
  while (i < p.size()) {
    Token t;
    if (p[i] == '*') {
      ++i;
      t.kind = Token::Star;
      // A run of stars matches the same texts as one star, so only one token is kept.
      if (out.empty() || out.back().kind != Token::Star) out.push_back(t);
      continue;
    }
    if (p[i] == '?') {
      ++i;
      t.kind = Token::Any;
    } else if (p[i] == '[') {
      ++i;
      t.kind = Token::Class;
      if (i < p.size() && p[i] == '^') {
        t.negated = true;
        ++i;
      }
      while (true) {
        if (i >= p.size()) return std::nullopt;
        if (p[i] == ']' && !t.ranges.empty()) {
          ++i;
          break;
        }
        if (p[i] == ']') return std::nullopt;  // an empty class
        std::optional<Char> lo, hi;
        if (!escapedChar(lo)) return std::nullopt;
        // A single character is stored as a range of itself, while "a-c" becomes the pair (a, c).
        // A range that lacks an end or runs backwards is malformed.
        hi = lo;
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (i >= p.size() || p[i] == ']' || !escapedChar(hi) || *hi < *lo) return std::nullopt;
        }
        t.ranges.emplace_back(*lo, *hi);
      }
    } else {
      std::optional<Char> c;
      if (!escapedChar(c)) return std::nullopt;
      t.ch = *c;
    }
    out.push_back(std::move(t));
  }
  return out;
}

bool Matches(const Token& t, Char c) {
  switch (t.kind) {
    case Token::Literal: return t.ch == c;
    case Token::Any: return c != '/';
    case Token::Class: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
      // There is no "/" rule for classes, so `[^a]` matches "/".
      return in != t.negated;
    }
    case Token::Star: return c != '/';
  }
  return false;
}

}  // namespace

bool Valid(std::string_view pattern) { return Compile(pattern).has_value(); }

bool Match(std::string_view pattern, std::string_view text) {
  const std::optional<std::vector<Token>> tokens = Compile(pattern);
  if (!tokens) return false;
  std::vector<Char> chars;
  for (std::size_t i = 0; i < text.size();) chars.push_back(CharAt(text, i));
  const std::size_t n = chars.size();
  // ok[j]: the tokens from the current one on match chars[j..]; built from the last token back.
  std::vector<char> ok(n + 1, 0), next(n + 1, 0);
  // With no tokens left, only the end of the text matches.
  next[n] = 1;
  for (std::size_t k = tokens->size(); k-- > 0;) {
    const Token& t = (*tokens)[k];
    // At the end of the text only a star can still match, by taking nothing.
    ok[n] = t.kind == Token::Star ? next[n] : 0;
    for (std::size_t j = n; j-- > 0;) {
      if (t.kind == Token::Star) {
        // The star either takes nothing (next[j]) or takes this character and stays (ok[j + 1]).
        // The loop runs downwards because ok[j + 1] must already belong to this token.
        ok[j] = next[j] || (chars[j] != '/' && ok[j + 1]);
      } else {
        ok[j] = Matches(t, chars[j]) && next[j + 1];
      }
    }
    std::swap(ok, next);
  }
  // For "a*" on "ab" the star's row is 1 1 1, then the row for "a" is 1 0 0, so the first entry
  // reports a match.
  return next[0] != 0;
}

}  // namespace ovpolicy::glob
