/*
 * Walks the path from the left and calls mkdir on each prefix that ends before a slash, then on
 * the whole path, so a parent is there before its child.
 */
#include "platform/make_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ovpolicy::platform {

std::optional<errors::Error> MakeDirs(const std::string& dir) {
  auto fail = [&dir](int err) { return errors::Error("mkdir " + dir + ": " + std::strerror(err)); };
  // Searching from 1 skips the root slash: "/a/b" gives "/a", then "/a/b".
  for (std::size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0755) != 0) {
      // Kept because stat may overwrite errno.
      const int err = errno;
      struct stat st {};
      if (err != EEXIST) return fail(err);
      if (::stat(part.c_str(), &st) != 0) return fail(errno);
      if (!S_ISDIR(st.st_mode)) return fail(at == std::string::npos ? EEXIST : ENOTDIR);
    }
    if (at == std::string::npos) return std::nullopt;
  }
}

}  // namespace ovpolicy::platform
