// Membership of wholly known values by language equality, in time linear in their encodings.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "value/typed_value.h"

// Thread-safety: a ValueIndex belongs to one thread at a time (Insert changes it).
namespace ovpolicy::stdlib {

/// A collection of wholly known values without marks; equal values (`value::Equals`) are one
/// entry. Values are bucketed by their canonical key, which leaves types out, and confirmed by
/// `value::Equals`, which compares them; capsules, which all share one key, are compared one
/// by one within their bucket.
class ValueIndex {
 public:
  /// Adds `v`; false when an equal value is already present.
  bool Insert(const value::TypedValue& v);
  /// True when a value equal to `v` is present.
  bool Contains(const value::TypedValue& v) const;

 private:
  std::unordered_map<std::string, std::vector<value::TypedValue>> byKey_;
};

}  // namespace ovpolicy::stdlib
