// The syntax-neutral view of an expression that the rest of the system works with.
#pragma once

// Thread-safety: immutable; safe to share.

#include <memory>
#include <vector>

#include "vyr/range.h"
#include "vyr/traversal.h"
#include "vyr/value_result.h"

namespace ovpolicy::vyr {

class EvalContext;
struct StaticViewTable;

/// An expression of either syntax. Expressions are immutable once built and are shared
/// (`std::shared_ptr<const Expression>`), so a diagnostic can name the node it is about.
///
/// Evaluating an expression (`Value`) gives a value and the diagnostics of producing it; one
/// expression may be evaluated from several threads at once, with one shared context or with
/// contexts of their own.
class Expression {
 public:
  virtual ~Expression() = default;

  /// The whole expression's source range.
  virtual vyr::Range Range() const = 0;
  /// A short range at the expression's start, for messages about it as a whole.
  virtual vyr::Range StartRange() const = 0;
  /// The absolute traversals the expression refers to, without names local to a `for`
  /// expression inside it, in the order they are written.
  virtual std::vector<Traversal> Variables() const = 0;
  /// Evaluates the expression against `ctx`; a null `ctx` allows no variables and no functions.
  virtual ValueResult Value(const EvalContext* ctx) const = 0;
  /// The static views the expression offers through a shared table (static_expr.h) rather
  /// than by deriving from the view interfaces; null for none.
  virtual const StaticViewTable* StaticViews() const { return nullptr; }
};

/// A shared, immutable expression.
using ExpressionPtr = std::shared_ptr<const Expression>;

}  // namespace ovpolicy::vyr
