// How the process ends once its command is done. The program may declare that it ends without
// its exit handlers; a command then leaves what it built (memory only: no child, thread, file or
// connection) to go with the process, instead of destroying it piece by piece after its last
// line is out.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Thread-safety: the two functions may be called from any thread; a `Leftovers` is used from one.
namespace ovpolicy::lifetime {

/// Declares that the process ends as soon as its command returns, without exit handlers. Called
/// once by the program before its command runs.
void EndWithoutTeardown();

/// Whether `EndWithoutTeardown` was declared.
bool EndsWithoutTeardown();

/// The values one run builds. Destroyed in the reverse order they were held, like locals; when
/// the process ends without teardown they are left to it instead.
class Leftovers {
 public:
  Leftovers() = default;
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers();

  /// Takes `value` and returns it at an address that stays put until the holder goes.
  template <class T>
  std::decay_t<T>& Hold(T&& value) {
    return Make<std::decay_t<T>>(std::forward<T>(value));
  }

  /// Makes a `T` from `args` in place, held like `Hold`'s values.
  template <class T, class... Args>
  T& Make(Args&&... args) {
    auto held = std::make_shared<T>(std::forward<Args>(args)...);
    items_.push_back(held);
    return *held;
  }

 private:
  std::vector<std::shared_ptr<void>> items_;
};

}  // namespace ovpolicy::lifetime
