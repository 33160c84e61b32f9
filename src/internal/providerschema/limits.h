// The bound on what is read into memory from files and servers.
#pragma once

#include <cstddef>
#include <string>

#include "errors/error.h"

// Thread-safety: stateless.
namespace ovpolicy::internal::providerschema {

/// Bodies, documents and files read whole stop here (32 MiB).
inline constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;

/// The text "response body of NAME is larger than MAX bytes".
errors::Error TooLarge(const std::string& name, std::size_t max);

/// Reads the file at `path` whole; fails on an open or read error ("open PATH: MESSAGE"), or
/// past `max` bytes. `missing`, when given, is set when the file does not exist.
errors::Result<std::string> ReadBounded(const std::string& path, std::size_t max, bool* missing = nullptr);

}  // namespace ovpolicy::internal::providerschema
