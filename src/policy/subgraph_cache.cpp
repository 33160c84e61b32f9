/*
 * Lends out copies of a graph's subgraph and keeps the returned ones idle by key list, so that
 * repeated requests need not build them anew. Taking hands out an idle copy of the source's
 * current version or makes one with the lock released, and the lease returns it on destruction.
 * The last shared key list is remembered to spare a lookup.
 */
#include "policy/subgraph_cache.h"

#include <memory>
#include <utility>

namespace ovpolicy::policy {

SubgraphCache::Lease::Lease(SubgraphCache* cache, Entry* entry, std::uint64_t version,
                            std::shared_ptr<runtime::EvalGraph> graph)
    : cache_(cache), entry_(entry), version_(version), graph_(std::move(graph)) {}

// The source is left without a cache, so only one of the two destructors gives the graph back.
SubgraphCache::Lease::Lease(Lease&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)),
      entry_(other.entry_),
      version_(other.version_),
      graph_(std::move(other.graph_)) {}

SubgraphCache::Lease::~Lease() {
  if (cache_ != nullptr) cache_->Give(*entry_, version_, std::move(graph_));
}

errors::Result<SubgraphCache::Lease, runtime::framework::graph::NodeNotFoundError>
SubgraphCache::Take(const runtime::EvalGraph& source, const std::vector<std::string>& keys) {
  return TakeFor(source, keys, nullptr);
}

errors::Result<SubgraphCache::Lease, runtime::framework::graph::NodeNotFoundError>
SubgraphCache::TakeOnce(const runtime::EvalGraph& source, const std::vector<std::string>& keys) {
  std::uint64_t version = 0;
  auto made = source.Subgraph(keys, &version);
  if (!made.ok()) return made.error();
  return Lease(nullptr, nullptr, version, made.value());
}

errors::Result<SubgraphCache::Lease, runtime::framework::graph::NodeNotFoundError>
SubgraphCache::Take(const runtime::EvalGraph& source,
                    std::shared_ptr<const std::vector<std::string>> keys) {
  // Bound before keys is moved from: the reference stays good because the moved pointer still owns
  // the list.
  const std::vector<std::string>& list = *keys;
  return TakeFor(source, list, std::move(keys));
}

errors::Result<SubgraphCache::Lease, runtime::framework::graph::NodeNotFoundError>
SubgraphCache::TakeFor(const runtime::EvalGraph& source, const std::vector<std::string>& keys,
                       std::shared_ptr<const std::vector<std::string>> shared) {
  const std::uint64_t now = source.Version();
  {
    sync::LightMutexLock lock(mu_);
    const bool again = shared != nullptr && IsLast(shared);
    auto it = again ? last_ : entries_.find(keys);
    if (it != entries_.end()) {
      if (shared != nullptr && !again) Remember(shared, it);
      Entry& e = it->second;
      // Version is left alone here; Give raises it when a copy of the newer graph comes back.
      if (e.Version != now) {
        idle_ -= e.Idle.size();
        e.Idle.clear();
      } else if (!e.Idle.empty()) {
        std::shared_ptr<runtime::EvalGraph> g = std::move(e.Idle.back());
        e.Idle.pop_back();
        --idle_;
        return Lease(this, &e, now, std::move(g));
      }
    }
  }
  // The lock is not held while the copy is made, so another thread may have added the entry
  // meanwhile and it has to be looked up again.
  std::uint64_t version = 0;
  auto made = source.Subgraph(keys, &version);
  if (!made.ok()) return made.error();
  sync::LightMutexLock lock(mu_);
  auto it = entries_.find(keys);
  if (it == entries_.end()) {
    // At the limit the copy is still handed out, but without a cache to go back to.
    if (entries_.size() >= kMaxKeySets) return Lease(nullptr, nullptr, version, made.value());
    it = entries_
             .emplace(shared != nullptr ? shared
                                        : std::make_shared<const std::vector<std::string>>(keys),
                      Entry{version, {}})
             .first;
  }
  if (shared != nullptr) Remember(shared, it);
  // The map's entries never move, so the lease may point at its own.
  return Lease(this, &it->second, version, made.value());
}

bool SubgraphCache::IsLast(const std::shared_ptr<const std::vector<std::string>>& list) const {
  // The address alone could be that of a freed list reused by a new one; comparing the owners both
  // ways rules that out.
  return list.get() == lastKeys_ && !list.owner_before(lastList_) && !lastList_.owner_before(list);
}

void SubgraphCache::Remember(const std::shared_ptr<const std::vector<std::string>>& list,
                             Entries::iterator it) {
  lastList_ = list;
  lastKeys_ = list.get();
  last_ = it;
}

void SubgraphCache::Give(Entry& e, std::uint64_t version,
                         std::shared_ptr<runtime::EvalGraph> graph) {
  sync::LightMutexLock lock(mu_);
  if (version > e.Version) {
    // Made of a newer graph than the copies kept so far: those are stale.
    e.Version = version;
    idle_ -= e.Idle.size();
    e.Idle.clear();
  }
  // A copy that is out of date or over either limit is dropped.
  if (version == e.Version && e.Idle.size() < kIdlePerKeys && idle_ < kMaxIdle) {
    e.Idle.push_back(std::move(graph));
    ++idle_;
  }
}

}  // namespace ovpolicy::policy
