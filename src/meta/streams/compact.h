// Short texts of values and value paths, as diagnostic boxes show them.
#pragma once

#include <string>

#include "value/path.h"
#include "value/typed_value.h"

namespace ovpolicy::meta::streams {

/// Returns the short text of a value: "null", "(not yet known)", "true"/"false", a number
/// rounded to 10 significant digits in %g layout, a string quoted with escapes, "list of string
/// with 2 elements" and the like for collections, "object with 1 attribute \"a\"" for objects,
/// and the type's friendly name for anything else (capsules). Elements are never shown, and
/// marks are ignored.
std::string CompactValueStr(const value::TypedValue& v);

/// Returns the short text of a value path, read like the reference it came from: attribute names
/// joined by dots (no dot before the first), index keys in brackets: a string, number or bool
/// key by its short text, any other key as "...".
std::string CompactPathStr(const value::ValuePath& path);

}  // namespace ovpolicy::meta::streams
