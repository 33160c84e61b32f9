// A policy expression with its variables and their references, worked out once.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/addrs/referenceable.h"
#include "policy/runtime/variable_list.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"
#include "vyr/expression.h"
#include "vyr/traversal.h"

namespace ovpolicy::policy::runtime {

/// The kind of a referenceable address, part of a reference-table key.
enum class ReferenceKind { Attrs, Input, Local, Meta, PriorAttrs };

/// A key of the reference table: two addresses are one key when kind and name are equal.
struct ReferenceKey {
  ReferenceKind Kind;
  std::string Name;

  /// The key of `ref`.
  static ReferenceKey Of(const addrs::Referenceable& ref);
  /// Ordering by kind, then name.
  auto operator<=>(const ReferenceKey&) const = default;
};

/// A reference-table key whose name is viewed, not held: the key of a lookup.
struct ReferenceKeyView {
  ReferenceKind Kind;
  std::string_view Name;

  /// The key of `ref`, viewing its name.
  static ReferenceKeyView Of(const addrs::Referenceable& ref);
  /// The view of `key`.
  static ReferenceKeyView Of(const ReferenceKey& key) { return {key.Kind, key.Name}; }
};

/// One variable of an expression: what its traversal refers to, or the diagnostics of a
/// traversal that is no reference. The reference's range and later steps are read off the
/// traversal when asked for: most are never asked for, and the traversal stays with the tree.
class ParsedVariable {
 public:
  /// Whether the traversal is a reference.
  bool IsReference() const { return target_ != nullptr; }
  /// The kind of the reference; only for a reference.
  ReferenceKind Kind() const { return kind_; }
  /// The referenced address; only for a reference.
  const addrs::Referenceable& Target() const { return *target_; }
  /// The name of the referenced address; only for a reference.
  std::string_view Name() const;
  /// The table key of the reference; only for a reference.
  ReferenceKeyView Key() const { return {kind_, Name()}; }
  /// The range of the whole traversal.
  vyr::Range Source() const { return traversal_->SourceRange(); }
  /// The reference as `addrs::ParseReference` gives it, made anew; only for a reference.
  addrs::Reference Reference() const;
  /// The diagnostics of a traversal that is no reference; never handed out: callers get copies.
  const vyr::Diagnostics& Diags() const { return diags_; }

 private:
  friend class ExpressionRefs;

  std::shared_ptr<const addrs::Referenceable> target_;  // null for no reference
  const vyr::Traversal* traversal_ = nullptr;  // the variable, held with the expression
  vyr::Diagnostics diags_;
  ReferenceKind kind_ = ReferenceKind::Attrs;
};

/// An expression and what its variables refer to, found once when it is made. Trees are
/// immutable, so this never goes stale; the tree it holds keeps the traversals it lists.
/// Thread-safety: immutable once made but for the value of a constant expression, published once
/// through an atomic pointer; share freely.
class ExpressionRefs {
 public:
  /// The references of `expr` (which must not be null).
  explicit ExpressionRefs(vyr::ExpressionPtr expr);
  ExpressionRefs(const ExpressionRefs&) = delete;
  ExpressionRefs& operator=(const ExpressionRefs&) = delete;
  /// Frees the kept value.
  ~ExpressionRefs();

  /// The expression.
  const vyr::ExpressionPtr& Expr() const { return expr_; }
  /// The variables (`Expression::Variables`), in walk order: those of a native tree are the
  /// tree's own traversals, not copies.
  VariableList Variables() const { return VariableList({variables_.get(), count_}); }
  /// One entry per variable, in the same order.
  std::span<const ParsedVariable> Parsed() const { return {parsed_.get(), count_}; }
  /// `ReferencesForExpression` of the expression: the references `filter` accepts, in order
  /// with duplicates, and fresh copies of the diagnostics of the traversals that failed.
  addrs::ReferencesResult References(bool (*filter)(const addrs::Reference&) = nullptr) const;

  /// Whether every evaluation of the expression gives the same value
  /// (`lang::IsConstantExpression`).
  bool IsConstant() const { return constant_; }
  /// The value of a constant expression, once one evaluation kept it; else null.
  const value::TypedValue* ConstantValue() const;
  /// Keeps `v`, the value of an evaluation of a constant expression that gave no diagnostics,
  /// for the evaluations after it; the first value kept stays.
  void KeepConstantValue(value::TypedValue v) const;

 private:
  // The lists below have `count_` entries each, in arrays of exactly that size (null when
  // there are none): an expression's references are made once and kept as long as its policy,
  // for every one of a file's expressions, most of which read one variable or none.
  vyr::ExpressionPtr expr_;
  // The variables of an expression that is not a native tree's, made for it; else null.
  std::unique_ptr<const std::vector<vyr::Traversal>> owned_;
  std::unique_ptr<const vyr::Traversal*[]> variables_;  // into the tree of `expr_`, or `owned_`
  std::unique_ptr<ParsedVariable[]> parsed_;
  std::size_t count_ = 0;
  bool constant_ = false;
  // The kept value of a constant expression, owned here: null until the first keeper's value
  // is published, which then stays. Held apart, since few expressions keep one.
  mutable std::atomic<const value::TypedValue*> constantValue_{nullptr};
};

/// A shared, immutable `ExpressionRefs`.
using ExpressionRefsPtr = std::shared_ptr<const ExpressionRefs>;

/// The references of `expr`, or null when `expr` is null.
ExpressionRefsPtr RefsOf(const vyr::ExpressionPtr& expr);

}  // namespace ovpolicy::policy::runtime
