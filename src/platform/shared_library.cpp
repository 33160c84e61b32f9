/*
 * Opens the library, hands each address found by dlsym to its table entry, and reports a missing
 * function only after the whole table has been gone through.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace ovpolicy::platform {

std::optional<errors::Error> LoadSharedLibrary(const char* soname, std::string_view what,
                                               std::initializer_list<LibrarySymbol> table) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return errors::Error(std::string(what) + ": " + (why != nullptr ? why : soname));
  }
  const char* missing = nullptr;
  for (const LibrarySymbol& s : table) {
    void* address = ::dlsym(handle, s.Name());
    // Stored before the null check, so a pointer whose function is missing becomes null instead of
    // keeping its old value.
    s.Set(address);
    if (address == nullptr && missing == nullptr) missing = s.Name();
  }
  if (missing != nullptr)
    return errors::Error(std::string(what) + ": " + soname + " has no " + missing);
  return std::nullopt;
}

}  // namespace ovpolicy::platform
