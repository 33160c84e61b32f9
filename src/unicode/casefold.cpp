#include "unicode/casefold.h"

#include <utf8proc.h>
#include <cstddef>

#include "unicode/utf8.h"

namespace ovpolicy::unicode {

namespace {

constexpr char32_t kDottedCapitalI = 0x0130;
constexpr char32_t kDotlessSmallI = 0x0131;
constexpr char32_t kCherokeeFirst = 0x13A0;
constexpr char32_t kCherokeeLast = 0x13FF;

}  // namespace

char32_t SimpleFold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  // The simple lower and upper mappings of these two lead to "i"; the folding table gives
  // them no simple folding at all.
  if (c == kDottedCapitalI || c == kDotlessSmallI || c > 0x10FFFF) return c;
  const auto upper = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
  // Cherokee folds to its capital letters, which are the older ones.
  if (upper >= kCherokeeFirst && upper <= kCherokeeLast) return upper;
  // Lowering the capital joins the variant lower-case forms (U+017F, U+03C2, U+1E9B, ...) with
  // the ordinary one, and title-case forms with their lower-case letter.
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(upper)));
}

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (SimpleFold(ca) != SimpleFold(cb)) return false;
      ++i, ++j;
      continue;
    }
    const Decoded da = DecodeAt(a, i);
    const Decoded db = DecodeAt(b, j);
    if (da.Codepoint < 0 || db.Codepoint < 0) {
      if (da.Codepoint >= 0 || db.Codepoint >= 0 || ca != cb) return false;
    } else if (da.Codepoint != db.Codepoint &&
               SimpleFold(static_cast<char32_t>(da.Codepoint)) !=
                   SimpleFold(static_cast<char32_t>(db.Codepoint))) {
      return false;
    }
    i += da.Length;
    j += db.Length;
  }
  return i == a.size() && j == b.size();
}

}  // namespace ovpolicy::unicode
