// The dynamic value that the legacy decoder builds for a target of no fixed type.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

// Thread-safety: a Dynamic belongs to one thread at a time.
namespace ovpolicy::vyr1 {

/// A value whose shape follows the decoded tree: nothing yet, a default integer, a double, a
/// boolean, a text, a list of dynamic values, a map from text to dynamic value, or a list of
/// such maps (what a block decodes to below the root).
struct Dynamic {
  using List = std::vector<Dynamic>;
  using Map = std::map<std::string, Dynamic>;
  using MapList = std::vector<Map>;

  std::variant<std::monostate, long long, double, bool, std::string, List, Map, MapList> Value;

  /// Reports whether the value holds anything.
  bool HasValue() const { return Value.index() != 0; }
  friend bool operator==(const Dynamic&, const Dynamic&) = default;
};

}  // namespace ovpolicy::vyr1
