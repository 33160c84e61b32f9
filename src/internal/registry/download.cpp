/*
 * Streams data into a temporary file while counting and hashing it. The file is opened lazily: an
 * empty path with no descriptor means it does not exist yet, so the first write creates it, or
 * closing does when nothing was written. The first error is kept and stops all later writes.
 * Callers write, close, read the digest, and then release or remove the file.
 */
#include "internal/registry/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "lifetime/cleanup.h"
#include "platform/make_dirs.h"
#include "strings/hex.h"

namespace ovpolicy::internal::registry {

TempArchive::TempArchive(std::string root, std::string prefix, std::uint64_t maxBytes,
                         std::string name)
    : root_(std::move(root)),
      prefix_(std::move(prefix)),
      maxBytes_(maxBytes),
      name_(std::move(name)) {}

TempArchive::~TempArchive() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_) Remove();
}

bool TempArchive::Open() {
  if (auto err = platform::MakeDirs(root_)) {
    error_ = *err;
    return false;
  }
  std::error_code ec;
  std::filesystem::permissions(root_, std::filesystem::perms(0755), ec);
  std::string tmpl = root_ + "/" + prefix_ + "-XXXXXX.zip";
  int err = ECANCELED;  // the registry refuses new paths while an interrupted run cleans up
  // Made through the cleanup registry, so an interrupted run removes it.
  path_ = lifetime::MakeTemp([&]() -> std::string {
    // Replaces the six X's in place, so tmpl becomes the real path; 4 is the length of the ".zip"
    // suffix to leave alone.
    fd_ = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
    // Saved at once, because later calls may change errno before the message is built.
    err = errno;
    return fd_ >= 0 ? tmpl : std::string();
  });
  if (path_.empty()) {
    if (fd_ >= 0) {
      err = errno;  // the file was made but could not be held: it is gone again
      ::close(fd_);
      fd_ = -1;
    }
    error_ = errors::Error("open " + tmpl + ": " + std::strerror(err));
    return false;
  }
  return true;
}

bool TempArchive::Write(std::string_view data) {
  if (error_) return false;
  if (fd_ < 0 && path_.empty() && !Open()) return false;
  // Checked before the chunk is hashed or written, so a chunk is refused whole: with a bound of 10
  // and 8 bytes written, 3 more fail and the file stays at 8.
  if (written_ + data.size() > maxBytes_) {
    tooLarge_ = true;
    error_ = errors::Error("archive " + name_ + " is larger than " + std::to_string(maxBytes_) +
                           " bytes");
    return false;
  }
  written_ += data.size();
  sha_.Update(data);
  // A write may take only part of the data, so the loop goes on with the rest; an interrupted call
  // is repeated.
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errors::Error("write " + path_ + ": " + std::strerror(errno));
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<errors::Error> TempArchive::Close() {
  if (!error_ && fd_ < 0 && path_.empty()) Open();
  if (fd_ >= 0) {
    if (::close(fd_) != 0 && !error_)
      error_ = errors::Error("close " + path_ + ": " + std::strerror(errno));
    fd_ = -1;
  }
  return error_;
}

std::string TempArchive::HexDigest() {
  const auto d = sha_.Final();
  return strings::HexEncode(d);
}

std::string TempArchive::Release() {
  kept_ = true;
  return path_;
}

void TempArchive::Remove() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // After Release the flag is already set, so the file stays.
  if (!path_.empty() && !kept_) lifetime::RemoveTemp(path_);
  kept_ = true;  // removed once only
}

}  // namespace ovpolicy::internal::registry
