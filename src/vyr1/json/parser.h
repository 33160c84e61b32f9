// The parser of the legacy reader's JSON form: a JSON text into the legacy syntax tree, with
// nested objects flattened into items with several keys.
#pragma once

#include <string_view>

#include "errors/error.h"
#include "vyr1/ast/node.h"

// Thread-safety: stateless functions; each call parses on its own; safe from any thread.
namespace ovpolicy::vyr1::json {

/// The deepest nesting of objects and lists that `Parse` accepts.
inline constexpr int kMaxNesting = 1000;

/// Parses a JSON-form text into a file whose node is the root object's item list, flattened.
/// Fails with the last scanner report ("L:C: MESSAGE") when there was one, else with the
/// parser's own error (without a position); a failure returns no tree.
errors::Result<ast::FilePtr> Parse(std::string_view src);

/// Rewrites every item list below `node` so that objects whose members are all objects, and
/// non-empty lists of objects only, become items with joined keys, in document order.
void FlattenObjects(const ast::NodePtr& node);

}  // namespace ovpolicy::vyr1::json
