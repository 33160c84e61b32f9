// The read end of one of a child's output pipes, as a reader that another thread can end.
#pragma once

#include <chrono>
#include <condition_variable>

#include "plugrine/runner/runner.h"
#include "sync/mutex.h"

// Thread-safety: Read belongs to one thread; Cancel and WaitEnded may come from any thread.
namespace ovpolicy::plugrine::cmdrunner {

/// Owns a pipe's read end. The end of the stream, a read error or Cancel closes it; from then
/// on Read returns 0.
class PipeReader : public runner::Reader {
 public:
  /// Takes over `fd` (-1: a reader at its end until Adopt gives it a descriptor).
  explicit PipeReader(int fd = -1);
  ~PipeReader() override;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  errors::Result<std::size_t> Read(char* buf, std::size_t n) override;
  /// Takes over `fd` in place of a reader at its end (a runner's pipe made at its start).
  void Adopt(int fd);
  /// Makes a blocked or later Read end as at the end of the stream.
  void Cancel();
  /// Waits until the stream has ended (read to its end, failed or cancelled) or `deadline`;
  /// true when it has ended.
  bool WaitEnded(std::chrono::steady_clock::time_point deadline);

 private:
  void End() OV_REQUIRES(mu_);

  int fd_;
  bool ended_ OV_GUARDED_BY(mu_);
  int wake_ = -1;  // an eventfd that Cancel raises
  sync::Mutex mu_;
  std::condition_variable cv_;
};

}  // namespace ovpolicy::plugrine::cmdrunner
