// The entry points of the native-syntax parser.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <memory>
#include <string>
#include <string_view>

#include "vyr/body.h"
#include "vyr/diagnostic.h"
#include "vyr/pos.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The deepest nesting the parsers accept: brackets, parentheses, braces, template sequences
/// and directives, conditional branches, full splats and blocks together, and the height of
/// any chain of unary operators or suffixes. Deeper input gets the error "Nesting too deep"
/// instead of deeper recursion, so no input can exhaust the stack. A flat chain of binary
/// operators is one level however long; only its right operands nest. A parsed expression tree
/// is therefore at most about 2 * kMaxNestingDepth nodes high (`Expression::NestingDepth`) apart
/// from the left operands of such chains, which every pass over the tree follows in a loop.
inline constexpr int kMaxNestingDepth = 1000;

/// A parsed configuration file and its diagnostics (lexical ones first).
struct [[nodiscard]] ConfigResult {
  /// The file; its `Body` is a native `Body` (also reachable, typed, as `NativeBody`).
  std::shared_ptr<const vyr::File> File;
  std::shared_ptr<const vyrsyntax::Body> NativeBody;
  vyr::Diagnostics Diags;
};

/// An expression (or template) and its diagnostics.
struct [[nodiscard]] ExpressionResult {
  std::shared_ptr<const Expression> Expr;
  vyr::Diagnostics Diags;
};

/// A traversal (none when the source does not start with a name) and its diagnostics.
struct [[nodiscard]] TraversalResult {
  std::optional<vyr::Traversal> Traversal;
  vyr::Diagnostics Diags;
};

/// Parses a whole configuration file; a file is returned also when there are errors.
ConfigResult ParseConfig(std::string_view src, std::string_view filename, vyr::Pos start);

/// `ParseConfig` of `src`, which the file keeps as its bytes instead of a copy.
ConfigResult ParseConfigOwned(std::string src, std::string_view filename, vyr::Pos start);

/// Parses one standalone expression; newlines inside it are insignificant.
ExpressionResult ParseExpression(std::string_view src, std::string_view filename, vyr::Pos start);

/// Parses one standalone template (literal text with ${ } and %{ } sequences).
ExpressionResult ParseTemplate(std::string_view src, std::string_view filename, vyr::Pos start);

/// Parses one absolute traversal: a name followed by attribute and literal index steps.
TraversalResult ParseTraversalAbs(std::string_view src, std::string_view filename, vyr::Pos start);

}  // namespace ovpolicy::vyr::vyrsyntax
