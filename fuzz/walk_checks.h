// A checked walk over a native-syntax tree.
#pragma once

// Thread-safety: each call walks with a walker of its own; safe from any thread.

#include <cstddef>

#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::fuzz {

/// The nodes a walk saw, in all and of a few kinds.
struct WalkCounts {
  std::size_t Nodes = 0;
  std::size_t Attributes = 0;
  std::size_t Blocks = 0;
  std::size_t ScopeTraversals = 0;
};

/// Walks the tree below `node` (included), expecting each node to be exited once, right after
/// its children (the latest node entered and not yet exited), and no diagnostics; returns the
/// counts.
WalkCounts ExpectBalancedWalk(const vyr::vyrsyntax::Node& node);

}  // namespace ovpolicy::fuzz
