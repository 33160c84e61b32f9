/*
 * Fills a table of function pointers from a shared library by symbol name and hands every caller a
 * pointer to that one table. LoadRnp runs Load once and keeps its outcome, so a failure is
 * repeated to later callers without another attempt.
 */
#include "internal/archive/rnp_library.h"

#include <mutex>
#include <optional>
#include <string>

#include "platform/shared_library.h"

namespace ovpolicy::internal::archive {
namespace {

// Each symbol name is paired with the field that receives its address; a new library function
// needs both a field in RnpLibrary and a line here.
errors::Result<const RnpLibrary*> Load() {
  // Static, because the returned pointer must stay valid after this function ends.
  static RnpLibrary lib;
  if (auto err = platform::LoadSharedLibrary(
          OVPOLICY_RNP_LIBRARY, "loading the OpenPGP library",
          {
              {"rnp_ffi_create", lib.FfiCreate},
              {"rnp_ffi_destroy", lib.FfiDestroy},
              {"rnp_input_from_memory", lib.InputFromMemory},
              {"rnp_input_destroy", lib.InputDestroy},
              {"rnp_import_keys", lib.ImportKeys},
              {"rnp_set_timestamp", lib.SetTimestamp},
              {"rnp_op_verify_detached_create", lib.OpVerifyDetachedCreate},
              {"rnp_op_verify_execute", lib.OpVerifyExecute},
              {"rnp_op_verify_get_signature_count", lib.OpVerifyGetSignatureCount},
              {"rnp_op_verify_get_signature_at", lib.OpVerifyGetSignatureAt},
              {"rnp_op_verify_signature_get_status", lib.OpVerifySignatureGetStatus},
              {"rnp_op_verify_destroy", lib.OpVerifyDestroy},
              {"rnp_result_to_string", lib.ResultToString},
              {"rnp_op_verify_signature_get_key", lib.OpVerifySignatureGetKey},
              {"rnp_key_handle_destroy", lib.KeyHandleDestroy},
              {"rnp_key_is_primary", lib.KeyIsPrimary},
              {"rnp_key_is_revoked", lib.KeyIsRevoked},
              {"rnp_key_valid_till64", lib.KeyValidTill64},
              {"rnp_key_export", lib.KeyExport},
              {"rnp_output_to_memory", lib.OutputToMemory},
              {"rnp_output_memory_get_buf", lib.OutputMemoryGetBuf},
              {"rnp_output_destroy", lib.OutputDestroy},
          })) {
    return *err;
  }
  return &lib;
}

}  // namespace

errors::Result<const RnpLibrary*> LoadRnp() {
  static std::once_flag once;
  // Empty until the first call has finished. std::call_once makes concurrent callers wait for
  // that, so the dereference below finds a value.
  static std::optional<errors::Result<const RnpLibrary*>> loaded;
  std::call_once(once, [] { loaded = Load(); });
  return *loaded;
}

}  // namespace ovpolicy::internal::archive
