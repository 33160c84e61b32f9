// What the policies of one target read of a schema, so that two schemas which agree on all of
// it give the same findings and one trial evaluation can serve both.
#pragma once

// Thread-safety: stateless functions over values; safe from any thread.

#include <set>
#include <string>
#include <vector>

#include "policy/engine.h"
#include "value/type.h"
#include "vyr/expression.h"

namespace ovpolicy::policy::schemavalidate {

/// The parts of `attrs` and `prior_attrs` that a group of expressions reads.
struct SchemaReads {
  /// Some expression uses a root as a whole (or through a key that is not a constant text),
  /// so every part of the type may matter.
  bool Whole = false;
  /// The top-level attribute names read through the roots, in byte order.
  std::set<std::string, std::less<>> Attributes;
};

/// The reads of `exprs` (absent expressions are skipped).
SchemaReads ReadsOf(const std::vector<vyr::ExpressionPtr>& exprs);

/// The reads of every expression of `sets`, from the references each policy found when it was
/// made (from the expressions themselves for a set without its policy).
SchemaReads PolicyReads(const std::vector<PolicyExpressionSet>& sets);

/// True when `a` and `b` are equal, or when neither read needs the whole type and both object
/// types hold every read attribute with equal type and optionality.
bool SameForReads(const SchemaReads& reads, const value::ValueType& a, const value::ValueType& b);

}  // namespace ovpolicy::policy::schemavalidate
