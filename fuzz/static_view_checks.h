// Checks of the static views (keyword, traversal, list, map, call) of an expression of either
// syntax.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <cstddef>

#include "source_text.h"
#include "vyr/expression.h"
#include "vyr/traversal.h"

namespace ovpolicy::fuzz {

/// Reports whether two traversals have the same steps: kinds, names and keys (ranges aside).
bool SameTraversal(const vyr::Traversal& a, const vyr::Traversal& b);

/// Reads `expr` through every static view and checks each answer: a keyword is a one-step
/// traversal of that name; a traversal is absolute and lies in the expression; list elements,
/// map keys and values, and a call's name and arguments lie in the expression; a refused view
/// reports exactly one error. Then does the same for the elements, keys, values and arguments
/// found, one expression per unit of `budget` (which it uses up).
void ExpectStaticViews(const vyr::Expression& expr, const SourceText& text, std::size_t& budget);

/// Expects every variable `expr` refers to to be an absolute traversal lying in `text`.
void ExpectVariables(const vyr::Expression& expr, const SourceText& text);

}  // namespace ovpolicy::fuzz
