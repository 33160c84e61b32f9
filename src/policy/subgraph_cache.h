// The evaluation graphs of an engine, kept per set of selected policies for the next
// evaluation that selects the same set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "errors/error.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/graph/errors.h"
#include "sync/light_mutex.h"

// Thread-safety: a SubgraphCache is safe from any thread: one mutex guards the idle copies, and
// each copy is lent to one evaluation at a time.
namespace ovpolicy::policy {

/// Copies of a graph's subgraphs (`Graph::Subgraph`) by the keys they were made of. A walk
/// changes nothing in the graph it walks, so a copy serves evaluation after evaluation as long
/// as the source graph has not changed (`Graph::Version`); a change makes new copies.
class SubgraphCache {
  struct Entry;

 public:
  /// A copy lent to one evaluation; it goes back to the cache when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    /// The copy, which only this lease's holder walks.
    runtime::EvalGraph& Graph() const { return *graph_; }

   private:
    friend class SubgraphCache;
    Lease(SubgraphCache* cache, Entry* entry, std::uint64_t version,
          std::shared_ptr<runtime::EvalGraph> graph);

    SubgraphCache* cache_;  // null once moved from, or when the copy is not kept
    Entry* entry_;          // the cache's entry of the copy's keys
    std::uint64_t version_;
    std::shared_ptr<runtime::EvalGraph> graph_;
  };

  /// At most this many idle copies are kept per set of keys: the evaluations of one set that
  /// run at once.
  static constexpr std::size_t kIdlePerKeys = 8;
  /// At most this many sets of keys are kept; copies of further sets serve one evaluation.
  static constexpr std::size_t kMaxKeySets = 256;
  /// At most this many idle copies are kept in all, which bounds the memory they hold.
  static constexpr std::size_t kMaxIdle = 64;

  SubgraphCache() : last_(entries_.end()) {}
  SubgraphCache(const SubgraphCache&) = delete;
  SubgraphCache& operator=(const SubgraphCache&) = delete;

  /// A copy of the nodes `keys` of `source` with all their ancestors: an idle one made of the
  /// graph as it is now, or a new one; `NodeNotFoundError` for the first missing key.
  errors::Result<Lease, runtime::framework::graph::NodeNotFoundError> Take(
      const runtime::EvalGraph& source, const std::vector<std::string>& keys) OV_EXCLUDES(mu_);
  /// A new copy of the same, for one evaluation: neither kept nor taken from the kept ones.
  static errors::Result<Lease, runtime::framework::graph::NodeNotFoundError> TakeOnce(
      const runtime::EvalGraph& source, const std::vector<std::string>& keys);
  /// The same for a shared list of keys, which a new set of keys keeps instead of a copy.
  errors::Result<Lease, runtime::framework::graph::NodeNotFoundError> Take(
      const runtime::EvalGraph& source, std::shared_ptr<const std::vector<std::string>> keys)
      OV_EXCLUDES(mu_);

 private:
  // The idle copies of one set of keys, and the graph version they are copies of.
  struct Entry {
    std::uint64_t Version = 0;
    std::vector<std::shared_ptr<runtime::EvalGraph>> Idle;
  };

  // Orders shared lists of keys by the lists, which may also be looked up as they are.
  struct KeysLess {
    using is_transparent = void;
    using Keys = std::vector<std::string>;
    static const Keys& Of(const Keys& k) { return k; }
    static const Keys& Of(const std::shared_ptr<const Keys>& k) { return *k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return Of(a) < Of(b);
    }
  };
  // Take for `keys`, which `shared` holds when it is not null (else a new set keeps a copy).
  errors::Result<Lease, runtime::framework::graph::NodeNotFoundError> TakeFor(
      const runtime::EvalGraph& source, const std::vector<std::string>& keys,
      std::shared_ptr<const std::vector<std::string>> shared) OV_EXCLUDES(mu_);
  // Takes back a copy made at `version` of the keys of `entry`.
  void Give(Entry& entry, std::uint64_t version, std::shared_ptr<runtime::EvalGraph> graph)
      OV_EXCLUDES(mu_);

  using Entries = std::map<std::shared_ptr<const std::vector<std::string>>, Entry, KeysLess>;
  sync::LightMutex mu_;
  // Entries are never removed: a lease and `last_` point at theirs.
  Entries entries_ OV_GUARDED_BY(mu_);
  // The shared list of keys asked for last and its entry: the selection an engine keeps for a
  // kind of target is handed in again and again, and is found without comparing the keys. The
  // list is watched, not held: while it is watched its memory is not reused, so a list at the
  // same address with the same owner is the very list.
  std::weak_ptr<const std::vector<std::string>> lastList_ OV_GUARDED_BY(mu_);
  const std::vector<std::string>* lastKeys_ OV_GUARDED_BY(mu_) = nullptr;
  Entries::iterator last_ OV_GUARDED_BY(mu_);
  // Whether `list` is the last asked for.
  bool IsLast(const std::shared_ptr<const std::vector<std::string>>& list) const OV_REQUIRES(mu_);
  // Keeps `list` and `it` as the last asked for.
  void Remember(const std::shared_ptr<const std::vector<std::string>>& list, Entries::iterator it)
      OV_REQUIRES(mu_);
  std::size_t idle_ OV_GUARDED_BY(mu_) = 0;  // the idle copies of all entries
};

}  // namespace ovpolicy::policy
