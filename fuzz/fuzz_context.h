// The evaluation context the fuzz targets evaluate expressions with.
#pragma once

#include <memory>

#include "vyr/eval_context.h"

namespace ovpolicy::fuzz {

/// Returns a shared context with the case functions and a few variables of every kind (a string,
/// numbers, a list, a map, an object, a null, unknowns, a marked value); built once, read-only.
const vyr::EvalContext* FuzzContext();

}  // namespace ovpolicy::fuzz
