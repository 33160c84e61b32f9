// The edges of one graph node: the nodes at their other ends, in key order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

// Thread-safety: a value; readers share it once it is built, one thread builds it.
namespace ovpolicy::policy::runtime::framework::graph {

/// The other ends of a node's edges, in byte order of their keys, which each node `N` holds as
/// its `Key`. A node has few edges, added in key order nearly always: they are kept as node
/// pointers in one array, the first of them inline, and an edge in order is appended. A long
/// list that gets an edge out of order moves into a tree, so that no order of adding costs more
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
    Entry operator*() const {
      return tree_ ? Entry(t_->first, t_->second) : Entry((*a_)->Key, *a_);
    }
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
    using TreeIt = typename std::map<std::string_view, N*>::const_iterator;
    explicit Iterator(N* const* a) : a_(a) {}
    explicit Iterator(TreeIt t) : tree_(true), t_(t) {}
    bool tree_ = false;
    N* const* a_ = nullptr;
    TreeIt t_{};
  };
  using const_iterator = Iterator;

  /// An empty list.
  EdgeList() = default;
  /// Takes the edges of `o`, which is left empty.
  EdgeList(EdgeList&& o) noexcept
      : size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)),
        tree_(std::move(o.tree_)) {
    if (cap_ > 0) {
      many_ = o.many_;
    } else {
      one_ = o.one_;
    }
  }
  EdgeList(const EdgeList&) = delete;
  EdgeList& operator=(const EdgeList&) = delete;
  EdgeList& operator=(EdgeList&&) = delete;
  ~EdgeList() {
    if (cap_ > 0) delete[] many_;
  }

  /// The first edge, in key order.
  const_iterator begin() const {
    return tree_ ? const_iterator(tree_->cbegin()) : const_iterator(Data());
  }
  /// The end of the edges.
  const_iterator end() const {
    return tree_ ? const_iterator(tree_->cend()) : const_iterator(Data() + size_);
  }
  /// Returns the number of edges.
  std::size_t size() const { return tree_ ? tree_->size() : size_; }
  /// Whether there are no edges.
  bool empty() const { return size() == 0; }

  /// Whether an edge leads to the node under `key`.
  bool Contains(std::string_view key) const {
    if (tree_) return tree_->contains(key);
    N* const* at = LowerBound(key);
    return at != Data() + size_ && (*at)->Key == key;
  }

  /// Adds the edge to `node`; false (and nothing changes) when there is one.
  bool Emplace(N* node) {
    const std::string_view key = node->Key;
    if (tree_) return tree_->emplace(key, node).second;
    if (size_ == 0 || Data()[size_ - 1]->Key < key) {
      Insert(size_, node);
      return true;
    }
    N* const* at = LowerBound(key);
    if (at != Data() + size_ && (*at)->Key == key) return false;
    if (size_ >= kLongList) {
      auto tree = std::make_unique<std::map<std::string_view, N*>>();
      for (N* const* p = Data(); p != Data() + size_; ++p) {
        tree->emplace_hint(tree->end(), (*p)->Key, *p);
      }
      tree->emplace(key, node);
      Release();
      size_ = 0;
      tree_ = std::move(tree);
      return true;
    }
    Insert(static_cast<std::uint32_t>(at - Data()), node);
    return true;
  }

  /// Adds the edge to `node`, whose key follows every key held.
  void Append(N* node) {
    if (tree_) {
      tree_->emplace_hint(tree_->end(), node->Key, node);
    } else {
      Insert(size_, node);
    }
  }

 private:
  // The length from which an edge out of order moves the list into a tree.
  static constexpr std::uint32_t kLongList = 64;

  N* const* Data() const { return cap_ > 0 ? many_ : &one_; }
  N** Data() { return cap_ > 0 ? many_ : &one_; }
  std::uint32_t Capacity() const { return cap_ > 0 ? cap_ : 1; }

  N* const* LowerBound(std::string_view key) const {
    return std::lower_bound(Data(), Data() + size_, key,
                            [](const N* e, std::string_view k) { return e->Key < k; });
  }

  // Puts `node` at index `at`, moving the edges from there one place on.
  void Insert(std::uint32_t at, N* node) {
    if (size_ == Capacity()) {
      const std::uint32_t cap = Capacity() * 2;
      N** grown = new N*[cap];
      std::copy(Data(), Data() + size_, grown);
      Release();
      many_ = grown;
      cap_ = cap;
    }
    N** d = Data();
    std::copy_backward(d + at, d + size_, d + size_ + 1);
    d[at] = node;
    ++size_;
  }

  // Lets go of the array's heap part, keeping the count.
  void Release() {
    if (cap_ > 0) delete[] many_;
    cap_ = 0;
    one_ = nullptr;
  }

  union {
    N* one_ = nullptr;  // while the capacity is one (`cap_` 0)
    N** many_;          // a heap array of `cap_`
  };
  std::uint32_t size_ = 0;  // of the array, while no tree holds the edges
  std::uint32_t cap_ = 0;
  std::unique_ptr<std::map<std::string_view, N*>> tree_;  // a long list once out of order
};

}  // namespace ovpolicy::policy::runtime::framework::graph
