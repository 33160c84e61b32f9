// Service host names in comparison form, so that two spellings of one host compare equal.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "svchost/error.h"

namespace ovpolicy::svchost {

/// A host in IDNA ASCII form (lower case, punycode labels), then ":" and the port when a port
/// other than 443 was given. Empty only when default-constructed.
class Hostname {
 public:
  /// Makes the empty host name of a zero value.
  Hostname() = default;

  /// Returns the comparison form.
  const std::string& String() const { return text_; }
  /// Returns the host converted to Unicode with the stored port part appended.
  std::string ForDisplay() const;
  /// Reports whether this is the empty host name.
  bool empty() const { return text_.empty(); }

  /// Host names are equal when their comparison forms are.
  friend bool operator==(const Hostname&, const Hostname&) = default;
  /// Orders host names by their comparison forms.
  friend std::strong_ordering operator<=>(const Hostname&, const Hostname&) = default;

 private:
  friend Result<Hostname> ForComparison(std::string_view given);
  explicit Hostname(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

/// Normalises a host name with an optional port into its comparison form. A host part over
/// 1,012 bytes, or one whose ASCII form (without a final ".") is over 253 bytes, is refused
/// with "hostname is longer than 253 characters".
Result<Hostname> ForComparison(std::string_view given);

}  // namespace ovpolicy::svchost
