/*
 * Cuts a view at a separator from front to back, without copying the text.
 */
#include "strings/split.h"

namespace ovpolicy::strings {

std::vector<std::string_view> Split(std::string_view text, char sep, std::size_t max) {
  std::vector<std::string_view> parts;
  // The 1 counts the piece added after the loop; testing against max - 1 instead would wrap round
  // for a max of 0.
  while (parts.size() + 1 < max) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

}  // namespace ovpolicy::strings
