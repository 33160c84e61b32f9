/*
 * Checks header names byte by byte against the token character set, recases the valid ones, and
 * searches values for bytes that break a header apart.
 */
#include "http/header.h"

namespace ovpolicy::http {

namespace {

bool IsTokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

}  // namespace

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  if (!IsToken(name)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Set after each byte, so the letter after a hyphen is raised: x--y becomes X--Y, while in
    // 1a-b the leading digit uses up the flag and a stays lower case.
    upper = c == '-';
  }
  return out;
}

bool HasLineBreakOrNul(std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace ovpolicy::http
