// The MessagePack encoding of values written against a wire type that both sides know: the
// arguments and results of plugin function calls.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <string>
#include <string_view>

#include "value/error.h"
#include "value/type.h"
#include "value/typed_value.h"

namespace ovpolicy::value {

/// The deepest nesting of arrays, maps and dynamic wrappers `MsgpackUnmarshal` accepts.
inline constexpr int kMaxMsgpackDepth = 256;
/// The largest refinement body of an unknown value `MsgpackUnmarshal` accepts, in bytes.
inline constexpr std::size_t kMaxRefinementBody = 1024;

/// The bytes of `v` written against `wire` in the smallest forms, converting `v` to `wire`
/// first when its type does not conform; marked values and capsules fail.
Expected<std::string, WireError> MsgpackMarshal(const TypedValue& v, const ValueType& wire);

/// Reads the first item of `bytes` against `wire` (later bytes are not examined); every error
/// carries the path of the element where it arose.
Expected<TypedValue, WireError> MsgpackUnmarshal(std::string_view bytes, const ValueType& wire);

}  // namespace ovpolicy::value
