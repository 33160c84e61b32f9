// Where log entries go: byte sinks, the optional interfaces an output may offer, and the
// outputs this package provides.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "sync/mutex.h"
#include "vyrlog/level.h"

namespace ovpolicy::vyrlog {

/// The result of a write or flush: nothing, or what failed.
using WriteError = std::optional<errors::Error>;

/// A byte sink. A logger hands it one whole entry per call, under the logger's entry lock.
class Output {
 public:
  virtual ~Output() = default;
  /// Writes all of `bytes`.
  virtual WriteError Write(std::string_view bytes) = 0;
  /// The operating-system file behind the output, or -1 when it is none.
  virtual int Fd() const { return -1; }
};

/// An output that also wants each entry's level; a logger then calls `LevelWrite` only.
class LevelWriter : public Output {
 public:
  /// Writes one entry of `level`.
  virtual WriteError LevelWrite(Level level, std::string_view bytes) = 0;
  WriteError Write(std::string_view bytes) override { return LevelWrite(Level::NoLevel, bytes); }
};

/// Something that holds buffered bytes, as `ResetOutputWithFlush` flushes before switching.
class Flushable {
 public:
  virtual ~Flushable() = default;
  /// Writes out what is buffered.
  virtual WriteError Flush() = 0;
};

/// A file descriptor; writes to descriptor 2 go through the process's standard-error lock.
class FdOutput : public Output {
 public:
  /// Writes to `fd` (not owned).
  explicit FdOutput(int fd) : fd_(fd) {}
  WriteError Write(std::string_view bytes) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

/// The process's standard error (shared).
std::shared_ptr<Output> StderrOutput();

/// An output that drops everything (shared).
std::shared_ptr<Output> DiscardOutput();

/// An in-memory output for tests: keeps every entry with its level. Thread-safe.
class MemoryOutput : public LevelWriter {
 public:
  /// One write.
  struct Record {
    vyrlog::Level Level;
    std::string Bytes;
  };
  WriteError LevelWrite(Level level, std::string_view bytes) override;
  /// Everything written, concatenated.
  std::string Text() const;
  /// The lines written, without their line feeds.
  std::vector<std::string> Lines() const;
  /// Each write in order.
  std::vector<Record> Records() const;
  /// Forgets what was written.
  void Clear();

 private:
  mutable sync::Mutex mu_;
  std::vector<Record> records_ OV_GUARDED_BY(mu_);
};

}  // namespace ovpolicy::vyrlog
