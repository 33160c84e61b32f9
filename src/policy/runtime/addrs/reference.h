// Parsed references of policy expressions, and filters over them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "policy/runtime/addrs/referenceable.h"
#include "vyr/diagnostic.h"
#include "vyr/expression.h"
#include "vyr/range.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/traversal_view.h"

// Thread-safety: immutable values once parsed; safe to share.
namespace ovpolicy::policy::runtime::addrs {

/// A parsed reference: what it refers to, the range of the whole traversal, and the steps after
/// the second, which index into the referenced value.
struct Reference {
  /// One of `Attrs`, `Input`, `Local`, `Meta` and `PriorAttrs`.
  std::shared_ptr<const addrs::Referenceable> Referenceable;
  vyr::Range Source;
  vyr::Traversal Rest;

  /// The referenceable as `T`, or null when it is of another type.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(Referenceable.get());
  }
};

/// What `ParseReference` returns: a reference, or none and exactly one error.
struct ParseReferenceResult {
  std::optional<addrs::Reference> Reference;
  vyr::Diagnostics Diags;
};

/// What `ParseReferenceTarget` returns: the referenced address, or none and exactly one error.
struct ParseTargetResult {
  std::shared_ptr<const addrs::Referenceable> Target;
  vyr::Diagnostics Diags;
};

/// What absolute traversal `t` refers to, with the errors of `ParseReference`, without making
/// the reference's range and later steps.
ParseTargetResult ParseReferenceTarget(vyr::vyrsyntax::TraversalView t);

/// The reference of traversal `t` to `target`: its range and the steps after the second.
Reference ReferenceTo(std::shared_ptr<const addrs::Referenceable> target,
                      vyr::vyrsyntax::TraversalView t);

/// Parses absolute traversal `t` into a reference. Errors ("Invalid reference", "Unknown
/// reference") have the whole traversal as their subject and carry the evaluation result
/// "error". An empty traversal, or one that does not start with a root step, aborts.
ParseReferenceResult ParseReference(const vyr::Traversal& t);

/// A predicate on references; an empty function accepts every reference.
using ReferenceFilter = std::function<bool(const Reference&)>;

/// What `ReferencesForExpression` returns.
struct ReferencesResult {
  std::vector<Reference> References;
  vyr::Diagnostics Diags;
};

/// The references of `expr`'s variables, in order and with duplicates, that `filter` accepts,
/// and the diagnostics of every reference that failed to parse.
ReferencesResult ReferencesForExpression(const vyr::Expression& expr,
                                         const ReferenceFilter& filter = nullptr);

/// Accepts references to a `Local`.
bool OnlyLocals(const Reference& ref);
/// Accepts references to a `Local` or an `Input`.
bool LocalsAndInputs(const Reference& ref);
/// Accepts references to a `PriorAttrs`.
bool OnlyPriorAttrs(const Reference& ref);

}  // namespace ovpolicy::policy::runtime::addrs
