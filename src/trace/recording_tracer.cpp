/*
 * Stores spans in a vector whose positions give the ids, so a lookup is an index and not a search.
 * One mutex covers each public call from start to finish, and readers get copies they can use
 * after it is released.
 */
#include "trace/recording_tracer.h"

#include <utility>

#include "errors/fatal.h"
#include "sync/mutex.h"

namespace ovpolicy::trace {

const AttributeValue* SpanRecord::Find(std::string_view key) const {
  for (const Attribute& a : Attributes) {
    if (a.Key == key) return &a.Value;
  }
  return nullptr;
}

SpanRecord& RecordingTracer::At(SpanId span) {
  // Valid ids run from 1 to the number of spans. Zero needs its own test, as subtracting 1 from it
  // would wrap around.
  if (span == 0 || span > spans_.size()) errors::Fatal("trace: span id not issued by this tracer");
  return spans_[span - 1];
}

SpanId RecordingTracer::StartSpan(std::string_view name, SpanId parent) {
  sync::MutexLock lock(mu_);
  SpanRecord rec;
  // Size and push happen under one lock, so two threads cannot get the same id: the first span
  // gets 1, the second 2.
  rec.Id = spans_.size() + 1;
  rec.Name = std::string(name);
  rec.Parent = parent;
  spans_.push_back(std::move(rec));
  return spans_.back().Id;
}

void RecordingTracer::SetAttribute(SpanId span, std::string_view key, AttributeValue value) {
  sync::MutexLock lock(mu_);
  SpanRecord& rec = At(span);
  // A linear search that overwrites a match keeps keys unique and in the order first set.
  for (Attribute& a : rec.Attributes) {
    if (a.Key == key) {
      a.Value = std::move(value);
      return;
    }
  }
  rec.Attributes.push_back(Attribute{std::string(key), std::move(value)});
}

void RecordingTracer::SetError(SpanId span, std::string_view text) {
  sync::MutexLock lock(mu_);
  At(span).Error = std::string(text);
}

void RecordingTracer::EndSpan(SpanId span) {
  sync::MutexLock lock(mu_);
  At(span).Ended = true;
}

std::vector<SpanRecord> RecordingTracer::Spans() const {
  sync::MutexLock lock(mu_);
  return spans_;
}

std::vector<SpanRecord> RecordingTracer::Named(std::string_view name) const {
  sync::MutexLock lock(mu_);
  std::vector<SpanRecord> out;
  for (const SpanRecord& r : spans_) {
    if (r.Name == name) out.push_back(r);
  }
  return out;
}

}  // namespace ovpolicy::trace
