#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <string>
#include <string_view>

#include "value/error.h"
#include "value/type.h"
#include "value/type_interner.h"

namespace ovpolicy::value {

/// The deepest type description the type JSON reader accepts.
inline constexpr int kMaxTypeJsonDepth = 256;

/// The compact type JSON of `t`, e.g. `["object",{"a":"number"},["a"]]`; capsule and Nil
/// types cannot be written.
Expected<std::string> TypeToJson(const ValueType& t);

/// Reads a type JSON description; after it only white space, `]` or `}` may follow.
Expected<ValueType> TypeFromJson(std::string_view json);

/// `TypeFromJson`, every list, set, map, tuple and object type shared through `interner`.
Expected<ValueType> TypeFromJson(std::string_view json, TypeInterner& interner);

/// Appends `text` as a JSON string: `<`, `>`, `&`, U+2028 and U+2029 escaped, each byte that
/// does not form a character written as `\ufffd`.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace ovpolicy::value
