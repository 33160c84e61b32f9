// The results of the latest calls of pure functions, so that a call repeated on the very same
// argument values (a condition and its error message computing one call) is not run again.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "value/function.h"
#include "value/typed_value.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The results of the latest successful calls of pure functions on this thread, by function
/// and argument values: a call on the same argument handles as a kept call (`IsSame`) takes
/// its result instead of running the function again.
/// Thread-safety: each thread has a table of its own; the values it holds are immutable.
class CallMemo {
 public:
  /// The most arguments of a call kept.
  static constexpr std::size_t kMaxArgs = 4;

  /// Whether a call of `fn` on `args` may be kept: a pure function, at most `kMaxArgs`
  /// arguments, each of a primitive type or a collection or tuple of primitives.
  static bool Keepable(const value::Function& fn, std::span<const value::TypedValue> args);
  /// The result kept for `fn` on `args`, or null; valid until the next `Keep` on this thread.
  static const value::TypedValue* Find(const value::Function& fn,
                                       std::span<const value::TypedValue> args);
  /// Keeps `result` of `fn` on `args`, which `Keepable` allows, in place of the call kept in
  /// its slot; holds the function and the values until they are replaced.
  static void Keep(const std::shared_ptr<const value::Function>& fn,
                   std::span<const value::TypedValue> args, value::TypedValue result);
};

}  // namespace ovpolicy::vyr::vyrsyntax
