// The tracer interface that spans report to, and the attribute values they carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace ovpolicy::trace {

/// The value of a span attribute: a text, an integer or a bool.
using AttributeValue = std::variant<std::string, std::int64_t, bool>;

/// One key-value attribute of a span.
struct Attribute {
  std::string Key;
  AttributeValue Value;

  /// Equality of key and value.
  bool operator==(const Attribute&) const = default;
};

/// Identifies a span within its tracer; 0 is "no span".
using SpanId = std::uint64_t;

/// Receives the spans of the contexts that carry it. Implementations must accept calls from
/// several threads at once; the tracer must outlive every context that holds it.
class Tracer {
 public:
  virtual ~Tracer() = default;
  /// Starts a span named `name` under `parent` (0 for a root span); returns its id, never 0.
  virtual SpanId StartSpan(std::string_view name, SpanId parent) = 0;
  /// Sets attribute `key` of `span`; setting a key again replaces its value in place.
  virtual void SetAttribute(SpanId span, std::string_view key, AttributeValue value) = 0;
  /// Marks `span` as failed with `text`.
  virtual void SetError(SpanId span, std::string_view text) = 0;
  /// Ends `span`; it takes no further calls.
  virtual void EndSpan(SpanId span) = 0;
};

}  // namespace ovpolicy::trace
