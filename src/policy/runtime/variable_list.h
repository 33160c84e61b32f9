// A view of the variables of an expression, each a traversal held elsewhere.
#pragma once

// Thread-safety: a view of immutable traversals; safe to share while they live.

#include <cstddef>
#include <iterator>
#include <span>

#include "policy/runtime/parsed_variable.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/traversal_view.h"

namespace ovpolicy::policy::runtime {

/// The variables of an expression in walk order, read off its parsed variables: iterating gives
/// views of the traversals, which the expression's tree, or the record that lists them, holds.
class VariableList {
 public:
  /// Steps through the traversals.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = vyr::vyrsyntax::TraversalView;
    using difference_type = std::ptrdiff_t;
    using reference = vyr::vyrsyntax::TraversalView;

    Iterator() = default;
    /// At `at`, a pointer into a list of parsed variables.
    explicit Iterator(const ParsedVariable* at) : at_(at) {}
    /// The traversal.
    reference operator*() const { return at_->Traversal(); }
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
    const ParsedVariable* at_ = nullptr;
  };

  VariableList() = default;
  /// A view of `items`, which must outlive it.
  explicit VariableList(std::span<const ParsedVariable> items) : items_(items) {}

  /// The number of variables.
  std::size_t size() const { return items_.size(); }
  /// Whether there are none.
  bool empty() const { return items_.empty(); }
  /// The variable at `i`.
  vyr::vyrsyntax::TraversalView operator[](std::size_t i) const { return items_[i].Traversal(); }
  /// The first variable.
  Iterator begin() const { return Iterator(items_.data()); }
  /// Past the last variable.
  Iterator end() const { return Iterator(items_.data() + items_.size()); }

 private:
  std::span<const ParsedVariable> items_;
};

}  // namespace ovpolicy::policy::runtime
