#include "internal/archive/rnp_library.h"

#include <mutex>
#include <optional>
#include <string>

#include "platform/shared_library.h"

namespace ovpolicy::internal::archive {
namespace {

errors::Result<const RnpLibrary*> Load() {
  static RnpLibrary lib;
  if (auto err = platform::LoadSharedLibrary(
          OVPOLICY_RNP_LIBRARY, "loading the OpenPGP library",
          {
              {"rnp_ffi_create", lib.ffi_create},
              {"rnp_ffi_destroy", lib.ffi_destroy},
              {"rnp_input_from_memory", lib.input_from_memory},
              {"rnp_input_destroy", lib.input_destroy},
              {"rnp_import_keys", lib.import_keys},
              {"rnp_set_timestamp", lib.set_timestamp},
              {"rnp_op_verify_detached_create", lib.op_verify_detached_create},
              {"rnp_op_verify_execute", lib.op_verify_execute},
              {"rnp_op_verify_get_signature_count", lib.op_verify_get_signature_count},
              {"rnp_op_verify_get_signature_at", lib.op_verify_get_signature_at},
              {"rnp_op_verify_signature_get_status", lib.op_verify_signature_get_status},
              {"rnp_op_verify_destroy", lib.op_verify_destroy},
              {"rnp_result_to_string", lib.result_to_string},
              {"rnp_op_verify_signature_get_key", lib.op_verify_signature_get_key},
              {"rnp_key_handle_destroy", lib.key_handle_destroy},
              {"rnp_key_is_primary", lib.key_is_primary},
              {"rnp_key_is_revoked", lib.key_is_revoked},
              {"rnp_key_valid_till64", lib.key_valid_till64},
              {"rnp_key_export", lib.key_export},
              {"rnp_output_to_memory", lib.output_to_memory},
              {"rnp_output_memory_get_buf", lib.output_memory_get_buf},
              {"rnp_output_destroy", lib.output_destroy},
          })) {
    return *err;
  }
  return &lib;
}

}  // namespace

errors::Result<const RnpLibrary*> LoadRnp() {
  static std::once_flag once;
  static std::optional<errors::Result<const RnpLibrary*>> loaded;
  std::call_once(once, [] { loaded = Load(); });
  return *loaded;
}

}  // namespace ovpolicy::internal::archive
