// The decimal integers of the handshake line.
#pragma once

#include <cstdint>
#include <string_view>

#include "errors/error.h"

// Thread-safety: pure functions.
namespace ovpolicy::plugrine {

/// Reads an optional sign and decimal digits (leading zeros allowed) as a 64-bit integer.
/// Errors: `invalid decimal integer "TEXT"`, `decimal integer "TEXT" is out of range`.
errors::Result<std::int64_t> ParseDecimal(std::string_view text);

}  // namespace ovpolicy::plugrine
