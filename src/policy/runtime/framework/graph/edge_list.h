// The edges of one graph node: the nodes at their other ends, in key order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

// Thread-safety: a value; readers share it once it is built, one thread builds it.
namespace ovpolicy::policy::runtime::framework::graph {

/// The other ends of a node's edges, each under a view of its key, in byte order of keys. A
/// node has few edges, added in key order nearly always: they are kept in one array, a
/// fraction of a tree's memory and allocations, and an edge in order is appended. A long list
/// that gets an edge out of order moves into a tree, so that no order of adding costs more
/// than a tree's.
template <class N>
class EdgeList {
 public:
  /// One edge as a reader sees it: the other end's key and node.
  using Entry = std::pair<std::string_view, N*>;

  /// Reads the edges in key order, from the array or the tree, whichever holds them.
  class Iterator {
   public:
    /// The edge here.
    Entry operator*() const { return tree_ ? Entry(t_->first, t_->second) : *a_; }
    /// Steps to the next edge.
    Iterator& operator++() {
      if (tree_) {
        ++t_;
      } else {
        ++a_;
      }
      return *this;
    }
    /// Whether both are at the same edge of one list.
    bool operator==(const Iterator& o) const { return tree_ ? t_ == o.t_ : a_ == o.a_; }

   private:
    friend class EdgeList;
    using ArrayIt = typename std::vector<Entry>::const_iterator;
    using TreeIt = typename std::map<std::string_view, N*>::const_iterator;
    explicit Iterator(ArrayIt a) : a_(a) {}
    explicit Iterator(TreeIt t) : tree_(true), t_(t) {}
    bool tree_ = false;
    ArrayIt a_{};
    TreeIt t_{};
  };
  using const_iterator = Iterator;

  /// The first edge, in key order.
  const_iterator begin() const {
    return tree_ ? const_iterator(tree_->cbegin()) : const_iterator(items_.cbegin());
  }
  /// The end of the edges.
  const_iterator end() const {
    return tree_ ? const_iterator(tree_->cend()) : const_iterator(items_.cend());
  }
  /// Returns the number of edges.
  std::size_t size() const { return tree_ ? tree_->size() : items_.size(); }
  /// Whether there are no edges.
  bool empty() const { return size() == 0; }

  /// Whether an edge leads to the node under `key`.
  bool Contains(std::string_view key) const {
    if (tree_) return tree_->contains(key);
    auto at = LowerBound(key);
    return at != items_.end() && at->first == key;
  }

  /// Adds the edge to `node` under `key`; false (and nothing changes) when there is one.
  bool Emplace(std::string_view key, N* node) {
    if (tree_) return tree_->emplace(key, node).second;
    if (items_.empty() || items_.back().first < key) {
      items_.emplace_back(key, node);
      return true;
    }
    auto at = LowerBound(key);
    if (at != items_.end() && at->first == key) return false;
    if (items_.size() >= kLongList) {
      tree_ = std::make_unique<std::map<std::string_view, N*>>(items_.begin(), items_.end());
      items_ = {};
      tree_->emplace(key, node);
      return true;
    }
    items_.emplace(at, key, node);
    return true;
  }

  /// Adds the edge to `node` under `key`, which follows every key held.
  void Append(std::string_view key, N* node) {
    if (tree_) {
      tree_->emplace_hint(tree_->end(), key, node);
    } else {
      items_.emplace_back(key, node);
    }
  }

 private:
  // The length from which an edge out of order moves the list into a tree.
  static constexpr std::size_t kLongList = 64;

  typename std::vector<Entry>::const_iterator LowerBound(std::string_view key) const {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const Entry& e, std::string_view k) { return e.first < k; });
  }

  std::vector<Entry> items_;                              // while no tree holds the edges
  std::unique_ptr<std::map<std::string_view, N*>> tree_;  // a long list once out of order
};

}  // namespace ovpolicy::policy::runtime::framework::graph
