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
  std::string name;
  std::string data;
  std::uint32_t unixMode = 0100755;  // 0: written as an MS-DOS entry
  std::uint8_t dosAttr = 0;          // e.g. 0x10 for a directory
  bool badCrc = false;
};

/// The bytes of a zip archive holding `entries`, stored, in order.
std::string ZipBytes(const std::vector<ZipEntry>& entries);

}  // namespace ovpolicy::internal::archive::testing
