// The fixed lists that tree nodes hold: the items in the tree's arena, a pointer and a count
// in the node.
#pragma once

// Thread-safety: immutable once built; safe to share.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <type_traits>

#include "errors/fatal.h"
#include "vyr/vyrsyntax/node_arena.h"

namespace ovpolicy::vyr::vyrsyntax {

/// A list of items of type `T` fixed when it is made, read like a vector: 16 bytes in its
/// node where a vector takes 32, and a list of one item no larger than a pointer keeps that
/// item in place of the pointer, with nothing in the arena. The items live in the arena that
/// the list was made with, which owns them with the tree: a copy of a list is another view of
/// the same items and holds nothing.
///
/// With `kHolderDestroys`, the items may be of a type that needs destroying (names): the node
/// holding the list then calls `DestroyItems` once, as it goes, and copies are views as well.
template <class T, bool kHolderDestroys = false>
class NodeList {
  static_assert(kHolderDestroys ||
                    (std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>),
                "the items of a node's list are links and plain data, freed with the arena");
  // A single item is kept in place when it fits the pointer's room.
  static constexpr bool kInlineOne =
      !kHolderDestroys && sizeof(T) <= sizeof(const T*) && alignof(T) <= alignof(const T*);

 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = const T*;
  using iterator = const T*;

  /// The empty list.
  NodeList() noexcept = default;
  /// The `n` items `at(0)`, `at(1)`, ... converted to `T`, kept in `arena`.
  template <class At>
  NodeList(NodeArena& arena, std::size_t n, At at) : size_(CheckedSize(n)) {
    if (n == 0) return;
    if constexpr (kInlineOne) {
      if (n == 1) {
        std::construct_at(&store_.One, at(std::size_t{0}));
        return;
      }
    }
    T* items = static_cast<T*>(arena.Allocate(n * sizeof(T), alignof(T)));
    for (std::size_t i = 0; i < n; ++i) std::construct_at(items + i, at(i));
    store_.Items = items;
  }
  /// The items of `from` (any list of values convertible to `T`), kept in `arena`.
  template <class List>
  requires requires(const List& l) {
    l.size();
    l[0];
  }
  NodeList(NodeArena& arena, const List& from)
      : NodeList(arena, from.size(), [&from](std::size_t i) { return T(from[i]); }) {}

  /// The items `items`, kept in `arena`.
  NodeList(NodeArena& arena, std::initializer_list<T> items)
      : NodeList(arena, items.size(), [&items](std::size_t i) { return items.begin()[i]; }) {}
  /// At most `most` items, which `write(items)` puts in the room for them that it is given in
  /// `arena`, returning how many it wrote (a list of one then keeps it in place as well).
  template <class Write>
  static NodeList Written(NodeArena& arena, std::size_t most, Write write) {
    NodeList list;
    if (most == 0) return list;
    T* items = static_cast<T*>(arena.Allocate(most * sizeof(T), alignof(T)));
    const std::size_t n = write(items);
    if (n > most) errors::Fatal("a node list written past its room");
    list.size_ = CheckedSize(n);
    if constexpr (kInlineOne) {
      if (n == 1) {
        std::construct_at(&list.store_.One, items[0]);
        return list;
      }
    }
    if (n > 0) list.store_.Items = items;
    return list;
  }

  /// Destroys the items; only the node that holds the list calls it, once, as it goes.
  void DestroyItems() noexcept requires kHolderDestroys {
    if (size_ != 0) std::destroy_n(const_cast<T*>(store_.Items), size_);
  }

  /// The first item.
  const T* begin() const noexcept { return data(); }
  /// Past the last item.
  const T* end() const noexcept { return data() + size_; }
  /// The items, in order.
  const T* data() const noexcept {
    if constexpr (kInlineOne) {
      if (size_ == 1) return &store_.One;
    }
    return store_.Items;
  }
  /// The number of items.
  std::size_t size() const noexcept { return size_; }
  /// Reports whether there are no items.
  bool empty() const noexcept { return size_ == 0; }
  /// The item at `i`, which must be below `size()`.
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  /// The first item of a list that has one.
  const T& front() const noexcept { return data()[0]; }
  /// The last item of a list that has one.
  const T& back() const noexcept { return data()[size_ - 1]; }

 private:
  static std::uint32_t CheckedSize(std::size_t n) {
    // A source of at most 2 GiB cannot hold more items than this.
    if (n > std::numeric_limits<std::uint32_t>::max()) errors::Fatal("a node list too long");
    return static_cast<std::uint32_t>(n);
  }
  // The items in the arena, or (a list of one item that fits) the item itself.
  union InlineStore {
    constexpr InlineStore() noexcept : Items(nullptr) {}
    const T* Items;
    T One;
  };
  struct PointerStore {
    const T* Items = nullptr;
  };
  std::conditional_t<kInlineOne, InlineStore, PointerStore> store_;
  std::uint32_t size_ = 0;
};

}  // namespace ovpolicy::vyr::vyrsyntax
