// A tree's list of named nodes sorted by name, read like a map from name to node.
#pragma once

// Thread-safety: immutable once built; safe to share.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::vyr::vyrsyntax {

/// Nodes of type `T` (with a string member `Name`, distinct among them) in name order: one
/// plain pointer per node in one list, where a map would keep a node of its own and a copy of
/// the name. Iterating gives (name, node) pairs in byte order of the names, as a map does. A
/// table inside a tree holds nothing; a copy made of one holds the tree its nodes live in.
template <class T>
class NameTable {
 public:
  using Link = std::shared_ptr<const T>;
  using List = std::vector<const T*, ArenaAlloc<const T*>>;
  using allocator_type = typename List::allocator_type;
  /// What iterating gives: the node's name and a pointer to the node.
  using value_type = std::pair<const decltype(T::Name)&, Link>;

  /// Walks the table in name order.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NameTable::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;

    Iterator() = default;
    /// The name and the node.
    value_type operator*() const { return {(*it_)->Name, table_->LinkTo(*it_)}; }
    /// The name and the node, for `->first` and `->second`.
    struct Arrow {
      value_type Entry;
      const value_type* operator->() const { return &Entry; }
    };
    /// The name and the node, as `operator*` gives them.
    Arrow operator->() const { return Arrow{**this}; }
    /// Moves to the next node.
    Iterator& operator++() {
      ++it_;
      return *this;
    }
    /// Moves to the next node, returning where it was.
    Iterator operator++(int) {
      Iterator was = *this;
      ++it_;
      return was;
    }
    /// Iterators at the same place are equal.
    bool operator==(const Iterator&) const = default;

   private:
    friend class NameTable;
    Iterator(const NameTable* table, typename List::const_iterator it) : table_(table), it_(it) {}
    const NameTable* table_ = nullptr;
    typename List::const_iterator it_;
  };

  /// An empty table on the heap.
  NameTable() = default;
  /// An empty table that allocates with `alloc`.
  explicit NameTable(allocator_type alloc) : items_(alloc) {}
  /// A copy on the heap, which keeps the nodes' tree alive while it lives.
  NameTable(const NameTable& other)
      : items_(other.items_),
        owner_(other.owner_ != nullptr || other.items_.empty()
                   ? other.owner_
                   : std::shared_ptr<const void>(SharedNode(*other.items_.front()))) {}
  /// Takes the entries of `other`, keeping this table's memory (as a copied map would).
  NameTable& operator=(const NameTable& other) {
    items_ = other.items_;
    owner_ = other.owner_;
    return *this;
  }
  NameTable(NameTable&&) noexcept = default;
  NameTable& operator=(NameTable&&) noexcept = default;
  ~NameTable() = default;

  /// Makes the table hold the `n` nodes `node(0)`, `node(1)`, ..., whose names are distinct,
  /// in name order; the list takes exactly the room they need, from the table's allocator.
  template <class NodeAt>
  void Assign(std::size_t n, NodeAt node) {
    AssignSorted(n, node);
    std::sort(items_.begin(), items_.end(),
              [](const T* a, const T* b) { return a->Name < b->Name; });
  }

  /// Makes the table hold the `n` nodes `node(0)`, `node(1)`, ..., which come in name order
  /// with distinct names; the list takes exactly the room they need.
  template <class NodeAt>
  void AssignSorted(std::size_t n, NodeAt node) {
    List sorted(items_.get_allocator());
    sorted.reserve(n);
    for (std::size_t i = 0; i < n; ++i) sorted.push_back(node(i));
    items_ = std::move(sorted);
  }

  /// Makes the table hold the nodes of `sorted`, which come in name order with distinct names
  /// and draw from the table's allocator.
  void AssignSortedList(List sorted) { items_ = std::move(sorted); }

  using const_iterator = Iterator;

  /// The first entry, in name order.
  const_iterator begin() const { return const_iterator(this, items_.begin()); }
  /// Past the last entry.
  const_iterator end() const { return const_iterator(this, items_.end()); }
  /// The number of entries.
  std::size_t size() const { return items_.size(); }
  /// Reports whether there are no entries.
  bool empty() const { return items_.empty(); }

  // get_allocator, find and at keep the names of a map's members, which the readers of a
  // body's attributes call.

  /// The allocator of the list.
  // NOLINTNEXTLINE(readability-identifier-naming)
  allocator_type get_allocator() const { return items_.get_allocator(); }
  /// The entry named `name`, or end().
  // NOLINTNEXTLINE(readability-identifier-naming)
  const_iterator find(std::string_view name) const {
    auto it = std::lower_bound(
        items_.begin(), items_.end(), name,
        [](const T* a, std::string_view n) { return std::string_view(a->Name) < n; });
    if (it == items_.end() || std::string_view((*it)->Name) != name) return end();
    return const_iterator(this, it);
  }
  /// The node named `name`; throws std::out_of_range when there is none (as a map's at).
  // NOLINTNEXTLINE(readability-identifier-naming)
  Link at(std::string_view name) const {
    const const_iterator it = find(name);
    if (it == end()) throw std::out_of_range("NameTable::at");
    return LinkTo(*it.it_);
  }

 private:
  // A pointer to `node`, holding the tree when this table does.
  Link LinkTo(const T* node) const {
    return owner_ != nullptr ? Link(owner_, node) : TreeLink(node);
  }

  List items_;
  std::shared_ptr<const void> owner_;  // null in a tree (and in copies of an empty table)
};

}  // namespace ovpolicy::vyr::vyrsyntax
