#include "versioning/patterns.h"

#include <cstddef>

namespace ovpolicy::versioning {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLetterLike(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '~';
}

// A character of a pre-release or metadata identifier.
bool IsIdentChar(char c) { return IsDigit(c) || IsLetterLike(c); }

// Whether `s` is one or more non-empty identifiers joined by dots.
bool DottedIdents(std::string_view s) {
  if (s.empty()) return false;
  bool partEmpty = true;
  for (char c : s) {
    if (c == '.') {
      if (partEmpty) return false;
      partEmpty = true;
    } else if (IsIdentChar(c)) {
      partEmpty = false;
    } else {
      return false;
    }
  }
  return !partEmpty;
}

// Reads the pre-release `p` (not empty; what stands between the numbers and "+" or the end)
// into `out`, trying the pattern's alternatives in its order.
bool ScanPrerelease(std::string_view p, VersionParts& out) {
  // A "-" and an identifier list that starts with a digit.
  if (p.size() > 1 && p[0] == '-' && IsDigit(p[1]) && DottedIdents(p.substr(1))) {
    out.DigitPrerelease = p.substr(1);
    return true;
  }
  // An optional "-" (taken when the rest still reads) and a list that starts with a letter,
  // "-" or "~".
  if (p[0] == '-' && p.size() > 1 && IsLetterLike(p[1]) && DottedIdents(p.substr(1))) {
    out.LetterPrerelease = p.substr(1);
    return true;
  }
  if (IsLetterLike(p[0]) && DottedIdents(p)) {
    out.LetterPrerelease = p;
    return true;
  }
  return false;
}

}  // namespace

bool ScanVersion(std::string_view text, VersionParts& out) {
  out = VersionParts{};
  std::size_t i = 0;
  if (i < text.size() && text[i] == 'v') ++i;
  // The numbers: what follows them can start neither with a digit nor with a dot and a digit,
  // so they run as far as they can.
  const std::size_t start = i;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i > from;
  };
  if (!digits()) return false;
  while (i + 1 < text.size() && text[i] == '.' && IsDigit(text[i + 1])) {
    ++i;
    digits();
  }
  out.Segments = text.substr(start, i - start);
  const std::string_view rest = text.substr(i);
  // Neither part holds a "+": the first one ends the pre-release and leads the metadata.
  const std::size_t plus = rest.find('+');
  const std::string_view pre = rest.substr(0, plus);
  if (!pre.empty() && !ScanPrerelease(pre, out)) return false;
  if (plus != std::string_view::npos) {
    const std::string_view meta = rest.substr(plus + 1);
    if (!DottedIdents(meta)) return false;
    out.Metadata = meta;
  }
  return true;
}

}  // namespace ovpolicy::versioning
