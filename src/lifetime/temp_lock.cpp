#include "lifetime/temp_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace ovpolicy::lifetime {
namespace {

// Whether the open `fd` is still what `path` names (not removed, not replaced).
bool StillNamed(int fd, const std::string& path) {
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_nlink > 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int OpenForLock(const std::string& path) {
  // O_NONBLOCK: a planted named pipe must not block the open.
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

}  // namespace

int HoldTemp(const std::string& path) {
  const int fd = OpenForLock(path);
  if (fd < 0) return -1;
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  // A sweeping run may have locked it first, found it unheld and removed it.
  if (!StillNamed(fd, path)) {
    ::close(fd);
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

bool RemoveIfUnheld(const std::string& path) {
  const int fd = OpenForLock(path);
  if (fd < 0) return false;
  struct stat st {};
  bool removed = false;
  if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, path)) {
    // Held by us while it goes, so a run that makes it anew at this moment sees it gone.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    removed = !ec;
  }
  ::close(fd);
  return removed;
}

}  // namespace ovpolicy::lifetime
