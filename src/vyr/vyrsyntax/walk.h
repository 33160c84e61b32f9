// Depth-first walks over the native-syntax tree, and the variables an expression refers to.
#pragma once

// Thread-safety: a Walker is one thread at a time; walks of shared trees run on any thread.

#include <vector>

#include "value/value.h"
#include "vyr/diagnostic.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::vyr::vyrsyntax {

class TraversalView;

/// A visitor with an enter and an exit step.
class Walker {
 public:
  virtual ~Walker() = default;

  /// Called before the node's children are walked.
  virtual vyr::Diagnostics Enter(const Node& node) = 0;
  /// Called after the node's children were walked.
  virtual vyr::Diagnostics Exit(const Node& node) = 0;
};

/// Walks the tree below `node`, the node included: `Enter`, the children in order, `Exit`.
/// Every node is visited and the diagnostics are returned in call order. The walk keeps its own
/// stack, so it never recurses however deep the tree is.
vyr::Diagnostics Walk(const Node& node, Walker& walker);

/// The absolute traversals `expr` refers to, in walk order, leaving out references whose root
/// name is local to an enclosing `for` expression.
std::vector<vyr::Traversal> Variables(const Expression& expr);
/// Appends views of the traversals of `Variables` to `out`, not copied: the steps of the tree's
/// own nodes, valid while it lives.
void VariablesInTree(const Expression& expr, std::vector<TraversalView>& out);

}  // namespace ovpolicy::vyr::vyrsyntax
