// A tracer that keeps every span in memory, for tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/mutex.h"
#include "trace/tracer.h"

namespace ovpolicy::trace {

/// One recorded span.
struct SpanRecord {
  SpanId Id = 0;
  std::string Name;
  SpanId Parent = 0;                  // 0 for a root span
  std::vector<Attribute> Attributes;  // in the order first set
  std::optional<std::string> Error;   // the error text, when the span failed
  bool Ended = false;

  /// Returns the value of attribute `key`, or nullptr.
  const AttributeValue* Find(std::string_view key) const;
};

/// Records names, parent links, attributes and statuses of all spans; safe across threads.
class RecordingTracer final : public Tracer {
 public:
  SpanId StartSpan(std::string_view name, SpanId parent) override;
  void SetAttribute(SpanId span, std::string_view key, AttributeValue value) override;
  void SetError(SpanId span, std::string_view text) override;
  void EndSpan(SpanId span) override;

  /// Returns a copy of every span, in the order they were started.
  std::vector<SpanRecord> Spans() const;
  /// Returns copies of the spans named `name`, in start order.
  std::vector<SpanRecord> Named(std::string_view name) const;

 private:
  SpanRecord& At(SpanId span) OV_REQUIRES(mu_);

  mutable sync::Mutex mu_;
  std::vector<SpanRecord> spans_ OV_GUARDED_BY(mu_);  // span i has id i + 1
};

}  // namespace ovpolicy::trace
