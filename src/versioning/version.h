// Semantic versions with a loose grammar: a leading "v", any number of numeric parts, and
// pre-release tags with or without a dash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "versioning/error.h"

namespace ovpolicy::versioning {

/// A parsed version; read-only once built and safe to share.
class Version {
 public:
  /// Returns the canonical text: every segment (padding included), then "-pre", then "+meta".
  std::string String() const;
  /// Returns the text the version was parsed from.
  const std::string& Original() const { return original_; }
  /// Returns the pre-release tag without its leading "-", empty when there is none.
  const std::string& Prerelease() const { return pre_; }
  /// Returns the build metadata after "+", empty when there is none.
  const std::string& Metadata() const { return metadata_; }
  /// Returns a copy of the numeric parts (at least three, padded with zeros).
  std::vector<std::int64_t> Segments64() const { return segments_; }
  /// Returns the number of numeric parts actually written.
  int WrittenSegments() const { return si_; }

  /// Orders two versions: -1, 0 or 1. Build metadata never counts.
  int Compare(const Version& other) const;
  /// Reports whether Compare is 0.
  bool Equal(const Version& other) const { return Compare(other) == 0; }
  /// Reports whether Compare is -1.
  bool LessThan(const Version& other) const { return Compare(other) < 0; }
  /// Reports whether Compare is not 1.
  bool LessThanOrEqual(const Version& other) const { return Compare(other) <= 0; }
  /// Reports whether Compare is 1.
  bool GreaterThan(const Version& other) const { return Compare(other) > 0; }
  /// Reports whether Compare is not -1.
  bool GreaterThanOrEqual(const Version& other) const { return Compare(other) >= 0; }

 private:
  friend Result<Version> NewVersion(std::string_view text);
  friend class Constraint;

  std::string metadata_;
  std::string pre_;
  std::vector<std::int64_t> segments_;
  int si_ = 0;
  std::string original_;
};

/// Parses a version, or fails with "Malformed version: %s" or "Error parsing version: %s".
Result<Version> NewVersion(std::string_view text);

/// Compares possibly absent versions: both absent are equal, one absent is unequal.
bool Equal(const Version* a, const Version* b);

/// Orders two pre-release tags (-1, 0 or 1) part by part; numeric parts sort first.
int ComparePrereleases(std::string_view a, std::string_view b);

/// Returns the exclusive upper bound that "~>" with this version implies: the second-to-last
/// written part raised by one and the later parts zero. A version of one written part gives
/// none, since "~> 1" allows every version from 1.0.0 on.
std::optional<Version> PessimisticUpperBound(const Version& v);

}  // namespace ovpolicy::versioning
