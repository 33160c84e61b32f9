/*
 * Words the oversize error and reads a file under a byte bound, leaving the checks to
 * platform::ReadRegularFile and turning its failure into an error that names the path.
 */
#include "internal/limits/limits.h"

#include <utility>

#include "platform/regular_file.h"

namespace ovpolicy::internal::limits {

errors::Error TooLarge(const std::string& name, std::size_t max) {
  return errors::Error("response body of " + name + " is larger than " + std::to_string(max) +
                       " bytes");
}

errors::Result<std::string> ReadBounded(const std::string& path, std::size_t max) {
  platform::FileContent read = platform::ReadRegularFile(path, max);
  if (!read.ok()) return read.Failure.ToError(path);
  return std::move(read.Bytes);
}

}  // namespace ovpolicy::internal::limits
