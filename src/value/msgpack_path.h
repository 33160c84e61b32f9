// The path of the element a MessagePack reader or writer is at, kept on the stack and turned
// into a ValuePath only when an error needs one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "value/path.h"
#include "value/value.h"

namespace ovpolicy::value::detail {

/// One step below `up`; the root frame has no `up`.
struct PathFrame {
  enum class Kind : std::uint8_t { Root, Attr, Key, Position, Any } Kind = Kind::Root;
  const PathFrame* Up = nullptr;
  std::string_view Name;  // Attr, Key
  std::int64_t Pos = 0;   // Position

  /// A child frame for an attribute.
  PathFrame Attr(std::string_view n) const { return {Kind::Attr, this, n, 0}; }
  /// A child frame for a map key.
  PathFrame Key(std::string_view k) const { return {Kind::Key, this, k, 0}; }
  /// A child frame for a list or tuple position.
  PathFrame Position(std::int64_t i) const { return {Kind::Position, this, {}, i}; }
  /// A child frame for a set element.
  PathFrame Any() const { return {Kind::Any, this, {}, 0}; }

  /// The path from the root to this frame.
  ValuePath Path() const {
    std::vector<const PathFrame*> frames;
    for (const PathFrame* f = this; f != nullptr && f->Kind != Kind::Root; f = f->Up)
      frames.push_back(f);
    ValuePath p;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      const PathFrame& f = **it;
      switch (f.Kind) {
        case Kind::Attr: p = p.GetAttr(std::string(f.Name)); break;
        case Kind::Key: p = p.Index(StringVal(f.Name)); break;
        case Kind::Position: p = p.Index(NumberIntVal(f.Pos)); break;
        case Kind::Any: p = p.Index(DynamicVal()); break;
        case Kind::Root: break;
      }
    }
    return p;
  }
};

}  // namespace ovpolicy::value::detail
