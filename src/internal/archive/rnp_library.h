// The OpenPGP library, loaded on first use: only a signature check needs it, so no other run
// pays for loading it and its dependencies at start-up.
#pragma once

#include <rnp/rnp.h>

#include "errors/error.h"

// Thread-safety: loaded once under std::call_once; the table is read-only afterwards.
namespace ovpolicy::internal::archive {

/// The library functions a signature check calls.
struct RnpLibrary {
  decltype(&::rnp_ffi_create) ffi_create;
  decltype(&::rnp_ffi_destroy) ffi_destroy;
  decltype(&::rnp_input_from_memory) input_from_memory;
  decltype(&::rnp_input_destroy) input_destroy;
  decltype(&::rnp_import_keys) import_keys;
  decltype(&::rnp_set_timestamp) set_timestamp;
  decltype(&::rnp_op_verify_detached_create) op_verify_detached_create;
  decltype(&::rnp_op_verify_execute) op_verify_execute;
  decltype(&::rnp_op_verify_get_signature_count) op_verify_get_signature_count;
  decltype(&::rnp_op_verify_get_signature_at) op_verify_get_signature_at;
  decltype(&::rnp_op_verify_signature_get_status) op_verify_signature_get_status;
  decltype(&::rnp_op_verify_destroy) op_verify_destroy;
  decltype(&::rnp_result_to_string) result_to_string;
  decltype(&::rnp_op_verify_signature_get_key) op_verify_signature_get_key;
  decltype(&::rnp_key_handle_destroy) key_handle_destroy;
  decltype(&::rnp_key_is_primary) key_is_primary;
  decltype(&::rnp_key_is_revoked) key_is_revoked;
  decltype(&::rnp_key_valid_till64) key_valid_till64;
  decltype(&::rnp_key_export) key_export;
  decltype(&::rnp_output_to_memory) output_to_memory;
  decltype(&::rnp_output_memory_get_buf) output_memory_get_buf;
  decltype(&::rnp_output_destroy) output_destroy;
};

/// The loaded library; "loading the OpenPGP library: ..." when it or a function is missing.
/// The outcome of the first call is kept.
errors::Result<const RnpLibrary*> LoadRnp();

}  // namespace ovpolicy::internal::archive
