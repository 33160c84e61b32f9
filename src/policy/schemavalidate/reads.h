// What the policies of one target read of a schema, so that two schemas which agree on all of
// it give the same findings and one trial evaluation can serve both.
#pragma once

// Thread-safety: stateless functions over values; safe from any thread.

#include <set>
#include <string>
#include <vector>

#include "policy/engine.h"
#include "policy/runtime/expression_refs.h"
#include "policy/runtime/policy_node.h"
#include "policy/runtime/variable_list.h"
#include "value/type.h"
#include "vyr/expression.h"
#include "vyr/traversal.h"

namespace ovpolicy::policy::schemavalidate {

/// The parts of `attrs` and `prior_attrs` that a group of expressions reads.
struct SchemaReads {
  /// Some expression uses a root as a whole (or through a key that is not a constant text),
  /// so every part of the type may matter.
  bool Whole = false;
  /// The top-level attribute names read through the roots, in byte order.
  std::set<std::string, std::less<>> Attributes;
};

/// Appends to `out` the references that `policy` found for its own expressions when it was
/// made: its locals, filter, enforce blocks (condition, info message, error message) and
/// enforcement level, in that order, the absent ones left out.
void PolicyExpressionRefs(const runtime::PolicyNode& policy,
                          std::vector<const runtime::ExpressionRefs*>& out);

/// Whether some traversal of `variables` starts at `attrs` or `prior_attrs`.
bool ReadsSchemaRoot(const std::vector<vyr::Traversal>& variables);
/// Whether some traversal of `variables`, an expression's references, starts at `attrs` or
/// `prior_attrs`.
bool ReadsSchemaRoot(const runtime::VariableList& variables);

/// The reads of `exprs` (absent expressions are skipped).
SchemaReads ReadsOf(const std::vector<vyr::ExpressionPtr>& exprs);

/// The reads of every expression of `sets`, from the references each policy found when it was
/// made (from the expressions themselves for a set without its policy).
SchemaReads PolicyReads(const std::vector<PolicyExpressionSet>& sets);

/// True when `a` and `b` are equal, or when neither read needs the whole type and both object
/// types hold every read attribute with equal type and optionality.
bool SameForReads(const SchemaReads& reads, const value::ValueType& a, const value::ValueType& b);

}  // namespace ovpolicy::policy::schemavalidate
