/*
 * Wraps POSIX file calls so that a failure comes back as an error value and success as an empty
 * optional. WriteFd is the shared write loop: AppendToFile uses it directly, WriteWithMode through
 * FillAndClose. CreateBeside hands an open descriptor to its caller, who then owns it and can pass
 * it to FillAndClose, which closes it on success and failure alike.
 */
#include "cli/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/regular_file.h"

namespace ovpolicy::cli::fileops {

namespace fs = std::filesystem;

errors::Error SysError(std::string_view op, const std::string& path, int err) {
  return errors::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<errors::Error> ReadFile(const std::string& path, std::string& out) {
  platform::FileContent read = platform::ReadRegularFile(path);
  if (!read.ok()) return read.Failure.ToError(path);
  out.append(read.Bytes);
  return std::nullopt;
}

std::optional<errors::Error> WriteFd(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // A signal before any byte was written is no failure, so the same data is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("write", path, errno);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<errors::Error> AppendToFile(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  std::optional<errors::Error> err = WriteFd(fd, path, data);
  // The descriptor is closed even after a failed write, and the earlier error wins over one from
  // close.
  if (::close(fd) != 0 && !err) err = SysError("close", path, errno);
  return err;
}

std::optional<errors::Error> FillAndClose(int fd, const std::string& path,
                                          std::string_view content) {
  std::optional<errors::Error> err = WriteFd(fd, path, content);
  // Syncing comes before the close because it needs the open descriptor; it is skipped once a
  // write has failed.
  if (!err && ::fsync(fd) != 0) err = SysError("sync", path, errno);
  if (::close(fd) != 0 && !err) err = SysError("close", path, errno);
  return err;
}

std::optional<errors::Error> WriteWithMode(const std::string& path, std::string_view content,
                                           mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return SysError("open", path, errno);
  // The umask can clear bits of the mode given to open, and an existing file keeps its old mode,
  // so the bits are set again here.
  if (::fchmod(fd, mode) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return SysError("chmod", path, err);
  }
  return FillAndClose(fd, path, content);
}

// For a file named rc and process 42 the first try is ".rc.complete-42-0". O_EXCL makes open fail
// if the name exists, and the next attempt number is then tried, up to 100; other errors end the
// loop at once.
errors::Result<int> CreateBeside(const fs::path& real, mode_t mode, std::string& tmp) {
  for (int attempt = 0;; ++attempt) {
    std::string name = ".";
    name.append(real.filename().string()).append(".complete-");
    name.append(std::to_string(::getpid())).append("-").append(std::to_string(attempt));
    tmp = (real.parent_path() / name).string();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      if (::fchmod(fd, mode) == 0) return fd;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return SysError("chmod", tmp, err);
    }
    if (errno != EEXIST || attempt >= 100) return SysError("open", tmp, errno);
  }
}

// Recursion creates the parents first and stops at an existing directory, or at a path that is its
// own parent, such as the root.
std::optional<errors::Error> MkdirAll(const fs::path& dir) {
  if (IsDir(dir.string())) return std::nullopt;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto err = MkdirAll(dir.parent_path())) return err;
  }
  // EEXIST is tolerated, so a directory that appeared after the check above is no failure.
  if (::mkdir(dir.c_str(), 0775) != 0 && errno != EEXIST)
    return SysError("mkdir", dir.string(), errno);
  return std::nullopt;
}
}  // namespace ovpolicy::cli::fileops
