/*
 * Parses version texts and puts versions in order. NewVersion lets ScanVersion cut the text into
 * parts, turns the numbers into 64-bit segments and fills them up to three. Compare works on those
 * segments first and turns to the pre-release only when they are equal; build metadata never
 * decides the order. PessimisticUpperBound builds a new text and sends it through NewVersion
 * again.
 */
#include "versioning/version.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

#include "strings/split.h"
#include "versioning/patterns.h"

namespace ovpolicy::versioning {
namespace {

// Parses a signed decimal 64-bit integer that fills the whole text.
std::optional<std::int64_t> ParseInt64(std::string_view text, bool* out_of_range = nullptr) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  // std::from_chars takes a leading "-" but no "+", so one plus is removed here; a second one, or
  // a plus alone, is refused.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // On overflow std::from_chars still moves past all the digits, so reaching the end means the
  // whole text was a number, only too large. Digits with other text after them count as bad
  // syntax.
  if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    if (out_of_range) *out_of_range = true;
    return std::nullopt;
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

int ComparePrereleasePart(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  const auto an = ParseInt64(a);
  const auto bn = ParseInt64(b);
  // An empty part stands for the end of the shorter pre-release. It ranks below a number and above
  // a word: "beta" comes before "beta.1" but after "beta.x".
  if (a.empty()) return bn ? -1 : 1;
  if (b.empty()) return an ? 1 : -1;
  // A number ranks below a word; two words compare byte by byte and two numbers by value, so 9
  // comes before 10.
  if (an && !bn) return -1;
  if (!an && bn) return 1;
  if (!an && !bn) return a > b ? 1 : -1;
  return *an > *bn ? 1 : -1;
}

}  // namespace

Result<Version> NewVersion(std::string_view text) {
  VersionParts parts;
  if (!ScanVersion(text, parts)) return Error("Malformed version: " + std::string(text));
  Version v;
  for (std::string_view part : strings::Split(parts.Segments, '.')) {
    bool out_of_range = false;
    auto n = ParseInt64(part, &out_of_range);
    if (!n) {
      const std::string cause = "parsing \"" + std::string(part) +
                                (out_of_range ? "\": value out of range" : "\": invalid syntax");
      return Error("Error parsing version: " + cause, Error(cause));
    }
    v.segments_.push_back(*n);
  }
  // Must be taken before the zeros are added: "1.2" gives 2 here, though its segments become 1, 2,
  // 0.
  v.si_ = static_cast<int>(v.segments_.size());
  while (v.segments_.size() < 3) v.segments_.push_back(0);
  if (!parts.LetterPrerelease.empty()) {
    v.pre_.assign(parts.LetterPrerelease);
  } else if (!parts.DigitPrerelease.empty()) {
    v.pre_.assign(parts.DigitPrerelease);
  }
  if (!parts.Metadata.empty()) v.metadata_.assign(parts.Metadata);
  v.original_.assign(text);
  return v;
}

// Built from the parsed numbers, not the input, so "v1.02" prints as "1.2.0".
std::string Version::String() const {
  std::string out;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i > 0) out += '.';
    out += std::to_string(segments_[i]);
  }
  if (!pre_.empty()) out += "-" + pre_;
  if (!metadata_.empty()) out += "+" + metadata_;
  return out;
}

int ComparePrereleases(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  const auto ap = strings::Split(a, '.');
  const auto bp = strings::Split(b, '.');
  const std::size_t n = std::max(ap.size(), bp.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view x = i < ap.size() ? ap[i] : std::string_view();
    const std::string_view y = i < bp.size() ? bp[i] : std::string_view();
    if (int c = ComparePrereleasePart(x, y); c != 0) return c;
  }
  return 0;
}

// Returns exactly -1, 0 or 1, and Constraint::Check relies on it by testing for 1 and -1.
int Version::Compare(const Version& other) const {
  if (String() == other.String()) return 0;
  const auto& a = segments_;
  const auto& b = other.segments_;
  if (a == b) {
    if (pre_.empty() && other.pre_.empty()) return 0;
    // With equal segments a release ranks above its pre-releases.
    if (pre_.empty()) return 1;
    if (other.pre_.empty()) return -1;
    return ComparePrereleases(pre_, other.pre_);
  }
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= a.size()) {
      return std::any_of(b.begin() + i, b.end(), [](std::int64_t s) { return s != 0; }) ? -1 : 0;
    }
    if (i >= b.size()) {
      return std::any_of(a.begin() + i, a.end(), [](std::int64_t s) { return s != 0; }) ? 1 : 0;
    }
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

bool Equal(const Version* a, const Version* b) {
  if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
  return a->Equal(*b);
}

// Raises the second-to-last written segment and sets the last to 0: "1.2.3" gives 1.3.0, and "1.2"
// gives "2.0", which parses to 2.0.0. A lone segment has none before it to raise, so there is no
// bound. A pre-release is not carried over.
std::optional<Version> PessimisticUpperBound(const Version& v) {
  const int written = v.WrittenSegments();
  if (written < 2) return std::nullopt;
  const std::vector<std::int64_t> segs = v.Segments64();
  std::string text;
  for (int i = 0; i < written; ++i) {
    if (i > 0) text += '.';
    if (i < written - 2) {
      text += std::to_string(segs[i]);
    } else if (i == written - 2) {
      // Adding 1 to the largest value would overflow, so such a version has no bound either.
      if (segs[i] == INT64_MAX) return std::nullopt;
      text += std::to_string(segs[i] + 1);
    } else {
      text += '0';
    }
  }
  auto parsed = NewVersion(text);
  if (!parsed.ok()) return std::nullopt;
  return parsed.value();
}

}  // namespace ovpolicy::versioning
