#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ovpolicy::platform {

namespace {

// What a file of a type other than regular is called in messages.
std::string_view TypeName(unsigned type) {
  switch (type) {
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a named pipe";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "an unknown kind of file";
  }
}

// The first size a read of a file that reported no size grows to.
constexpr std::size_t kFirstGrowth = std::size_t{64} << 10;

}  // namespace

bool FileFailure::Missing() const { return Status == FileStatus::OpenFailed && SysErr == ENOENT; }

std::string FileFailure::Reason() const {
  switch (Status) {
    case FileStatus::Ok: return "";
    case FileStatus::NotRegular:
      return "not a regular file (" + std::string(TypeName(FileType)) + ")";
    case FileStatus::TooLarge: return "larger than " + std::to_string(Limit) + " bytes";
    case FileStatus::OpenFailed:
    case FileStatus::ReadFailed: break;
  }
  return std::strerror(SysErr);
}

errors::Error FileFailure::ToError(const std::string& path) const {
  const bool opening = Status == FileStatus::OpenFailed || Status == FileStatus::NotRegular;
  std::string text = std::string(opening ? "open " : "read ") + path + ": " + Reason();
  return errors::Error(std::move(text), Missing() ? errors::Kind::NotFound : errors::Kind::Other);
}

RegularFile::RegularFile(const std::string& path) {
  // O_NONBLOCK: opening a named pipe without a writer, or a device, must not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    failure_ = {FileStatus::OpenFailed, errno};
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failure_ = {FileStatus::ReadFailed, errno};
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    failure_.Status = FileStatus::NotRegular;
    failure_.FileType = static_cast<unsigned>(st.st_mode & S_IFMT);
    ::close(fd);
    return;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    failure_ = {FileStatus::ReadFailed, errno};
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

FileContent ReadRegularFile(const std::string& path, std::size_t max) {
  FileContent out;
  const RegularFile file(path);
  if (!file.ok()) {
    out.Failure = file.Failure();
    return out;
  }
  const auto tooLarge = [&] {
    out.Bytes.clear();
    out.Bytes.shrink_to_fit();
    out.Failure.Status = FileStatus::TooLarge;
    out.Failure.Limit = max;
    return std::move(out);
  };
  if (file.size() > max) return tooLarge();
  // Room for the size the file had and one byte more, so that the end shows without growing;
  // never room for more than one byte past the bound.
  std::string& bytes = out.Bytes;
  bytes.resize(static_cast<std::size_t>(file.size()) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got > max) return tooLarge();
      bytes.resize(std::min(std::max(bytes.size() * 2, kFirstGrowth), max + 1));
    }
    const ssize_t n = ::read(file.Fd(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.Bytes.clear();
      out.Failure = {FileStatus::ReadFailed, errno};
      return out;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max) return tooLarge();
  bytes.resize(got);
  return out;
}

}  // namespace ovpolicy::platform
