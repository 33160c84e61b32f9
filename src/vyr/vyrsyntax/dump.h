// A compact text form of native-syntax trees, for tests and debugging.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <functional>
#include <string>
#include <vector>

#include "vyr/range.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::vyr::vyrsyntax {

/// Writes a range for `DumpExpression`; an empty function writes no ranges.
using RangeFormatter = std::function<std::string(const vyr::Range&)>;

/// The tree of `expr` on one line: Lit(string "a"), Scope(a .b [0]), Bin(+, L, R), ...
/// With `ranges`, every node is followed by " range " and its formatted range.
std::string DumpExpression(const Expression& expr, const RangeFormatter& ranges = {});

/// A body, one item per line, nested blocks indented by two spaces: "NAME = TREE" for an
/// attribute, "TYPE LABELS {" ... "}" for a block.
std::vector<std::string> DumpBody(const Body& body, const RangeFormatter& ranges = {});

/// A traversal in source-like form: a.b[0]["c"], with [?] for an unknown key and [*] for a
/// splat step.
std::string DumpTraversal(const vyr::Traversal& t);

}  // namespace ovpolicy::vyr::vyrsyntax
