// A stored-entry zip writer for tests: it also writes what zip libraries refuse to (repeated
// and odd names, Unix and MS-DOS attributes, broken CRCs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Thread-safety: stateless.
namespace ovpolicy::internal::archive::testing {

/// One stored zip entry.
struct ZipEntry {
  std::string Name;
  std::string Data;
  std::uint32_t UnixMode = 0100755;  // 0: written as an MS-DOS entry
  std::uint8_t DosAttr = 0;          // e.g. 0x10 for a directory
  bool BadCrc = false;
};

/// The bytes of a zip archive holding `entries`, stored, in order.
std::string ZipBytes(const std::vector<ZipEntry>& entries);

}  // namespace ovpolicy::internal::archive::testing
