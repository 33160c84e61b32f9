// The stored attributes of an object, read in place.
#pragma once

#include <span>
#include <string>
#include <utility>

#include "value/typed_value.h"

// Thread-safety: reads an immutable value; safe from any thread.
namespace ovpolicy::value {

/// The attributes of a known, non-null, unmarked object or map as it stores them: names in NFC
/// and byte order, each with its value (valid while `v` lives); empty for any other value.
std::span<const std::pair<std::string, TypedValue>> AttrsInPlace(const TypedValue& v);

}  // namespace ovpolicy::value
