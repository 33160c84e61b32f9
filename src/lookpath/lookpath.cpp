/*
 * Walks the search path by cutting entries off the front of the view, and returns the first
 * candidate that passes the checks.
 */
#include "lookpath/lookpath.h"

#include <sys/stat.h>

namespace ovpolicy::lookpath {

std::optional<std::string> LookPath(std::string_view name, std::string_view searchPath) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    const std::size_t colon = searchPath.find(':');
    // Without a colon, substr takes the whole rest, so the last entry is still searched before the
    // loop returns.
    const std::string_view dir = searchPath.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    searchPath.remove_prefix(colon + 1);
  }
}

}  // namespace ovpolicy::lookpath
