// Opening and reading files that must be regular files: opening never waits (a named pipe or a
// device is refused, not read), and a whole-file read stops at a bound instead of exhausting
// memory. Every reader of policy, input, configuration and cache files goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "errors/error.h"

// Thread-safety: stateless functions; a RegularFile belongs to one thread at a time.
namespace ovpolicy::platform {

/// The most a whole-file read takes into memory: 256 MiB.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

/// How opening or reading a file ended.
enum class FileStatus {
  Ok,
  OpenFailed,  // open(2) failed; the system error says why (ENOENT: no such file)
  NotRegular,  // after following links, a directory, named pipe, device or socket
  TooLarge,    // more bytes than the bound
  ReadFailed,  // fstat(2) or read(2) failed; the system error says why
};

/// Why a file could not be had: the status, the system error and, for the file type or the
/// bound, what the message names.
struct FileFailure {
  FileStatus Status = FileStatus::Ok;
  int SysErr = 0;         // errno for OpenFailed and ReadFailed
  unsigned FileType = 0;  // the S_IFMT bits for NotRegular
  std::size_t Limit = 0;  // the bound for TooLarge

  /// Reports whether the file does not exist (a failed open with ENOENT).
  bool Missing() const;
  /// Returns the reason alone: the system's message, "not a regular file (a named pipe)" or
  /// "larger than N bytes".
  std::string Reason() const;
  /// Returns "open PATH: REASON" for a failed open or a file that is not regular, else
  /// "read PATH: REASON"; of kind `errors::Kind::NotFound` when the file does not exist.
  errors::Error ToError(const std::string& path) const;
};

/// A regular file open for reading; closes its descriptor when destroyed.
class RegularFile {
 public:
  /// Opens `path` for reading without blocking and without becoming a controlling terminal;
  /// anything that is not a regular file after following links is closed again and refused.
  explicit RegularFile(const std::string& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  /// Reports whether the file is open.
  bool ok() const { return fd_ >= 0; }
  /// Returns the open descriptor (blocking mode), or -1.
  int Fd() const { return fd_; }
  /// Returns the size the file had when it was opened.
  std::uint64_t size() const { return size_; }
  /// Returns why the file is not open (status Ok when it is).
  const FileFailure& Failure() const { return failure_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  FileFailure failure_;
};

/// The bytes of a whole file, or why they could not be had.
struct FileContent {
  std::string Bytes;
  FileFailure Failure;
  /// Reports whether the whole file was read.
  bool ok() const { return Failure.Status == FileStatus::Ok; }
};

/// Reads the whole regular file at `path`, retrying interrupted reads; refuses a file of more
/// than `max` bytes (by its size when opened and by what the reads return).
FileContent ReadRegularFile(const std::string& path, std::size_t max = kMaxFileBytes);

}  // namespace ovpolicy::platform
