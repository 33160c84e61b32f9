/*
 * Fills the head first, then sends the rest to a ring of the latest bytes; Text puts the two
 * together and counts what was lost between them.
 */
#include "policy/plugins/stderr_buffer.h"
#include "sync/mutex.h"

#include <algorithm>

namespace ovpolicy::policy::plugins {

StderrBuffer::StderrBuffer(std::size_t headLimit, std::size_t tailLimit)
    : headLimit_(headLimit), tailLimit_(tailLimit) {}

vyrlog::WriteError StderrBuffer::Write(std::string_view bytes) {
  sync::MutexLock lock(mu_);
  total_ += bytes.size();
  // The head never outgrows its limit, so the subtraction cannot wrap below zero.
  std::size_t toHead = std::min(bytes.size(), headLimit_ - head_.size());
  head_.append(bytes.substr(0, toHead));
  bytes.remove_prefix(toHead);
  if (bytes.empty() || tailLimit_ == 0) return std::nullopt;
  if (bytes.size() >= tailLimit_) {
    tail_.assign(bytes.substr(bytes.size() - tailLimit_));
    tailStart_ = 0;
    return std::nullopt;
  }
  if (tail_.size() < tailLimit_) {
    std::size_t fill = std::min(bytes.size(), tailLimit_ - tail_.size());
    tail_.append(bytes.substr(0, fill));
    bytes.remove_prefix(fill);
  }
  // The ring is full: overwrite the oldest bytes.
  while (!bytes.empty()) {
    // Each pass stops at the ring's end. With a limit of 4, "ij" written over "efgh" from 0 gives
    // "ijgh", and the oldest byte is now at 2.
    std::size_t n = std::min(bytes.size(), tailLimit_ - tailStart_);
    tail_.replace(tailStart_, n, bytes.substr(0, n));
    bytes.remove_prefix(n);
    tailStart_ = (tailStart_ + n) % tailLimit_;
  }
  return std::nullopt;
}

std::string StderrBuffer::Text() const {
  sync::MutexLock lock(mu_);
  std::string out = head_;
  std::size_t shown = head_.size() + tail_.size();
  if (total_ > shown) {
    out += "\n[... " + std::to_string(total_ - shown) + " bytes not shown ...]\n";
  }
  // Oldest bytes first, then the wrapped part; before the ring wraps the start is 0 and the second
  // append adds nothing.
  out.append(tail_, tailStart_, std::string::npos);
  out.append(tail_, 0, tailStart_);
  return out;
}

}  // namespace ovpolicy::policy::plugins
