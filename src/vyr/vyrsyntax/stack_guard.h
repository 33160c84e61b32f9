// How far the calling thread's stack may still grow: the guard of recursive parsing and
// evaluation, so that deep input gets a diagnostic instead of a stack overflow.
#pragma once

#include <cstddef>

namespace ovpolicy::vyr::vyrsyntax {

/// The stack left free below the deepest check: room for the frames between two checks and
/// for the callers' work after the recursion returns.
inline constexpr std::size_t kStackGuardMargin = 256 * 1024;

/// The lowest address this thread's stack may reach, less `kStackGuardMargin`; null when the
/// stack's extent cannot be known (only the level limits apply then).
const char* ThreadStackLimit();

/// Reports whether the caller's frame lies below `limit` (false for a null limit).
inline bool StackBeyond(const char* limit) {
  return limit != nullptr && static_cast<const char*>(__builtin_frame_address(0)) < limit;
}

}  // namespace ovpolicy::vyr::vyrsyntax
