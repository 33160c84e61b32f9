// A view of the variables of an expression, each a traversal held elsewhere.
#pragma once

// Thread-safety: a view of immutable traversals; safe to share while they live.

#include <cstddef>
#include <iterator>
#include <span>

#include "vyr/traversal.h"

namespace ovpolicy::policy::runtime {

/// The variables of an expression in walk order, as traversals that the expression's tree, or
/// the record that lists them, holds: iterating gives the traversals themselves.
class VariableList {
 public:
  /// Steps through the traversals.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = vyr::Traversal;
    using difference_type = std::ptrdiff_t;
    using pointer = const vyr::Traversal*;
    using reference = const vyr::Traversal&;

    Iterator() = default;
    /// At `at`, a pointer into a list of traversals.
    explicit Iterator(const vyr::Traversal* const* at) : at_(at) {}
    /// The traversal.
    reference operator*() const { return **at_; }
    /// Its members.
    pointer operator->() const { return *at_; }
    /// The next one.
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    /// The next one, giving this one.
    Iterator operator++(int) {
      Iterator was = *this;
      ++at_;
      return was;
    }
    /// Whether both are at the same place.
    bool operator==(const Iterator&) const = default;

   private:
    const vyr::Traversal* const* at_ = nullptr;
  };

  VariableList() = default;
  /// A view of `items`, which must outlive it.
  explicit VariableList(std::span<const vyr::Traversal* const> items) : items_(items) {}

  /// The number of variables.
  std::size_t size() const { return items_.size(); }
  /// Whether there are none.
  bool empty() const { return items_.empty(); }
  /// The variable at `i`.
  const vyr::Traversal& operator[](std::size_t i) const { return *items_[i]; }
  /// The first variable.
  Iterator begin() const { return Iterator(items_.data()); }
  /// Past the last variable.
  Iterator end() const { return Iterator(items_.data() + items_.size()); }

 private:
  std::span<const vyr::Traversal* const> items_;
};

}  // namespace ovpolicy::policy::runtime
