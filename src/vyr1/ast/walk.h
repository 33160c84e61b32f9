// Depth-first rewriting walk over the legacy syntax tree.
#pragma once

#include <functional>
#include <utility>

#include "vyr1/ast/node.h"

// Thread-safety: the walk keeps no state of its own; the tree it rewrites belongs to the calling
// thread.
namespace ovpolicy::vyr1::ast {

/// The visitor of `Walk`: given a node (or null after a node's children), returns the node's
/// replacement and whether to descend into the children of the node it was given.
using WalkFunc = std::function<std::pair<NodePtr, bool>(const NodePtr&)>;

/// Visits `node` and the tree below it depth-first, replacing every child with what the walk
/// returns for it, and returns fn's replacement for `node`. After descending into a node's
/// children fn is called once with null. A child of a kind that has no children of its own
/// place (a comment, or none) prints "unknown type: %T" to standard output. Replacements must
/// keep their place's kind: an item for an item, a key for a key, a list for an object's list.
/// Uses its own stack, so any depth is safe.
NodePtr Walk(const NodePtr& node, const WalkFunc& fn);

}  // namespace ovpolicy::vyr1::ast
