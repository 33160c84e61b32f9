// The events of one YAML document, read with libyaml: nodes in document order, each with its
// place, anchor and tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "value/typed_value.h"

namespace ovpolicy::stdlib::yaml {

/// The deepest nesting of collections a document may have.
inline constexpr std::size_t kMaxNesting = 256;

/// A place in the text: line and column (in characters), both from 1.
struct Mark {
  std::size_t line = 1;
  std::size_t column = 1;
};

/// Why a text cannot be read, and where.
struct ReadError {
  Mark mark;
  std::string message;
};

/// One event of a document.
struct Event {
  enum class Kind : std::uint8_t {
    Scalar,
    Alias,
    SequenceStart,
    SequenceEnd,
    MappingStart,
    MappingEnd
  };
  Kind kind;
  bool mergeKey = false;  // the plain scalar "<<"
  Mark mark;
  std::string anchor;       // the anchor a node defines, or the one an alias names
  value::TypedValue value;  // a scalar's value
};

/// The events of the one document of a text (none for a text without a document) and the
/// number of nodes it holds.
struct Document {
  std::vector<Event> events;
  std::size_t nodes = 0;
};

/// Reads the events of `text`, scalars resolved by their text or tag: libyaml's syntax errors,
/// the scalars' and tags' errors, "only a single document is allowed" at the start of a second
/// document, and "document is nested more than 256 levels deep" at the collection that opens a
/// level beyond that.
std::variant<Document, ReadError> ReadEvents(std::string_view text);

}  // namespace ovpolicy::stdlib::yaml
