// The static reading of an expression as a reference into `attrs` or `prior_attrs`.
#pragma once

// Thread-safety: stateless functions over immutable trees; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "value/typed_value.h"
#include "vyr/eval_context.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/expression_nodes.h"

namespace ovpolicy::policy::schemavalidate {

/// Reports whether `name` is a root that the schema types: `attrs` or `prior_attrs`.
bool IsSchemaRoot(std::string_view name);

/// The root variable name that `expr` reads through, or none: indexes with constant keys,
/// parentheses, splats and relative traversals lead to their source.
std::optional<std::string> SchemaExpressionRoot(const vyr::vyrsyntax::Expression& expr);

/// The absolute traversal `expr` stands for, an index with a constant key included; none for a
/// splat or anything that is no static reference.
std::optional<vyr::Traversal> SchemaTraversal(const vyr::vyrsyntax::Expression& expr);

/// `t` with every string index into an object value turned into an attribute step, so a
/// misspelt key reads as a missing attribute; `t` itself when its root does not resolve.
vyr::Traversal NormalizeObjectIndexes(const vyr::Traversal& t, const vyr::EvalContext* ctx);

/// Reports whether `key`, an index step's key, is a known string that is neither null nor
/// marked: the keys that object reads are normalized from.
bool IsStringKey(const value::TypedValue& key);

/// Whether `NormalizeObjectIndexes` may change `t`: a step after the root indexes by a known,
/// unmarked string. Without one, `t` is its own normal form.
bool HasStringIndexes(const vyr::Traversal& t);

/// The diagnostics of resolving the normal form of `t` in `ctx`.
vyr::Diagnostics TraverseNormalized(const vyr::Traversal& t, const vyr::EvalContext* ctx);

}  // namespace ovpolicy::policy::schemavalidate
