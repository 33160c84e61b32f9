/*
 * Collects one evaluation's policy details under their keys and hands them back in key order.
 * Record keeps a small store sorted as it grows and past a limit may fall back to plain appending;
 * Snapshot and TakeAll then sort positions and drop superseded entries before copying or moving.
 * Keys and details are parallel vectors under one mutex, so a change to one needs the matching
 * change to the other. PolicyShortName stands apart and touches none of this state.
 */
#include "policy/runtime/detail_store.h"

#include <algorithm>
#include <utility>

#include "sync/light_mutex.h"

namespace ovpolicy::policy::runtime {

void PolicyDetailStore::Record(std::string key, PolicyEvaluationDetail detail) {
  Record(std::make_shared<const std::string>(std::move(key)), std::move(detail));
}

void PolicyDetailStore::Record(std::shared_ptr<const std::string> key,
                               PolicyEvaluationDetail&& detail) {
  // An evaluation mostly judges a target by a few policies: room for those from the first.
  constexpr std::size_t kFirstRoom = 4;
  // Trimming comes before the lock is taken, so its work does not hold up other recording threads.
  if (trim_ != nullptr) trim_(detail);
  sync::LightMutexLock lock(mu_);
  if (details_.empty()) {
    keys_.reserve(kFirstRoom);
    details_.reserve(kFirstRoom);
  }
  if (ordered_) {
    auto at = std::lower_bound(keys_.begin(), keys_.end(), *key,
                               [](const auto& held, const std::string& k) { return *held < k; });
    const auto i = at - keys_.begin();
    if (at != keys_.end() && **at == *key) {
      details_[static_cast<std::size_t>(i)] = std::move(detail);
      return;
    }
    if (keys_.size() < kOrderedFew) {
      keys_.insert(at, std::move(key));
      details_.insert(details_.begin() + i, std::move(detail));
      return;
    }
    // With 16 keys held, a new key greater than all of them is still appended in order; one that
    // belongs earlier ends the sorted state, and later records append without looking for
    // duplicates.
    ordered_ = at == keys_.end();
  }
  keys_.push_back(std::move(key));
  details_.push_back(std::move(detail));
}

namespace {

// The positions of `keys`, recorded in that order, in key order, one per key: the last recorded
// under it.
std::vector<std::size_t> KeyOrder(const std::vector<std::shared_ptr<const std::string>>& keys) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Equal keys stay in record order.
  std::stable_sort(order.begin(), order.end(),
                   [&keys](std::size_t a, std::size_t b) { return *keys[a] < *keys[b]; });
  // Of equal keys, the last recorded stands.
  std::size_t kept = 0;
  // Records under b, a, b sort to positions 1, 0, 2; position 2 then replaces 0, giving 1, 2.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (kept > 0 && *keys[order[kept - 1]] == *keys[order[i]]) {
      order[kept - 1] = order[i];
    } else {
      order[kept++] = order[i];
    }
  }
  order.resize(kept);
  return order;
}

}  // namespace

std::vector<std::size_t> PolicyDetailStore::OrderLocked() const {
  if (!ordered_) return KeyOrder(keys_);
  std::vector<std::size_t> order(keys_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  return order;
}

std::vector<PolicyEvaluationDetail> PolicyDetailStore::Snapshot() const {
  sync::LightMutexLock lock(mu_);
  if (ordered_) return details_;
  std::vector<PolicyEvaluationDetail> out;
  const std::vector<std::size_t> order = OrderLocked();
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(details_[i]);
  return out;
}

std::vector<PolicyEvaluationDetail> PolicyDetailStore::TakeAll() {
  sync::LightMutexLock lock(mu_);
  std::vector<PolicyEvaluationDetail> out;
  if (ordered_) {
    out.swap(details_);
  } else {
    const std::vector<std::size_t> order = OrderLocked();
    out.reserve(order.size());
    for (std::size_t i : order) out.push_back(std::move(details_[i]));
    details_.clear();
  }
  keys_.clear();
  // An empty store is trivially in order, so recording can start sorted again.
  ordered_ = true;
  return out;
}

std::string PolicyShortName(std::string_view address, std::string_view filePath) {
  // Matching the whole path first matters when it holds a colon: path "c:p" and address "c:p:x"
  // give "x" here, where cutting at the first colon would give "p:x".
  if (!filePath.empty() && address.size() > filePath.size() && address.starts_with(filePath) &&
      address[filePath.size()] == ':') {
    return std::string(address.substr(filePath.size() + 1));
  }
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return std::string(address);
  return std::string(address.substr(colon + 1));
}

}  // namespace ovpolicy::policy::runtime
