// A writer over a file descriptor.
#pragma once

#include "cli/command.h"

// Thread-safety: safe from any thread; writes to standard error go through its lock and never
// interleave.
namespace ovpolicy::cli {

/// Writes whole byte strings to a file descriptor (standard error under its lock).
class FdWriter : public Writer {
 public:
  /// Writes to `fd`, which the caller keeps open.
  explicit FdWriter(int fd) : fd_(fd) {}
  /// Writes all of `bytes`; a closed reader drops them.
  void Write(std::string_view bytes) override;

 private:
  int fd_;
};

/// Returns the process's writer of standard error.
Writer& StderrWriter();

}  // namespace ovpolicy::cli
