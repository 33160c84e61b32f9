// Reading YAML text into values: the one document's mappings as objects, sequences as tuples and
// scalars by their text or tag, with anchors, aliases and "<<" merges.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "stdlib/yaml/events.h"
#include "value/typed_value.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib::yaml {

/// How many times its own node count the nodes that aliases add to a document may reach.
inline constexpr std::size_t kAliasExpansionFactor = 100;

/// The value of the one document of `text` (the null of the dynamic type when the text holds
/// none), or the first error and its place. Nesting is followed on a stack of our own, so no
/// input can exhaust the call stack.
std::variant<value::TypedValue, ReadError> Read(std::string_view text);

/// "on line %d, column %d", the leading words of every error text.
std::string Where(const Mark& mark);

/// The whole text of `err`: "on line %d, column %d: %s".
std::string ErrorText(const ReadError& err);

}  // namespace ovpolicy::stdlib::yaml
