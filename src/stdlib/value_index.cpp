/*
 * Keeps a set of values by mapping a canonical key to a bucket and scanning that bucket with
 * `value::Equals`, so a shared key alone never makes two values the same.
 */
#include "stdlib/value_index.h"
#include "value/value.h"

#include <algorithm>

namespace ovpolicy::stdlib {
namespace {

bool HasEqual(const std::vector<value::TypedValue>& bucket, const value::TypedValue& v) {
  return std::any_of(bucket.begin(), bucket.end(),
                     [&](const value::TypedValue& e) { return value::Equals(e, v).True(); });
}

}  // namespace

bool ValueIndex::Insert(const value::TypedValue& v) {
  std::vector<value::TypedValue>& bucket = byKey_[value::CanonicalKey(v)];
  if (HasEqual(bucket, v)) return false;
  bucket.push_back(v);
  return true;
}

bool ValueIndex::Contains(const value::TypedValue& v) const {
  // Uses `find` because `operator[]` would add an empty bucket and cannot run on a const map.
  auto it = byKey_.find(value::CanonicalKey(v));
  return it != byKey_.end() && HasEqual(it->second, v);
}

}  // namespace ovpolicy::stdlib
