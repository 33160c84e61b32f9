/*
 * Loads the zip library at run time and offers its functions in two steps. LoadZip opens it once
 * and reports any failure; after it has succeeded, Zip gives the function table from any thread
 * without a lock or an error to handle. The two share loadedLibrary, which stays null until the
 * table is complete.
 */
#include "internal/providerschema/zip_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "errors/fatal.h"

namespace ovpolicy::internal::providerschema {
namespace {

std::atomic<const ZipLibrary*> loadedLibrary{nullptr};

// Lookups go on after a miss, but `missing` keeps the first name, so the error points at one
// definite function.
template <typename F>
void Resolve(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (out == nullptr && missing.empty()) missing = name;
}

errors::Result<const ZipLibrary*> Load() {
  static ZipLibrary lib;
  // RTLD_LOCAL keeps its symbols, and those of the libraries it brings, out of global lookup.
  void* handle = ::dlopen(OVPOLICY_ZIP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return errors::Error(std::string("loading the zip library: ") + (why != nullptr ? why : OVPOLICY_ZIP_LIBRARY));
  }
  std::string missing;
  // Every entry is required: one absent function makes the whole load fail, so code using the
  // table never meets a null pointer.
  Resolve(handle, "zip_open", lib.open, missing);
  Resolve(handle, "zip_discard", lib.discard, missing);
  Resolve(handle, "zip_get_num_entries", lib.get_num_entries, missing);
  Resolve(handle, "zip_get_name", lib.get_name, missing);
  Resolve(handle, "zip_get_error", lib.get_error, missing);
  Resolve(handle, "zip_file_get_external_attributes", lib.file_get_external_attributes, missing);
  Resolve(handle, "zip_fopen_index", lib.fopen_index, missing);
  Resolve(handle, "zip_fread", lib.fread, missing);
  Resolve(handle, "zip_fclose", lib.fclose, missing);
  Resolve(handle, "zip_file_get_error", lib.file_get_error, missing);
  Resolve(handle, "zip_error_init_with_code", lib.error_init_with_code, missing);
  Resolve(handle, "zip_error_strerror", lib.error_strerror, missing);
  Resolve(handle, "zip_error_fini", lib.error_fini, missing);
  if (!missing.empty()) {
    // The handle stays open: a library without one of these is not used, but never unloaded.
    return errors::Error("loading the zip library: " + std::string(OVPOLICY_ZIP_LIBRARY) + " has no " + missing);
  }
  // Stored last and with release order, so a thread that reads the pointer in Zip also sees every
  // entry written above.
  loadedLibrary.store(&lib, std::memory_order_release);
  return &lib;
}

}  // namespace

errors::Result<const ZipLibrary*> LoadZip() {
  static std::once_flag once;
  static std::optional<errors::Result<const ZipLibrary*>> loaded;
  // Runs Load once even when threads race, and keeps its result, failure included; later calls
  // don't try again.
  std::call_once(once, [] { loaded = Load(); });
  return *loaded;
}

const ZipLibrary& Zip() {
  const ZipLibrary* lib = loadedLibrary.load(std::memory_order_acquire);
  // Calling this before LoadZip, or after it failed, is a programming error and ends here, not in
  // a call through a null pointer.
  if (lib == nullptr) errors::Fatal("providerschema: libzip used before it was loaded");
  return *lib;
}

}  // namespace ovpolicy::internal::providerschema
