// The canonical one-line text forms of values and types for case files.
#pragma once

#include <string>
#include <string_view>

#include "value/type.h"
#include "value/typed_value.h"

namespace ovpolicy::casetest {

/// The type in the type-constraint syntax: `string`, `list(number)`, `tuple([bool, string])`,
/// `object({a=string, "b c"=number})` (names quoted when not a plain identifier), `dynamic`,
/// `optional(T)` for an optional attribute, a capsule's type literal.
std::string FormatType(const value::ValueType& type);

/// The value: `string "TEXT"`, `number N`, `bool true|false`, `null(TYPE)`, `unknown(TYPE)`
/// with its refinements as `{notnull, lower V incl|excl, upper V incl|excl, len L..U,
/// prefix "TEXT"}` (only those it has; an unbounded length reads `len L..`), `tuple[...]`,
/// `list(T)[...]`, `set(T)[...]`, `map(T){k = v, ...}`, `object{name = v, ...}` (keys in
/// iteration order, which is byte order, quoted when not a plain identifier), `novalue`, a
/// capsule's value literal; each followed by its top-level marks as `@{Sensitive, ...}`.
std::string FormatValue(const value::TypedValue& v);

/// True when `name` can be written without quotes: an ASCII letter or `_`, then ASCII letters,
/// digits, `_` or `-`.
bool IsPlainName(std::string_view name);

}  // namespace ovpolicy::casetest
