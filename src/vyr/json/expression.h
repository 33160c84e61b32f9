// The expression over a JSON value: evaluation, references and the static views.
#pragma once

// Thread-safety: immutable; safe to share (a string's template is set once, lock-free).

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "vyr/eval_context.h"
#include "vyr/expression.h"
#include "vyr/json/node.h"
#include "vyr/static_expr.h"
#include "vyr/traversal.h"
#include "vyr/value_result.h"

namespace ovpolicy::vyr::json {

/// How many arrays and objects an evaluated value may nest; deeper parts, and parts the
/// evaluating thread's stack has no room left for (vyr/stack_depth.h), are reported ("Nesting
/// too deep") and evaluate to unknown values. The parser's limit is the same, so on ordinary
/// stacks only hand-built trees reach it.
inline constexpr std::size_t kMaxEvalDepth = 1000;

/// The expression a JSON value stands for, as an attribute's `Expr`. A string is a native
/// template when evaluated with a context and literal text without one; arrays are tuples and
/// objects are objects whose property names are evaluated like strings. Each string's template
/// is parsed once, on first use, and kept in its tree node; results and diagnostics are those a
/// new parse would give (fresh diagnostic objects each time). Immutable; `Value` and
/// `Variables` may run from several threads at once. Make it with `New` so diagnostics can
/// share it.
class Expression final : public vyr::Expression,
                         public vyr::ExprCallView,
                         public vyr::ExprListView,
                         public vyr::ExprMapView,
                         public vyr::AsTraversalView {
 public:
  /// Use `New`.
  explicit Expression(NodePtr src) : src_(std::move(src)) {}

  /// A shared expression over `src`.
  static std::shared_ptr<const Expression> New(NodePtr src);
  /// A shared expression over a new string node holding `text` at `range` (an object
  /// property's name as an expression).
  static std::shared_ptr<const Expression> NewString(std::string text, const vyr::Range& range);

  /// The node's `Range`.
  vyr::Range Range() const override;
  /// The node's `StartRange`.
  vyr::Range StartRange() const override;
  /// The traversals of every template in the value (strings and property names), in source
  /// order; a string whose template does not parse contributes none.
  std::vector<Traversal> Variables() const override;
  /// The value of the node (see the class comment).
  ValueResult Value(const EvalContext* ctx) const override;

  /// For a string: its text parsed as an absolute traversal (from just past the opening
  /// quote), when that reports no error; otherwise none.
  std::optional<Traversal> AsTraversal() const override;
  /// For a string: its text parsed as one native expression (from just past the opening
  /// quote) and read as a static function call, when neither step reports an error; otherwise
  /// none.
  std::optional<vyr::StaticCall> ExprCall() const override;
  /// For an array: one expression per element, in order (an empty array gives an empty list);
  /// otherwise none.
  std::optional<std::vector<ExpressionPtr>> ExprList() const override;
  /// For an object: one key/value pair per property in source order, the key a string
  /// expression over the property's name range (so with a context it is a template); otherwise
  /// none. An empty object gives an empty list.
  std::optional<std::vector<vyr::KeyValuePair>> ExprMap() const override;

  /// The node the expression stands for.
  const NodePtr& Src() const { return src_; }

 private:
  NodePtr src_;
};

}  // namespace ovpolicy::vyr::json
