// The per-expression walker of the sweep over native-syntax trees.
#pragma once

// Thread-safety: one walker per expression and per thread.

#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/traversal_view.h"
#include "vyr/vyrsyntax/walk.h"

namespace ovpolicy::policy::schemavalidate {

/// The references made only of a root and attribute names that resolved without a diagnostic
/// in one sweep context, so that the next reference of the same names need not be resolved.
/// Thread-safety: one thread at a time, like the sweep that fills it.
class CleanReferences {
 public:
  /// The key of `t` when it is a root followed only by attribute steps; else empty.
  static std::string KeyOf(vyr::vyrsyntax::TraversalView t);
  /// Whether the reference of `key` (not empty) resolved cleanly before.
  bool Contains(const std::string& key) const { return keys_.count(key) != 0; }
  /// Notes that the reference of `key` (not empty) resolved cleanly.
  void Add(std::string key) { keys_.insert(std::move(key)); }

 private:
  std::unordered_set<std::string> keys_;
};

/// Checks the schema references of one expression as `vyrsyntax::Walk` visits it, reporting
/// each distinct diagnostic once.
class SchemaTraversalWalker final : public vyr::vyrsyntax::Walker {
 public:
  /// A walker that resolves references in `eval`, which must outlive it, noting clean ones in
  /// `clean` (when not null; it must outlive the walker and belong to `eval` alone).
  explicit SchemaTraversalWalker(const vyr::EvalContext* eval, CleanReferences* clean = nullptr)
      : eval_(eval), clean_(clean) {}

  /// Checks the node's reference, unless inside `core::try`/`core::can`; opens `for` scopes.
  vyr::Diagnostics Enter(const vyr::vyrsyntax::Node& node) override;
  /// Closes what `Enter` opened.
  vyr::Diagnostics Exit(const vyr::vyrsyntax::Node& node) override;

 private:
  vyr::Diagnostics ValidateTypedExpression(const vyr::vyrsyntax::Expression& expr);
  vyr::Diagnostics CheckTraversal(vyr::vyrsyntax::TraversalView t);
  // What resolving absolute `t` against the context reports (`TraverseNormalized`).
  vyr::Diagnostics Resolve(vyr::vyrsyntax::TraversalView t) const;
  bool IsLocal(const std::string& name) const;
  vyr::Diagnostics AppendDiagnostics(const vyr::Diagnostics& diags);

  const vyr::EvalContext* eval_;
  CleanReferences* clean_;
  int guardDepth_ = 0;
  std::vector<const std::set<std::string>*> localNames_;
  std::unordered_set<std::string> seen_;
};

}  // namespace ovpolicy::policy::schemavalidate
