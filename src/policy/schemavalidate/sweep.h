// The sweep: every reference into `attrs` and `prior_attrs` in a policy's expressions, resolved
// against the schema's type, whether or not an evaluation would read it.
#pragma once

// Thread-safety: every call builds its own walker and context; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "policy/engine.h"
#include "policy/types/policy_type.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/expression.h"
#include "vyr/traversal.h"

namespace ovpolicy::policy::schemavalidate {

/// The sweep findings of every policy of `kind` for `label`, in set and expression order, each
/// tagged with the result error and its policy set and attributed to its policy and
/// `resourceType`. Nothing when `attrs` is an unknown of the dynamic type.
vyr::Diagnostics SweepPolicyExpressions(const Engine& engine, types::PolicyType kind,
                                        std::string_view label, const value::TypedValue& attrs,
                                        const value::TypedValue& priorAttrs,
                                        const std::string& resourceType);

/// The fewest expression sets that a sweep hands to a thread of its own.
inline constexpr std::size_t kSweepChunk = 128;
/// The most threads one sweep runs on.
inline constexpr std::size_t kSweepTasks = 4;

/// The same over the expression sets `sets` (those of the engine for one kind and label); many
/// sets are swept in slices on up to `kSweepTasks` threads, the findings in the same order.
vyr::Diagnostics SweepExpressionSets(const std::vector<PolicyExpressionSet>& sets,
                                     const value::TypedValue& attrs,
                                     const value::TypedValue& priorAttrs,
                                     const std::string& resourceType);

/// The diagnostics of resolving the schema references of `expr` (none when null) against
/// `attrs` and `PriorAttrs`: native expressions by a walk that leaves out the arguments of
/// `core::try` and `core::can` and names local to `for`, others through their variables.
vyr::Diagnostics SweepExpression(const vyr::ExpressionPtr& expr, const value::TypedValue& attrs,
                                 const value::TypedValue& priorAttrs);

/// The diagnostics of resolving, in `ctx`, each of `traversals` whose root is a schema root.
vyr::Diagnostics SweepTraversalList(const std::vector<vyr::Traversal>& traversals,
                                    const vyr::EvalContext* ctx);

}  // namespace ovpolicy::policy::schemavalidate
