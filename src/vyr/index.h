// Reading into a value by an index key or an attribute name, with the diagnostics users see.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <string_view>

#include "value/typed_value.h"
#include "vyr/range.h"
#include "vyr/value_result.h"

namespace ovpolicy::vyr {

/// Indexes `collection` by `key`. On success the element, with no diagnostics; unknown and
/// dynamic-typed inputs pass through as unknowns carrying the collection's marks. On failure
/// exactly one error diagnostic whose `Subject` is a copy of `*subject` (none when `subject` is
/// null) and the unknown value of the dynamic type without marks. An element found in a list,
/// tuple, map or object carries the top-level marks of both the collection and the key.
ValueResult Index(const value::TypedValue& collection, const value::TypedValue& key,
                  const Range* subject = nullptr);

/// Reads attribute `name` of an object, or element `name` of a map; dynamic-typed and unknown
/// inputs pass through as unknowns carrying the value's marks. Failures are reported as for
/// `Index`.
ValueResult GetAttr(const value::TypedValue& v, std::string_view name,
                    const Range* subject = nullptr);

}  // namespace ovpolicy::vyr
