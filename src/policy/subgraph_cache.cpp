#include "policy/subgraph_cache.h"

#include <memory>
#include <utility>

namespace ovpolicy::policy {

SubgraphCache::Lease::Lease(SubgraphCache* cache, const std::vector<std::string>* keys,
                            std::uint64_t version, std::shared_ptr<runtime::EvalGraph> graph)
    : cache_(cache), keys_(keys), version_(version), graph_(std::move(graph)) {}

SubgraphCache::Lease::Lease(Lease&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)),
      keys_(other.keys_),
      version_(other.version_),
      graph_(std::move(other.graph_)) {}

SubgraphCache::Lease::~Lease() {
  if (cache_ != nullptr) cache_->Give(*keys_, version_, std::move(graph_));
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
  const std::vector<std::string>& list = *keys;
  return TakeFor(source, list, std::move(keys));
}

errors::Result<SubgraphCache::Lease, runtime::framework::graph::NodeNotFoundError>
SubgraphCache::TakeFor(const runtime::EvalGraph& source, const std::vector<std::string>& keys,
                       std::shared_ptr<const std::vector<std::string>> shared) {
  const std::uint64_t now = source.Version();
  {
    sync::MutexLock lock(mu_);
    if (auto it = entries_.find(keys); it != entries_.end()) {
      Entry& e = it->second;
      if (e.Version != now) {
        idle_ -= e.Idle.size();
        e.Idle.clear();
      } else if (!e.Idle.empty()) {
        std::shared_ptr<runtime::EvalGraph> g = std::move(e.Idle.back());
        e.Idle.pop_back();
        --idle_;
        return Lease(this, it->first.get(), now, std::move(g));
      }
    }
  }
  std::uint64_t version = 0;
  auto made = source.Subgraph(keys, &version);
  if (!made.ok()) return made.error();
  sync::MutexLock lock(mu_);
  auto it = entries_.find(keys);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxKeySets) return Lease(nullptr, nullptr, version, made.value());
    if (shared == nullptr) shared = std::make_shared<const std::vector<std::string>>(keys);
    it = entries_.emplace(std::move(shared), Entry{version, {}}).first;
  }
  // The map's keys never move, so the lease may point at its own.
  return Lease(this, it->first.get(), version, made.value());
}

void SubgraphCache::Give(const std::vector<std::string>& keys, std::uint64_t version,
                         std::shared_ptr<runtime::EvalGraph> graph) {
  sync::MutexLock lock(mu_);
  auto it = entries_.find(keys);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  if (version > e.Version) {
    // Made of a newer graph than the copies kept so far: those are stale.
    e.Version = version;
    idle_ -= e.Idle.size();
    e.Idle.clear();
  }
  if (version == e.Version && e.Idle.size() < kIdlePerKeys && idle_ < kMaxIdle) {
    e.Idle.push_back(std::move(graph));
    ++idle_;
  }
}

}  // namespace ovpolicy::policy
