#include "policy/runtime/detail_store.h"

#include <algorithm>
#include <utility>

#include "sync/mutex.h"

namespace ovpolicy::policy::runtime {

void PolicyDetailStore::Record(std::string key, PolicyEvaluationDetail detail) {
  Record(std::make_shared<const std::string>(std::move(key)), std::move(detail));
}

void PolicyDetailStore::Record(std::shared_ptr<const std::string> key,
                               PolicyEvaluationDetail&& detail) {
  // An evaluation mostly judges a target by a few policies: room for those from the first.
  constexpr std::size_t kFirstRoom = 4;
  if (trim_ != nullptr) trim_(detail);
  sync::MutexLock lock(mu_);
  if (details_.empty()) details_.reserve(kFirstRoom);
  // Made in place: the detail is moved once.
  Entry& entry = details_.emplace_back();
  entry.Key = std::move(key);
  entry.Detail = std::move(detail);
}

namespace {

// The positions of `entries` in order of their keys, one per key: the last recorded under it.
template <class Entries>
std::vector<std::size_t> KeyOrder(const Entries& entries) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto less = [&](std::size_t a, std::size_t b) { return *entries[a].Key < *entries[b].Key; };
  // A few by insertion, without the buffer of a merge sort; equal keys stay in record order.
  constexpr std::size_t kFew = 16;
  if (order.size() > kFew) {
    std::stable_sort(order.begin(), order.end(), less);
  } else {
    for (std::size_t i = 1; i < order.size(); ++i) {
      for (std::size_t j = i; j > 0 && less(order[j], order[j - 1]); --j) {
        std::swap(order[j], order[j - 1]);
      }
    }
  }
  // Of equal keys, the last recorded stands.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (kept > 0 && *entries[order[kept - 1]].Key == *entries[order[i]].Key) {
      order[kept - 1] = order[i];
    } else {
      order[kept++] = order[i];
    }
  }
  order.resize(kept);
  return order;
}

}  // namespace

std::vector<std::size_t> PolicyDetailStore::OrderLocked() const { return KeyOrder(details_); }

std::vector<PolicyEvaluationDetail> PolicyDetailStore::Snapshot() const {
  sync::MutexLock lock(mu_);
  std::vector<PolicyEvaluationDetail> out;
  const std::vector<std::size_t> order = OrderLocked();
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(details_[i].Detail);
  return out;
}

std::vector<PolicyEvaluationDetail> PolicyDetailStore::TakeAll() {
  sync::MutexLock lock(mu_);
  std::vector<PolicyEvaluationDetail> out;
  const std::vector<std::size_t> order = OrderLocked();
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(std::move(details_[i].Detail));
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
