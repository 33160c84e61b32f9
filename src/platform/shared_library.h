// Loading a shared library by its soname at run time and resolving a table of its functions:
// for the libraries only some runs need, so that no other run pays for loading them.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>

#include "errors/error.h"

// Thread-safety: LoadSharedLibrary may run on any thread; each caller keeps its own table and
// makes sure one thread at a time fills it (its loaders do it under std::call_once).
namespace ovpolicy::platform {

/// An entry of a library's table: the name of a function and the pointer that receives it.
class LibrarySymbol {
 public:
  template <class F>
  requires std::is_function_v<std::remove_pointer_t<F>> LibrarySymbol(const char* name, F& out)
      : name_(name), out_(&out), store_(&Store<F>) {}  // NOLINT: implicit

  /// The function's name in the library.
  const char* Name() const { return name_; }
  /// Sets the pointer to `address` (null when the library lacks the function).
  void Set(void* address) const { store_(out_, address); }

 private:
  template <class F>
  static void Store(void* out, void* address) {
    *static_cast<F*>(out) = reinterpret_cast<F>(address);
  }

  const char* name_;
  void* out_;
  void (*store_)(void*, void*);
};

/// Opens the shared library `soname` and sets every pointer of `table`. Its symbols, and those
/// of the libraries it brings, stay out of global lookup. Fails with "<what>: <the dynamic
/// loader's reason>" when it cannot be opened, or "<what>: <soname> has no <name>" for the first
/// function it lacks. An opened library is never unloaded, after a failure too: a caller may
/// already hold one of its pointers.
std::optional<errors::Error> LoadSharedLibrary(const char* soname, std::string_view what,
                                               std::initializer_list<LibrarySymbol> table);

}  // namespace ovpolicy::platform
