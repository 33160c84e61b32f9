// The type names that the host callbacks of one trial evaluation were asked for, and whether it
// sent an HTTP request.
#pragma once

// Thread-safety: takes its own lock; written from several evaluation tasks at once.

#include <set>
#include <string>
#include <string_view>

#include "policy/schemavalidate/schema_set.h"
#include "sync/mutex.h"

namespace ovpolicy::policy::schemavalidate {

/// The resource and data-source type names that the host callbacks of one trial evaluation were
/// asked for.
class LookupLog {
 public:
  /// Records a lookup of resource type `name`.
  void Resource(std::string_view name);
  /// Records a lookup of data-source type `name`.
  void DataSource(std::string_view name);
  /// Records that the evaluation sent an HTTP request.
  void HttpRequest();
  /// True when an HTTP request was recorded: the evaluation has an effect a result taken from it
  /// would not repeat.
  bool SentHttp() const;
  /// True when `a` and `b` answer every recorded lookup alike: both lack the type, or both
  /// have it with equal types.
  bool SameAnswers(const ProviderSchema& a, const ProviderSchema& b) const;

 private:
  mutable sync::Mutex mu_;
  std::set<std::string, std::less<>> resources_ OV_GUARDED_BY(mu_);
  std::set<std::string, std::less<>> dataSources_ OV_GUARDED_BY(mu_);
  bool sentHttp_ OV_GUARDED_BY(mu_) = false;
};

}  // namespace ovpolicy::policy::schemavalidate
