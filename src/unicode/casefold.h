// Unicode simple case folding: the one-to-one mappings of the case-folding table.
#pragma once

#include <string_view>

namespace ovpolicy::unicode {

/// Returns the simple case folding of `c` (its common or simple mapping, Unicode 15.0), or `c`
/// itself when it has none. U+0130 and U+0131 have none: they fold only in full or Turkic
/// folding.
char32_t SimpleFold(char32_t c);

/// Reports whether `a` and `b` hold the same characters once each is simply case folded. A byte
/// that is not part of a well-formed UTF-8 character matches only the same byte.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace ovpolicy::unicode
