/*
 * Loads the OpenPGP library at run time and fills a table of its functions, so the program itself
 * needs no link to it. LoadRnp is the way in: its first call runs Load, which opens the library
 * and looks up each function by name, and every later call gets the stored outcome. The table is
 * handed out only when complete, so callers need not check single entries for null.
 */
#include "internal/providerschema/rnp_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

namespace ovpolicy::internal::providerschema {
namespace {

// Keeps just the first name that wasn't found. If both rnp_key_export and rnp_output_destroy are
// absent, the error names rnp_key_export, which is looked up earlier.
template <typename F>
bool Resolve(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (out == nullptr && missing.empty()) missing = name;
  return out != nullptr;
}

errors::Result<const RnpLibrary*> Load() {
  // Static, so the pointer handed to callers stays valid until the program ends.
  static RnpLibrary lib;
  // RTLD_LOCAL keeps its symbols (and those of its crypto back end) out of global lookup.
  void* handle = ::dlopen(OVPOLICY_RNP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and kept; the library's path
    // stands in when there is none.
    const char* why = ::dlerror();
    return errors::Error(std::string("loading the OpenPGP library: ") + (why != nullptr ? why : OVPOLICY_RNP_LIBRARY));
  }
  std::string missing;
  // The lookups all run before `missing` is checked. Each name must match the signature of its
  // table entry, because the cast in Resolve hides a mismatch from the compiler. A new entry in
  // the table needs its line here, or it stays null.
  Resolve(handle, "rnp_ffi_create", lib.ffi_create, missing);
  Resolve(handle, "rnp_ffi_destroy", lib.ffi_destroy, missing);
  Resolve(handle, "rnp_input_from_memory", lib.input_from_memory, missing);
  Resolve(handle, "rnp_input_destroy", lib.input_destroy, missing);
  Resolve(handle, "rnp_import_keys", lib.import_keys, missing);
  Resolve(handle, "rnp_set_timestamp", lib.set_timestamp, missing);
  Resolve(handle, "rnp_op_verify_detached_create", lib.op_verify_detached_create, missing);
  Resolve(handle, "rnp_op_verify_execute", lib.op_verify_execute, missing);
  Resolve(handle, "rnp_op_verify_get_signature_count", lib.op_verify_get_signature_count, missing);
  Resolve(handle, "rnp_op_verify_get_signature_at", lib.op_verify_get_signature_at, missing);
  Resolve(handle, "rnp_op_verify_signature_get_status", lib.op_verify_signature_get_status, missing);
  Resolve(handle, "rnp_op_verify_destroy", lib.op_verify_destroy, missing);
  Resolve(handle, "rnp_result_to_string", lib.result_to_string, missing);
  Resolve(handle, "rnp_op_verify_signature_get_key", lib.op_verify_signature_get_key, missing);
  Resolve(handle, "rnp_key_handle_destroy", lib.key_handle_destroy, missing);
  Resolve(handle, "rnp_key_is_primary", lib.key_is_primary, missing);
  Resolve(handle, "rnp_key_is_revoked", lib.key_is_revoked, missing);
  Resolve(handle, "rnp_key_valid_till64", lib.key_valid_till64, missing);
  Resolve(handle, "rnp_key_export", lib.key_export, missing);
  Resolve(handle, "rnp_output_to_memory", lib.output_to_memory, missing);
  Resolve(handle, "rnp_output_memory_get_buf", lib.output_memory_get_buf, missing);
  Resolve(handle, "rnp_output_destroy", lib.output_destroy, missing);
  if (!missing.empty()) {
    // The handle stays open: a library without one of these is not used, but never unloaded
    // under a caller that might still hold one of its pointers.
    return errors::Error("loading the OpenPGP library: " + std::string(OVPOLICY_RNP_LIBRARY) + " has no " + missing);
  }
  return &lib;
}

}  // namespace

errors::Result<const RnpLibrary*> LoadRnp() {
  static std::once_flag once;
  static std::optional<errors::Result<const RnpLibrary*>> loaded;
  // Threads that call at the same time wait here until Load is done. A failure is stored like a
  // success, so it isn't tried again while the program runs.
  std::call_once(once, [] { loaded = Load(); });
  return *loaded;
}

}  // namespace ovpolicy::internal::providerschema
