// libzip, loaded on first use: only unpacking or hashing a provider archive needs it, so no
// other run pays for loading it and its compression and crypto libraries at start-up.
#pragma once

#include <zip.h>

#include "errors/error.h"

// Thread-safety: loaded once under std::call_once; the table is read-only afterwards.
namespace ovpolicy::internal::archive {

/// The libzip functions the archive reader calls.
struct ZipLibrary {
  decltype(&::zip_open) Open;
  decltype(&::zip_discard) Discard;
  decltype(&::zip_get_num_entries) GetNumEntries;
  decltype(&::zip_get_name) GetName;
  decltype(&::zip_get_error) GetError;
  decltype(&::zip_file_get_external_attributes) FileGetExternalAttributes;
  decltype(&::zip_fopen_index) FopenIndex;
  decltype(&::zip_fread) Fread;
  decltype(&::zip_fclose) Fclose;
  decltype(&::zip_file_get_error) FileGetError;
  decltype(&::zip_error_init_with_code) ErrorInitWithCode;
  decltype(&::zip_error_strerror) ErrorStrerror;
  decltype(&::zip_error_fini) ErrorFini;
};

/// The loaded library; "loading the zip library: ..." when it or a function is missing. The
/// outcome of the first call is kept.
errors::Result<const ZipLibrary*> LoadZip();

/// The loaded library; only called once `LoadZip` succeeded (fatal otherwise).
const ZipLibrary& Zip();

}  // namespace ovpolicy::internal::archive
