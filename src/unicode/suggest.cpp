/*
 * Finds a known name close to a given one by edit distance. Both names are first split into units,
 * so replacing one accented letter costs one edit however many bytes it takes.
 */
#include "unicode/suggest.h"

#include <algorithm>
#include <vector>

#include "unicode/utf8.h"

namespace ovpolicy::unicode {

namespace {

// Splits text into units: code points, and invalid bytes as distinct negative units.
std::vector<std::int32_t> Units(std::string_view text) {
  std::vector<std::int32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = DecodeAt(text, pos);
    // Invalid byte 0xFF becomes -1 - 255 = -256; being negative, it can never equal a code point.
    out.push_back(d.Codepoint >= 0
                      ? d.Codepoint
                      : -1 - static_cast<std::int32_t>(static_cast<unsigned char>(text[pos])));
    pos += d.Length;
  }
  return out;
}

}  // namespace

std::size_t Levenshtein(std::string_view a, std::string_view b) {
  const std::vector<std::int32_t> s = Units(a);
  const std::vector<std::int32_t> t = Units(b);
  if (s.empty()) return t.size();
  if (t.empty()) return s.size();
  // One row of the edit-distance table at a time.
  std::vector<std::size_t> row(t.size() + 1);
  for (std::size_t j = 0; j <= t.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= s.size(); ++i) {
    // Saved before row[0] is overwritten, since the first substitution needs the old value. For
    // "ab" against "b" the row goes from 0 1 to 1 1 to 2 1, giving distance 1.
    std::size_t diag = row[0];  // table[i-1][j-1]
    row[0] = i;
    for (std::size_t j = 1; j <= t.size(); ++j) {
      const std::size_t up = row[j];  // table[i-1][j]
      const std::size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      row[j] = std::min({up + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[t.size()];
}

std::string NameSuggestion(std::string_view given, std::span<const std::string> candidates) {
  for (const std::string& candidate : candidates) {
    // The first candidate within two edits wins, so the order of the candidates matters.
    if (Levenshtein(given, candidate) <= 2) return candidate;
  }
  return {};
}

}  // namespace ovpolicy::unicode
