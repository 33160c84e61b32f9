// Extra data that callers attach to diagnostics, and the wrapper chain between extras.
#pragma once

// Thread-safety: immutable; safe to share.

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace ovpolicy::vyr {

/// Root of every value that can sit in a diagnostic's `Extra` field. Derive from it virtually
/// (`class X : public virtual ExtraValue`) so one class can implement several extra interfaces.
class ExtraValue {
 public:
  virtual ~ExtraValue() = default;
};

/// A shared, immutable extra value; null means "no extra".
using ExtraPtr = std::shared_ptr<const ExtraValue>;

/// An extra that wraps another one; `DiagnosticExtra` looks through the chain.
class DiagnosticExtraUnwrapper : public virtual ExtraValue {
 public:
  /// Returns the extra wrapped by this one (null when there is none).
  virtual ExtraPtr UnwrapDiagnosticExtra() const = 0;
};

/// Returns the first value of kind `T` along the chain that starts at `extra`, or null.
/// An abstract `T` (an interface) matches any value that implements it; a concrete `T`
/// matches only a value whose dynamic type is exactly `T`.
template <class T>
std::shared_ptr<const T> FindExtra(ExtraPtr extra) {
  // The chain is walked iteratively: a long chain costs no stack.
  while (extra) {
    if constexpr (std::is_abstract_v<T>) {
      if (auto hit = std::dynamic_pointer_cast<const T>(extra)) return hit;
    } else {
      const auto& held = *extra;  // typeid of a plain reference: no side effect to warn about
      if (typeid(held) == typeid(T)) {
        // The value is a whole `T`: its most derived address is the `T`, found without the
        // search of the class graph that a cast from the virtual base would make.
        const auto* whole = static_cast<const T*>(dynamic_cast<const void*>(extra.get()));
        return std::shared_ptr<const T>(std::move(extra), whole);
      }
    }
    const auto* wrapper = dynamic_cast<const DiagnosticExtraUnwrapper*>(extra.get());
    if (wrapper == nullptr) return nullptr;
    extra = wrapper->UnwrapDiagnosticExtra();
  }
  return nullptr;
}

}  // namespace ovpolicy::vyr
