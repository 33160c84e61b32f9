// How much of the calling thread's stack recursion may still use. Every recursive reader and
// evaluator of the language (both parsers, both evaluators, type constraints, the decoder) asks
// `StackNearlyExhausted()` before it goes one level deeper and reports deep input with its own
// diagnostic ("Nesting too deep", ...) instead of overflowing the stack. The level limits of
// those readers decide on ordinary stacks; this test decides on small ones.
#pragma once

// Thread-safety: per-thread state; safe from any thread.

#include <cstddef>
#include <cstdint>

namespace ovpolicy::vyr {

/// The stack kept free below the deepest level a recursion may reach, on a stack of at least
/// twice this size (a smaller stack keeps half of itself free): room for the frames between
/// two tests and for the work done once a recursion stops (building its diagnostic).
inline constexpr std::size_t kStackReserve = 256 * 1024;

/// When the stack's extent cannot be learnt, the thread is assumed to have this much stack
/// below the frame of its first test (fail closed: a small budget, never an unbounded one).
inline constexpr std::size_t kAssumedStackSize = 128 * 1024;

namespace detail {

/// The addresses of a thread's stack where recursion may go one level deeper: [Low, High).
/// Both zero until the thread's first test notes its stack. `Refusals` counts the tests that
/// answered "exhausted".
struct StackWindow {
  std::uintptr_t Low = 0;
  std::uintptr_t High = 0;
  std::uint64_t Refusals = 0;
};

/// The calling thread's window (constant-initialised, so reading it costs no call).
extern constinit thread_local StackWindow tlsStackWindow;

/// The slow path of `StackNearlyExhausted`: notes the thread's stack on its first test, and
/// judges a frame outside the window.
bool StackNearlyExhaustedSlow(std::uintptr_t frame);

}  // namespace detail

/// True when the calling thread's stack is so nearly used up that a recursion must not go one
/// level deeper. Cheap: the first test on a thread notes its stack bounds once; later tests
/// compare the current frame with them. Fails closed: a stack whose extent is unknown counts
/// as `kAssumedStackSize` long, a small one keeps half of itself free, and a frame outside the
/// thread's own stack (code running on a stack of its own making) is always "exhausted".
inline bool StackNearlyExhausted() {
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const detail::StackWindow& w = detail::tlsStackWindow;
  if (frame >= w.Low && frame < w.High) [[likely]]
    return false;
  return detail::StackNearlyExhaustedSlow(frame);
}

/// How many times `StackNearlyExhausted` answered true on the calling thread. A result built
/// while this count changed was cut short by this thread's stack and may differ on another
/// thread, so code that keeps results for every thread compares it before and after.
inline std::uint64_t StackRefusals() { return detail::tlsStackWindow.Refusals; }

}  // namespace ovpolicy::vyr
