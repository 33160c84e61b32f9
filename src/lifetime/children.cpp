#include "lifetime/children.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace ovpolicy::lifetime {
namespace {

// The whole of a small /proc file, read with plain reads ("" when it cannot be read).
std::string ReadSmall(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Calls `each` with every numeric entry name of the directory `path` (none when it cannot be
// opened).
template <class F>
void ForEachNumber(const std::string& path, F&& each) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long n = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && n > 0) each(static_cast<pid_t>(n));
  }
  ::closedir(d);
}

// The parent id in the text of /proc/PID/stat: the fourth field, after the name in parentheses.
pid_t ParentIn(const std::string& stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return 0;
  // ") S PPID ..."
  const char* p = stat.c_str() + close + 2;
  while (*p != '\0' && *p != ' ') ++p;
  return static_cast<pid_t>(std::strtol(p, nullptr, 10));
}

}  // namespace

std::vector<pid_t> ListChildren() {
  std::vector<pid_t> out;
  // Each thread lists the children it started (and those handed to it as their reaper).
  bool listed = false;
  ForEachNumber("/proc/self/task", [&](pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/children";
    if (::access(path.c_str(), R_OK) != 0) return;
    listed = true;
    const std::string text = ReadSmall(path);
    const char* p = text.c_str();
    while (*p != '\0') {
      char* end = nullptr;
      const long n = std::strtol(p, &end, 10);
      if (end == p) break;
      if (n > 0) out.push_back(static_cast<pid_t>(n));
      p = end;
    }
  });
  if (!listed) {
    // Without the children lists: every process whose parent is this one.
    const pid_t self = ::getpid();
    ForEachNumber("/proc", [&](pid_t pid) {
      if (ParentIn(ReadSmall("/proc/" + std::to_string(pid) + "/stat")) == self) out.push_back(pid);
    });
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace ovpolicy::lifetime
