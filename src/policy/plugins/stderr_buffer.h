// The standard error a policy plugin writes, kept for the diagnostics of a failed start.
#pragma once

// Thread-safety: writes and reads are serialised; a read returns a snapshot.

#include <cstddef>
#include <string>
#include <string_view>

#include "sync/mutex.h"
#include "vyrlog/output.h"

namespace ovpolicy::policy::plugins {

/// Keeps the first `headLimit` and the last `tailLimit` bytes written; a snapshot of a buffer
/// that dropped bytes between them shows "\n[... N bytes not shown ...]\n" there.
class StderrBuffer : public vyrlog::Output {
 public:
  /// The bytes kept from the start and from the end by default.
  static constexpr std::size_t kDefaultLimit = 32 * 1024;

  /// A buffer that keeps `headLimit` bytes from the start and `tailLimit` from the end.
  explicit StderrBuffer(std::size_t headLimit = kDefaultLimit,
                        std::size_t tailLimit = kDefaultLimit);

  /// Appends `bytes`; never fails.
  vyrlog::WriteError Write(std::string_view bytes) override;
  /// The text kept so far.
  std::string Text() const;

 private:
  const std::size_t headLimit_, tailLimit_;
  mutable sync::Mutex mu_;
  std::string head_ OV_GUARDED_BY(mu_);
  std::string tail_ OV_GUARDED_BY(mu_);           // a ring of the last bytes once the head is full
  std::size_t tailStart_ OV_GUARDED_BY(mu_) = 0;  // where the oldest byte of a full ring is
  std::size_t total_ OV_GUARDED_BY(mu_) = 0;      // every byte ever written
};

}  // namespace ovpolicy::policy::plugins
