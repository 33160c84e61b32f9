// The bound on what is read into memory from files and servers.
#pragma once

#include <cstddef>
#include <string>

#include "errors/error.h"

// Thread-safety: stateless.
namespace ovpolicy::internal::limits {

/// Response bodies, and the documents of a mirror (on a server or in a directory), stop here
/// (32 MiB). Other files read whole stop at the files' bound, `platform::kMaxFileBytes`.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;

/// The text "response body of NAME is larger than MAX bytes".
errors::Error TooLarge(const std::string& name, std::size_t max);

/// Reads the regular file at `path` whole; fails on an open or read error ("open PATH: MESSAGE"),
/// on anything but a regular file ("open PATH: not a regular file (a named pipe)"), or past `max`
/// bytes ("read PATH: larger than MAX bytes"). A file that does not exist fails with kind
/// `errors::Kind::NotFound`.
errors::Result<std::string> ReadBounded(const std::string& path, std::size_t max);

}  // namespace ovpolicy::internal::limits
