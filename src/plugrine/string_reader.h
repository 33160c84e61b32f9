// A reader over bytes in memory, for the relay's callers and tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "plugrine/runner/runner.h"

// Thread-safety: one thread per reader.
namespace ovpolicy::plugrine {

/// Reads `bytes` at most `chunk` bytes per call (0: as many as asked for).
class StringReader : public runner::Reader {
 public:
  /// Reads `bytes`.
  explicit StringReader(std::string bytes, std::size_t chunk = 0)
      : bytes_(std::move(bytes)), chunk_(chunk) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (chunk_ != 0) n = std::min(n, chunk_);
    const std::size_t got = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, got);
    pos_ += got;
    return got;
  }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

}  // namespace ovpolicy::plugrine
