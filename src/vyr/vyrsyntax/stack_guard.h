// The stack guard of native parsing and evaluation (shared with the other readers).
#pragma once

#include "stackguard/stack_guard.h"

namespace ovpolicy::vyr::vyrsyntax {

using stackguard::kStackGuardMargin;
using stackguard::StackBeyond;
using stackguard::ThreadStackLimit;

}  // namespace ovpolicy::vyr::vyrsyntax
