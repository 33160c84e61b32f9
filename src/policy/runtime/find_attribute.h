// The attribute of the target that a condition is about.
#pragma once

#include <optional>
#include <vector>

#include "policy/runtime/variable_list.h"
#include "value/path.h"
#include "vyr/expression.h"
#include "vyr/traversal.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::runtime {

/// The one-step path `.NAME` when exactly one of the condition's traversals reads an attribute
/// of `attrs` (`attrs.NAME...`); none otherwise. Traversals are counted, not names, so naming
/// one attribute twice gives none.
std::optional<value::ValuePath> FindAttribute(const vyr::Expression& condition);
/// The same for the condition's variables (`Expression::Variables`).
std::optional<value::ValuePath> FindAttribute(const std::vector<vyr::Traversal>& variables);
/// The same for the variables of an expression's references (`ExpressionRefs::Variables`).
std::optional<value::ValuePath> FindAttribute(const VariableList& variables);

}  // namespace ovpolicy::policy::runtime
