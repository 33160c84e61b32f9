// A policy expression with its variables and their references, worked out once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/parsed_variable.h"
#include "policy/runtime/variable_list.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"
#include "vyr/expression.h"
#include "vyr/traversal.h"

namespace ovpolicy::policy::runtime {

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
  /// Frees the variables and the kept value.
  ~ExpressionRefs();

  /// The expression.
  const vyr::ExpressionPtr& Expr() const { return expr_; }
  /// The variables (`Expression::Variables`), in walk order: those of a native tree are the
  /// tree's own traversals, not copies.
  VariableList Variables() const { return VariableList(Parsed()); }
  /// One entry per variable, in the same order.
  std::span<const ParsedVariable> Parsed() const { return {parsed_, count_}; }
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
  // An expression's references are made once and kept as long as its policy, for every one of
  // a file's expressions, most of which read one variable or none: one array of exactly
  // `count_` entries (null when there are none) holds the variables with what they refer to,
  // without the count an array new would keep beside them. The members are packed to fill the
  // smallest allocation a shared record of them takes.
  vyr::ExpressionPtr expr_;
  // The variables of an expression that is not a native tree's, made for it; else null.
  std::unique_ptr<const std::vector<vyr::Traversal>> owned_;
  ParsedVariable* parsed_ = nullptr;  // of traversals in the tree of `expr_`, or `owned_`
  // The kept value of a constant expression, owned here: null until the first keeper's value
  // is published, which then stays. Held apart, since few expressions keep one.
  mutable std::atomic<const value::TypedValue*> constantValue_{nullptr};
  std::uint32_t count_ = 0;
  bool constant_ = false;
};

/// A shared, immutable `ExpressionRefs`.
using ExpressionRefsPtr = std::shared_ptr<const ExpressionRefs>;

/// The references of `expr`, or null when `expr` is null.
ExpressionRefsPtr RefsOf(const vyr::ExpressionPtr& expr);

}  // namespace ovpolicy::policy::runtime
