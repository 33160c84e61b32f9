/*
 * Maps a Kind to the fixed type name used in error texts, through one switch over the enumerators
 * and a fallback after it.
 */
#include "vyr1/descriptor.h"

namespace ovpolicy::vyr1 {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Float32: return "float32";
    case Kind::Float64: return "float64";
    case Kind::String: return "string";
    // Dynamic and Node share this name, so the text alone does not tell them apart.
    case Kind::Dynamic: return "interface";
    case Kind::Node: return "interface";
    case Kind::Map: return "map";
    case Kind::Pointer: return "ptr";
    case Kind::List: return "slice";
    case Kind::Record: return "struct";
    case Kind::Int8: return "int8";
    case Kind::Int16: return "int16";
    case Kind::Uint: return "uint";
    case Kind::Uint8: return "uint8";
    case Kind::Uint16: return "uint16";
    case Kind::Uint32: return "uint32";
    case Kind::Uint64: return "uint64";
    case Kind::Complex64: return "complex64";
    case Kind::Complex128: return "complex128";
    case Kind::Array: return "array";
  }
  // Reached only by a value outside the enumerators, since the switch covers them all.
  return "invalid";
}

}  // namespace ovpolicy::vyr1
