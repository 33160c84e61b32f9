#pragma once

// Thread-safety: declarations only; the types are immutable and safe to share.

namespace ovpolicy::value {

class Error;
class TypedValue;
class ValueType;
class ValuePath;
/// Either a value of T or an error of E; defined in value/error.h.
template <class T, class E = Error>
class Expected;

}  // namespace ovpolicy::value
