/*
 * Binds libzip at run time and hands out one table of its functions. LoadZip runs Load once and
 * keeps its outcome, error or success; on success Load also publishes the table's address, which
 * Zip reads without a lock. Callers must therefore see LoadZip succeed before anything calls Zip.
 */
#include "internal/archive/zip_library.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "errors/fatal.h"
#include "platform/shared_library.h"

namespace ovpolicy::internal::archive {
namespace {

std::atomic<const ZipLibrary*> loadedLibrary{nullptr};

errors::Result<const ZipLibrary*> Load() {
  // Static, because the pointer handed out must stay valid after this call.
  static ZipLibrary lib;
  if (auto err = platform::LoadSharedLibrary(
          OVPOLICY_ZIP_LIBRARY, "loading the zip library",
          {
              {"zip_open", lib.Open},
              {"zip_discard", lib.Discard},
              {"zip_get_num_entries", lib.GetNumEntries},
              {"zip_get_name", lib.GetName},
              {"zip_get_error", lib.GetError},
              {"zip_file_get_external_attributes", lib.FileGetExternalAttributes},
              {"zip_fopen_index", lib.FopenIndex},
              {"zip_fread", lib.Fread},
              {"zip_fclose", lib.Fclose},
              {"zip_file_get_error", lib.FileGetError},
              {"zip_error_init_with_code", lib.ErrorInitWithCode},
              {"zip_error_strerror", lib.ErrorStrerror},
              {"zip_error_fini", lib.ErrorFini},
          })) {
    return *err;
  }
  // Stored only after loading succeeded; the release order pairs with the acquire load in Zip, so
  // a thread that sees the pointer also sees the filled table.
  loadedLibrary.store(&lib, std::memory_order_release);
  return &lib;
}

}  // namespace

errors::Result<const ZipLibrary*> LoadZip() {
  static std::once_flag once;
  static std::optional<errors::Result<const ZipLibrary*>> loaded;
  std::call_once(once, [] { loaded = Load(); });
  return *loaded;
}

const ZipLibrary& Zip() {
  const ZipLibrary* lib = loadedLibrary.load(std::memory_order_acquire);
  if (lib == nullptr) errors::Fatal("archive: libzip used before it was loaded");
  return *lib;
}

}  // namespace ovpolicy::internal::archive
