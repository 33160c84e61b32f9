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
  using Tree = std::map<std::string_view, N*>;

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
    using TreeIt = typename Tree::const_iterator;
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
      : size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {
    if (cap_ == kTree) {
      tree_ = std::exchange(o.tree_, nullptr);
    } else if (cap_ > 0) {
      many_ = std::exchange(o.many_, nullptr);
    } else {
      one_ = std::exchange(o.one_, nullptr);
    }
  }
  EdgeList(const EdgeList&) = delete;
  EdgeList& operator=(const EdgeList&) = delete;
  EdgeList& operator=(EdgeList&&) = delete;
  ~EdgeList() { Release(); }

  /// The first edge, in key order.
  const_iterator begin() const {
    return IsTree() ? const_iterator(tree_->cbegin()) : const_iterator(Data());
  }
  /// The end of the edges.
  const_iterator end() const {
    return IsTree() ? const_iterator(tree_->cend()) : const_iterator(Data() + size_);
  }
  /// Returns the number of edges.
  std::size_t size() const { return IsTree() ? tree_->size() : size_; }
  /// Whether there are no edges.
  bool empty() const { return size() == 0; }

  /// Whether an edge leads to the node under `key`.
  bool Contains(std::string_view key) const {
    if (IsTree()) return tree_->contains(key);
    N* const* at = LowerBound(key);
    return at != Data() + size_ && (*at)->Key == key;
  }

  /// Adds the edge to `node`; false (and nothing changes) when there is one.
  bool Emplace(N* node) {
    const std::string_view key = node->Key;
    if (IsTree()) return tree_->emplace(key, node).second;
    if (size_ == 0 || Data()[size_ - 1]->Key < key) {
      Insert(size_, node);
      return true;
    }
    N* const* at = LowerBound(key);
    if (at != Data() + size_ && (*at)->Key == key) return false;
    if (size_ >= kLongList) {
      auto tree = std::make_unique<Tree>();
      for (N* const* p = Data(); p != Data() + size_; ++p) {
        tree->emplace_hint(tree->end(), (*p)->Key, *p);
      }
      tree->emplace(key, node);
      Release();
      tree_ = tree.release();
      cap_ = kTree;
      return true;
    }
    Insert(static_cast<std::uint32_t>(at - Data()), node);
    return true;
  }

  /// Adds the edge to `node`, whose key follows every key held.
  void Append(N* node) {
    if (IsTree()) {
      tree_->emplace_hint(tree_->end(), node->Key, node);
    } else {
      Insert(size_, node);
    }
  }

 private:
  // The length from which an edge out of order moves the list into a tree.
  static constexpr std::uint32_t kLongList = 64;
  // The `cap_` of a list that a tree holds.
  static constexpr std::uint32_t kTree = UINT32_MAX;

  bool IsTree() const { return cap_ == kTree; }
  N* const* Data() const { return cap_ > 0 ? many_ : &one_; }
  N** Data() { return cap_ > 0 ? many_ : &one_; }
  std::uint32_t Capacity() const { return cap_ > 0 ? cap_ : 1; }

  N* const* LowerBound(std::string_view key) const {
    return std::lower_bound(Data(), Data() + size_, key,
                            [](const N* e, std::string_view k) { return e->Key < k; });
  }

  // Puts `node` at index `at` of the array, moving the edges from there one place on.
  void Insert(std::uint32_t at, N* node) {
    if (size_ == Capacity()) {
      const std::uint32_t cap = Capacity() * 2;
      N** grown = new N*[cap];
      std::copy(Data(), Data() + size_, grown);
      const std::uint32_t size = size_;
      Release();
      size_ = size;
      many_ = grown;
      cap_ = cap;
    }
    N** d = Data();
    std::copy_backward(d + at, d + size_, d + size_ + 1);
    d[at] = node;
    ++size_;
  }

  // Lets go of the heap part, array or tree, leaving an empty list.
  void Release() {
    if (IsTree()) {
      delete tree_;
    } else if (cap_ > 0) {
      delete[] many_;
    }
    cap_ = 0;
    size_ = 0;
    one_ = nullptr;
  }

  // Which member holds the edges follows from `cap_`: 0 `one_`, `kTree` `tree_`, else `many_`.
  union {
    N* one_ = nullptr;  // the one edge an array of capacity one holds
    N** many_;          // a heap array of `cap_`
    Tree* tree_;        // a long list once out of order
  };
  std::uint32_t size_ = 0;  // of the array
  std::uint32_t cap_ = 0;
};

}  // namespace ovpolicy::policy::runtime::framework::graph
