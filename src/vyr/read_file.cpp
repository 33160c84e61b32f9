/*
 * Reads a file in chunks until a read returns zero bytes, then closes it and returns the bytes
 * with a status.
 */
#include "vyr/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ovpolicy::vyr {

ReadFileResult ReadWholeFile(const std::string& filename) {
  ReadFileResult res;
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    res.Status = ReadFileStatus::OpenFailed;
    return res;
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      res.Bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Bytes read before the failure stay in the result, so callers must check the status.
      res.Status = ReadFileStatus::ReadFailed;
      break;
    }
  }
  ::close(fd);
  return res;
}

}  // namespace ovpolicy::vyr
