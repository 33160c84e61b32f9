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

// Thread-safety: a read Document and its events are immutable once built, safe to share; reading is
// stateless.
namespace ovpolicy::stdlib::yaml {

/// The deepest nesting of collections a document may have.
inline constexpr std::size_t kMaxNesting = 256;

/// A place in the text: line and column (in characters), both from 1.
struct Mark {
  std::size_t Line = 1;
  std::size_t Column = 1;
};

/// Why a text cannot be read, and where.
struct ReadError {
  yaml::Mark Mark;
  std::string Message;
};

/// What an event is.
enum class EventKind : std::uint8_t {
  Scalar,
  Alias,
  SequenceStart,
  SequenceEnd,
  MappingStart,
  MappingEnd
};

/// One event of a document.
struct Event {
  EventKind Kind;
  bool MergeKey = false;  // the plain scalar "<<"
  yaml::Mark Mark;
  std::string Anchor;       // the anchor a node defines, or the one an alias names
  value::TypedValue Value;  // a scalar's value
};

/// The events of the one document of a text (none for a text without a document) and the
/// number of nodes it holds.
struct Document {
  std::vector<Event> Events;
  std::size_t Nodes = 0;
};

/// Reads the events of `text`, scalars resolved by their text or tag: libyaml's syntax errors,
/// the scalars' and tags' errors, "only a single document is allowed" at the start of a second
/// document, and "document is nested more than 256 levels deep" at the collection that opens a
/// level beyond that.
std::variant<Document, ReadError> ReadEvents(std::string_view text);

}  // namespace ovpolicy::stdlib::yaml
