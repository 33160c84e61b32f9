// Waiting in tests for what another thread makes true.
#pragma once

#include <chrono>
#include <thread>

namespace ovpolicy::plugrine::brokertest {

/// How long a test waits for what must happen: long enough for a loaded machine, so that only a
/// fault reaches it.
inline constexpr std::chrono::seconds kEventWait{20};

/// Calls `done` every millisecond until it returns true or kEventWait has passed; returns
/// whether it did.
template <class F>
bool Eventually(F&& done) {
  const auto until = std::chrono::steady_clock::now() + kEventWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ovpolicy::plugrine::brokertest
