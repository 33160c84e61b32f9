#include "policy/runtime/detail_store.h"

#include <utility>

#include "sync/mutex.h"

namespace ovpolicy::policy::runtime {

void PolicyDetailStore::Record(std::string key, PolicyEvaluationDetail detail) {
  if (trim_ != nullptr) trim_(detail);
  sync::MutexLock lock(mu_);
  details_.insert_or_assign(std::move(key), std::move(detail));
}

std::vector<PolicyEvaluationDetail> PolicyDetailStore::Snapshot() const {
  sync::MutexLock lock(mu_);
  std::vector<PolicyEvaluationDetail> out;
  out.reserve(details_.size());
  for (const auto& [key, detail] : details_) out.push_back(detail);
  return out;
}

std::vector<PolicyEvaluationDetail> PolicyDetailStore::TakeAll() {
  sync::MutexLock lock(mu_);
  std::vector<PolicyEvaluationDetail> out;
  out.reserve(details_.size());
  for (auto& [key, detail] : details_) out.push_back(std::move(detail));
  details_.clear();
  return out;
}

std::string PolicyShortName(std::string_view address, std::string_view filePath) {
  if (!filePath.empty() && address.size() > filePath.size() && address.starts_with(filePath) &&
      address[filePath.size()] == ':') {
    return std::string(address.substr(filePath.size() + 1));
  }
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return std::string(address);
  return std::string(address.substr(colon + 1));
}

}  // namespace ovpolicy::policy::runtime
