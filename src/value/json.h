// The JSON of values: the writer of `jsonencode`/`valuetostring` and the reader whose types
// the document implies.
#pragma once

#include <string>
#include <string_view>

#include "value/error.h"
#include "value/typed_value.h"

namespace ovpolicy::value {

/// The deepest document `ValueFromJsonImplied` accepts.
inline constexpr int kMaxValueJsonDepth = 256;

/// The layout of written JSON.
enum class JsonStyle {
  Compact,  // no white space
  Indent2,  // one element per line, two spaces per level, `": "` after names
};

/// The JSON of a wholly known, unmarked value: maps and objects keyed in byte order, numbers
/// in full decimal, capsules through their `ToJson` hook.
Expected<std::string> ValueToJson(const TypedValue& v, JsonStyle style = JsonStyle::Compact);

/// Reads one JSON document: objects as objects, arrays as tuples, numbers exactly, `null` as
/// the null of Dynamic; only white space may follow it.
Expected<TypedValue> ValueFromJsonImplied(std::string_view json);

}  // namespace ovpolicy::value
