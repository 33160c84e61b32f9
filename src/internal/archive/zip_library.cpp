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
  static ZipLibrary lib;
  if (auto err = platform::LoadSharedLibrary(
          OVPOLICY_ZIP_LIBRARY, "loading the zip library",
          {
              {"zip_open", lib.open},
              {"zip_discard", lib.discard},
              {"zip_get_num_entries", lib.get_num_entries},
              {"zip_get_name", lib.get_name},
              {"zip_get_error", lib.get_error},
              {"zip_file_get_external_attributes", lib.file_get_external_attributes},
              {"zip_fopen_index", lib.fopen_index},
              {"zip_fread", lib.fread},
              {"zip_fclose", lib.fclose},
              {"zip_file_get_error", lib.file_get_error},
              {"zip_error_init_with_code", lib.error_init_with_code},
              {"zip_error_strerror", lib.error_strerror},
              {"zip_error_fini", lib.error_fini},
          })) {
    return *err;
  }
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
