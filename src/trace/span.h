// A tracing span, ended when it goes out of scope.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "trace/context.h"
#include "trace/tracer.h"

namespace ovpolicy::trace {

/// A span started as a child of a context's current span and ended by its destructor. Without
/// a tracer in the context every operation is one pointer test.
class Span {
 public:
  /// Starts the span `name` under `parent`'s current span.
  Span(const Context& parent, std::string_view name);
  /// Ends the span unless `End` already did.
  ~Span() { End(); }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  /// Returns the context whose current span is this span.
  const Context& GetContext() const { return ctx_; }
  /// Reports whether the span is recorded.
  bool Recording() const { return ctx_.tracer_ != nullptr && !ended_; }

  /// Sets a text attribute.
  void SetAttribute(std::string_view key, std::string_view value) {
    if (Recording()) Set(key, std::string(value));
  }
  /// Sets a text attribute (keeps a literal from turning into a bool).
  void SetAttribute(std::string_view key, const char* value) {
    SetAttribute(key, std::string_view(value));
  }
  /// Sets a bool attribute.
  void SetAttribute(std::string_view key, bool value) {
    if (Recording()) Set(key, value);
  }
  /// Sets an integer attribute.
  template <std::integral I>
  requires(!std::same_as<I, bool>) void SetAttribute(std::string_view key, I value) {
    if (Recording()) Set(key, static_cast<std::int64_t>(value));
  }
  /// Sets an attribute of any kind.
  void SetAttribute(const Attribute& attr) {
    if (Recording()) Set(attr.Key, attr.Value);
  }
  /// Marks the span as failed with `text`.
  void SetError(std::string_view text);
  /// Ends the span; later calls of any operation do nothing.
  void End();

 private:
  void Set(std::string_view key, AttributeValue value);

  Context ctx_;
  bool ended_ = false;
};

}  // namespace ovpolicy::trace
