// The OpenPGP library, loaded on first use: only a signature check needs it, so no other run
// pays for loading it and its dependencies at start-up.
#pragma once

#include <rnp/rnp.h>

#include "errors/error.h"

// Thread-safety: loaded once under std::call_once; the table is read-only afterwards.
namespace ovpolicy::internal::archive {

/// The library functions a signature check calls.
struct RnpLibrary {
  decltype(&::rnp_ffi_create) FfiCreate;
  decltype(&::rnp_ffi_destroy) FfiDestroy;
  decltype(&::rnp_input_from_memory) InputFromMemory;
  decltype(&::rnp_input_destroy) InputDestroy;
  decltype(&::rnp_import_keys) ImportKeys;
  decltype(&::rnp_set_timestamp) SetTimestamp;
  decltype(&::rnp_op_verify_detached_create) OpVerifyDetachedCreate;
  decltype(&::rnp_op_verify_execute) OpVerifyExecute;
  decltype(&::rnp_op_verify_get_signature_count) OpVerifyGetSignatureCount;
  decltype(&::rnp_op_verify_get_signature_at) OpVerifyGetSignatureAt;
  decltype(&::rnp_op_verify_signature_get_status) OpVerifySignatureGetStatus;
  decltype(&::rnp_op_verify_destroy) OpVerifyDestroy;
  decltype(&::rnp_result_to_string) ResultToString;
  decltype(&::rnp_op_verify_signature_get_key) OpVerifySignatureGetKey;
  decltype(&::rnp_key_handle_destroy) KeyHandleDestroy;
  decltype(&::rnp_key_is_primary) KeyIsPrimary;
  decltype(&::rnp_key_is_revoked) KeyIsRevoked;
  decltype(&::rnp_key_valid_till64) KeyValidTill64;
  decltype(&::rnp_key_export) KeyExport;
  decltype(&::rnp_output_to_memory) OutputToMemory;
  decltype(&::rnp_output_memory_get_buf) OutputMemoryGetBuf;
  decltype(&::rnp_output_destroy) OutputDestroy;
};

/// The loaded library; "loading the OpenPGP library: ..." when it or a function is missing.
/// The outcome of the first call is kept.
errors::Result<const RnpLibrary*> LoadRnp();

}  // namespace ovpolicy::internal::archive
