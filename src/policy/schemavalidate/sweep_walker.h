// The per-expression walker of the sweep over native-syntax trees.
#pragma once

// Thread-safety: one walker per expression and per thread.

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/walk.h"

namespace ovpolicy::policy::schemavalidate {

/// Checks the schema references of one expression as `vyrsyntax::Walk` visits it, reporting
/// each distinct diagnostic once.
class SchemaTraversalWalker final : public vyr::vyrsyntax::Walker {
 public:
  /// A walker that resolves references in `eval`, which must outlive it.
  explicit SchemaTraversalWalker(const vyr::EvalContext* eval) : eval_(eval) {}

  /// Checks the node's reference, unless inside `core::try`/`core::can`; opens `for` scopes.
  vyr::Diagnostics Enter(const vyr::vyrsyntax::Node& node) override;
  /// Closes what `Enter` opened.
  vyr::Diagnostics Exit(const vyr::vyrsyntax::Node& node) override;

 private:
  vyr::Diagnostics ValidateTypedExpression(const vyr::vyrsyntax::Expression& expr);
  vyr::Diagnostics CheckTraversal(const vyr::Traversal& t);
  bool IsLocal(const std::string& name) const;
  vyr::Diagnostics AppendDiagnostics(const vyr::Diagnostics& diags);

  const vyr::EvalContext* eval_;
  int guardDepth_ = 0;
  std::vector<const std::set<std::string>*> localNames_;
  std::unordered_set<std::string> seen_;
};

}  // namespace ovpolicy::policy::schemavalidate
