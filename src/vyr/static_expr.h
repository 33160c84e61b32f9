// Static views of expressions: reading an expression's shape (a call, a list, a map, a
// variable reference, a bare keyword) without evaluating it, and expressions of a fixed value.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "value/typed_value.h"
#include "vyr/diagnostic.h"
#include "vyr/expression.h"
#include "vyr/range.h"
#include "vyr/traversal.h"

namespace ovpolicy::vyr {

/// The static view of a function call.
struct StaticCall {
  /// The function name as written, namespace included.
  std::string Name;
  vyr::Range NameRange;
  /// One expression per argument, in order.
  std::vector<ExpressionPtr> Arguments;
  /// From the opening parenthesis through the closing one.
  vyr::Range ArgsRange;
};

/// One element of a static map.
struct KeyValuePair {
  ExpressionPtr Key;
  ExpressionPtr Value;
};

// The optional view interfaces. An expression type offers a view by also deriving from its
// interface, or through the table its `StaticViews` returns; the operations below find views
// either way, so either syntax can offer them. A view answering none means the expression is
// not of that shape right now; an empty list is a valid answer.

/// The static views of a kind of expression, one function per view, each called with an
/// expression of that kind; a null entry offers no such view. Nodes that keep no table pointer
/// of their own for each view share one such table per kind.
struct StaticViewTable {
  std::optional<StaticCall> (*ExprCall)(const Expression&) = nullptr;
  std::optional<std::vector<ExpressionPtr>> (*ExprList)(const Expression&) = nullptr;
  std::optional<std::vector<KeyValuePair>> (*ExprMap)(const Expression&) = nullptr;
  std::optional<vyr::Traversal> (*AsTraversal)(const Expression&) = nullptr;
  /// `ExprAsKeyword` without building the traversal; null where only `AsTraversal` answers.
  std::string (*AsKeyword)(const Expression&) = nullptr;
};

/// An expression that may be a static function call.
class ExprCallView {
 public:
  virtual ~ExprCallView() = default;
  /// The call's static view, or none.
  virtual std::optional<StaticCall> ExprCall() const = 0;
};

/// An expression that may be a static list of element expressions.
class ExprListView {
 public:
  virtual ~ExprListView() = default;
  /// The element expressions in order, or none.
  virtual std::optional<std::vector<ExpressionPtr>> ExprList() const = 0;
};

/// An expression that may be a static map of key and value expressions.
class ExprMapView {
 public:
  virtual ~ExprMapView() = default;
  /// The pairs in source order, or none.
  virtual std::optional<std::vector<KeyValuePair>> ExprMap() const = 0;
};

/// An expression that may be a static traversal.
class AsTraversalView {
 public:
  virtual ~AsTraversalView() = default;
  /// The traversal, or none.
  virtual std::optional<vyr::Traversal> AsTraversal() const = 0;
};

/// A wrapper expression that stands for another one.
class UnwrapExpressionView {
 public:
  virtual ~UnwrapExpressionView() = default;
  /// The wrapped expression, owned by (and living as long as) this one, or null.
  virtual const Expression* UnwrapExpression() const = 0;
};

/// Returns `expr` when `pred` holds for it (the predicate is also asked about null), else
/// follows `UnwrapExpressionView` until an expression satisfies it; null when none does.
const Expression* UnwrapExpressionUntil(const Expression* expr,
                                        const std::function<bool(const Expression*)>& pred);

/// What `ExprCall` returns.
struct [[nodiscard]] ExprCallResult {
  std::optional<StaticCall> Call;
  Diagnostics Diags;
};

/// What `ExprList` returns.
struct [[nodiscard]] ExprListResult {
  std::optional<std::vector<ExpressionPtr>> List;
  Diagnostics Diags;
};

/// What `ExprMap` returns.
struct [[nodiscard]] ExprMapResult {
  std::optional<std::vector<KeyValuePair>> Pairs;
  Diagnostics Diags;
};

/// What `AbsTraversalForExpr` returns.
struct [[nodiscard]] AbsTraversalResult {
  std::optional<vyr::Traversal> Traversal;
  Diagnostics Diags;
};

/// The static call `expr` stands for, or none and one "Invalid expression" error at its start.
ExprCallResult ExprCall(const Expression& expr);

/// The static list `expr` stands for, or none and one "Invalid expression" error at its start.
ExprListResult ExprList(const Expression& expr);

/// The static map `expr` stands for, or none and one "Invalid expression" error at its start.
ExprMapResult ExprMap(const Expression& expr);

/// The static absolute traversal `expr` stands for, or none and one "Invalid expression" error
/// covering the whole expression.
AbsTraversalResult AbsTraversalForExpr(const Expression& expr);

/// The root name when `expr` is a traversal of exactly one step (a bare name, or `null`,
/// `true`, `false` in the native syntax), else the empty text (also for null).
std::string ExprAsKeyword(const Expression* expr);

/// `ExprAsKeyword` of an expression that is present.
inline std::string ExprAsKeyword(const Expression& expr) { return ExprAsKeyword(&expr); }

/// An expression whose value is `val` in any context (none included), with no variables, and
/// whose `Range` and `StartRange` are `range`.
ExpressionPtr StaticExpr(value::TypedValue val, vyr::Range range);

}  // namespace ovpolicy::vyr
