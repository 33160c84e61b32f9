// A tree's list of named nodes sorted by name, read like a map from name to node.
#pragma once

// Thread-safety: immutable once built; safe to share.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::vyr::vyrsyntax {

/// Nodes of type `T` (with a string member `Name`, distinct among them) in name order: one
/// plain pointer per node in one fixed list in the tree's arena, where a map would keep a node
/// of its own and a copy of the name. Iterating gives (name, link) pairs in byte order of the
/// names, as a map does. Like every list of a tree it holds nothing: a copy is another view of
/// the same items, and a link's `Share()` gives a pointer that holds the tree.
template <class T>
class NameTable {
 public:
  using Link = NodeLink<const T>;
  using List = NodeList<const T*>;
  /// What iterating gives: the node's name and a link to the node.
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
    value_type operator*() const { return {(*it_)->Name, Link(*it_)}; }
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
    explicit Iterator(const T* const* it) : it_(it) {}
    const T* const* it_ = nullptr;
  };

  /// An empty table.
  NameTable() = default;

  /// Makes the table hold the `n` nodes `node(0)`, `node(1)`, ..., whose names are distinct,
  /// in name order, in exactly the room they need in `arena`.
  template <class NodeAt>
  void Assign(NodeArena& arena, std::size_t n, NodeAt node) {
    items_ = List::Written(arena, n, [&](const T** items) {
      for (std::size_t i = 0; i < n; ++i) items[i] = node(i);
      std::sort(items, items + n, [](const T* a, const T* b) { return a->Name < b->Name; });
      return n;
    });
  }

  /// Makes the table hold the `n` nodes `node(0)`, `node(1)`, ..., which come in name order
  /// with distinct names, in exactly the room they need in `arena`.
  template <class NodeAt>
  void AssignSorted(NodeArena& arena, std::size_t n, NodeAt node) {
    items_ = List(arena, n, node);
  }

  /// Makes the table hold the nodes that `write(items)` puts in the room for at most `most`
  /// of them in `arena`, in name order with distinct names, returning how many it wrote.
  template <class Write>
  void AssignWritten(NodeArena& arena, std::size_t most, Write write) {
    items_ = List::Written(arena, most, write);
  }

  using const_iterator = Iterator;

  /// The first entry, in name order.
  const_iterator begin() const { return const_iterator(items_.begin()); }
  /// Past the last entry.
  const_iterator end() const { return const_iterator(items_.end()); }
  /// The number of entries.
  std::size_t size() const { return items_.size(); }
  /// Reports whether there are no entries.
  bool empty() const { return items_.empty(); }

  // find and at keep the names of a map's members, which the readers of a body's attributes
  // call.

  /// The entry named `name`, or end().
  // NOLINTNEXTLINE(readability-identifier-naming)
  const_iterator find(std::string_view name) const {
    auto it = std::lower_bound(
        items_.begin(), items_.end(), name,
        [](const T* a, std::string_view n) { return std::string_view(a->Name) < n; });
    if (it == items_.end() || std::string_view((*it)->Name) != name) return end();
    return const_iterator(it);
  }
  /// The node named `name`; throws std::out_of_range when there is none (as a map's at).
  // NOLINTNEXTLINE(readability-identifier-naming)
  Link at(std::string_view name) const {
    const const_iterator it = find(name);
    if (it == end()) throw std::out_of_range("NameTable::at");
    return Link(*it.it_);
  }

 private:
  List items_;
};

}  // namespace ovpolicy::vyr::vyrsyntax
