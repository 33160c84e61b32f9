// libzip, loaded on first use: only unpacking or hashing a provider archive needs it, so no
// other run pays for loading it and its compression and crypto libraries at start-up.
#pragma once

#include <zip.h>

#include "errors/error.h"

// Thread-safety: loaded once under std::call_once; the table is read-only afterwards.
namespace ovpolicy::internal::archive {

/// The libzip functions the archive reader calls.
struct ZipLibrary {
  decltype(&::zip_open) open;
  decltype(&::zip_discard) discard;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_get_name) get_name;
  decltype(&::zip_get_error) get_error;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_file_get_error) file_get_error;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_error_fini) error_fini;
};

/// The loaded library; "loading the zip library: ..." when it or a function is missing. The
/// outcome of the first call is kept.
errors::Result<const ZipLibrary*> LoadZip();

/// The loaded library; only called once `LoadZip` succeeded (fatal otherwise).
const ZipLibrary& Zip();

}  // namespace ovpolicy::internal::archive
