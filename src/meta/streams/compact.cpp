/*
 * Gives short descriptions of values and of the paths to them. CompactValueStr settles null and
 * unknown first, then chooses by the kind of the type; collections are described by type and size,
 * never by their elements. CompactPathStr walks the steps once and uses CompactValueStr for simple
 * index keys.
 */
#include "meta/streams/compact.h"

#include <cstdint>
#include <utility>

#include "unicode/quote.h"
#include "value/number.h"
#include "value/type.h"

namespace ovpolicy::meta::streams {
namespace {

// "empty T", "T with 1 element" or "T with N elements".
std::string CountPhrase(const value::ValueType& type, std::int64_t n) {
  if (n == 0) return "empty " + type.FriendlyName();
  if (n == 1) return type.FriendlyName() + " with 1 element";
  return type.FriendlyName() + " with " + std::to_string(n) + " elements";
}

std::string ObjectPhrase(const value::ValueType& type) {
  const auto attrs = type.Attributes();
  if (attrs.empty()) return "object with no attributes";
  if (attrs.size() == 1) return "object with 1 attribute " + unicode::Quote(attrs.front().Name);
  return "object with " + std::to_string(attrs.size()) + " attributes";
}

}  // namespace

std::string CompactValueStr(const value::TypedValue& v) {
  // Null is tested before unknown, and both before any accessor reads the content, so a value
  // without content never reaches the switch.
  if (v.IsNull()) return "null";
  if (!v.IsKnown()) return "(not yet known)";
  // The accessors refuse marked values; only the top level needs unmarking for them.
  const value::TypedValue plain = v.Unmark().first;
  const value::ValueType& type = plain.Type();
  switch (type.Kind()) {
    case value::TypeKind::Bool: return plain.AsBool() ? "true" : "false";
    case value::TypeKind::Number: return plain.AsNumber().ToSignificantG(10);
    case value::TypeKind::String: return unicode::Quote(plain.AsString());
    case value::TypeKind::List:
    case value::TypeKind::Map:
    case value::TypeKind::Set:
    case value::TypeKind::Tuple: return CountPhrase(type, plain.LengthInt());
    case value::TypeKind::Object: return ObjectPhrase(type);
    default: return type.FriendlyName();
  }
}

std::string CompactPathStr(const value::ValuePath& path) {
  std::string out;
  bool first = true;
  for (const value::PathStep& step : path.Steps()) {
    if (step.IsGetAttr()) {
      if (!first) out += '.';
      out += step.Name();
    } else {
      const value::ValueType& kt = step.Key().Type();
      // The test is on the type, so an unknown string key is still shown, as "[(not yet known)]",
      // while a list key becomes "[...]".
      const bool shown = kt.Kind() == value::TypeKind::String ||
                         kt.Kind() == value::TypeKind::Number || kt.Kind() == value::TypeKind::Bool;
      out += '[';
      out += shown ? CompactValueStr(step.Key()) : "...";
      out += ']';
    }
    // Cleared after index steps too, so an attribute after a leading index gets its dot: "[2].a".
    first = false;
  }
  return out;
}

}  // namespace ovpolicy::meta::streams
