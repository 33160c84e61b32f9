/*
 * Collects the names looked up during an evaluation under one mutex, then tells whether two
 * provider schemas would have answered those lookups alike.
 */
#include "policy/schemavalidate/lookup_log.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

bool SameIn(const TypeMap& a, const TypeMap& b, std::string_view name) {
  auto ia = a.find(name);
  auto ib = b.find(name);
  // Absence counts as an answer, and this return also keeps the next line from dereferencing an
  // end iterator.
  if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
  return ia->second == ib->second;
}

}  // namespace

void LookupLog::Resource(std::string_view name) {
  sync::MutexLock lock(mu_);
  resources_.emplace(name);
}

void LookupLog::DataSource(std::string_view name) {
  sync::MutexLock lock(mu_);
  dataSources_.emplace(name);
}

void LookupLog::HttpRequest() {
  sync::MutexLock lock(mu_);
  sentHttp_ = true;
}

bool LookupLog::SentHttp() const {
  sync::MutexLock lock(mu_);
  return sentHttp_;
}

// An empty log gives true for any pair, since no lookup could tell them apart.
bool LookupLog::SameAnswers(const ProviderSchema& a, const ProviderSchema& b) const {
  sync::MutexLock lock(mu_);
  for (const auto& name : resources_) {
    if (!SameIn(a.Resources, b.Resources, name)) return false;
  }
  for (const auto& name : dataSources_) {
    if (!SameIn(a.DataSources, b.DataSources, name)) return false;
  }
  return true;
}

}  // namespace ovpolicy::policy::schemavalidate
