/*
 * Reads a file in chunks of up to 64 KiB and gives up as soon as the total would pass the limit,
 * so a huge or growing file never fills memory.
 */
#include "internal/providerschema/limits.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ovpolicy::internal::providerschema {

errors::Error TooLarge(const std::string& name, std::size_t max) {
  return errors::Error("response body of " + name + " is larger than " + std::to_string(max) + " bytes");
}

errors::Result<std::string> ReadBounded(const std::string& path, std::size_t max, bool* missing) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Taken straight after open, before another call can change errno.
  if (missing != nullptr) *missing = fd < 0 && errno == ENOENT;
  if (fd < 0) return errors::Error("open " + path + ": " + std::strerror(errno));
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so it is saved first.
      const int e = errno;
      ::close(fd);
      return errors::Error("read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    // Exactly `max` bytes still pass. With a limit of 100000, reads of 65536 and 40000 make 105536
    // and fail before the second is appended.
    if (out.size() + static_cast<std::size_t>(n) > max) {
      ::close(fd);
      return TooLarge(path, max);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace ovpolicy::internal::providerschema
