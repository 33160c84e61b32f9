#include "value/text.h"

#include <vector>

#include "unicode/grapheme.h"
#include "unicode/utf8.h"

namespace ovpolicy::value {

std::string SafeStringPrefix(std::string_view text) {
  std::string valid = NormalizeText(text.substr(0, unicode::ValidPrefixLength(text)));
  if (valid.empty()) return valid;
  std::vector<std::size_t> bounds = unicode::GraphemeBoundaries(valid);
  // The boundaries include 0 and the end; keep everything before the last cluster.
  std::size_t keep = 0;
  for (std::size_t b : bounds) {
    if (b < valid.size()) keep = b;
  }
  valid.resize(keep);
  return valid;
}

}  // namespace ovpolicy::value
