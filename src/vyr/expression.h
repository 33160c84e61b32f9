// The syntax-neutral view of an expression that the rest of the system works with.
#pragma once

#include <memory>
#include <vector>

#include "vyr/range.h"
#include "vyr/traversal.h"

namespace ovpolicy::vyr {

/// An expression of either syntax. Expressions are immutable once built and are shared
/// (`std::shared_ptr<const Expression>`), so a diagnostic can name the node it is about.
///
/// Evaluation joins this interface as `Value(const EvalContext*)` returning a value and
/// diagnostics; it is added together with the evaluation of the nodes, and every node type
/// then gains its override. Until then an expression answers its ranges and its variables.
class Expression : public std::enable_shared_from_this<Expression> {
 public:
  virtual ~Expression() = default;

  /// The whole expression's source range.
  virtual vyr::Range Range() const = 0;
  /// A short range at the expression's start, for messages about it as a whole.
  virtual vyr::Range StartRange() const = 0;
  /// The absolute traversals the expression refers to, without names local to a `for`
  /// expression inside it, in the order they are written.
  virtual std::vector<Traversal> Variables() const = 0;
};

/// A shared, immutable expression.
using ExpressionPtr = std::shared_ptr<const Expression>;

}  // namespace ovpolicy::vyr
