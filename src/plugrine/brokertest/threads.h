// The number of threads of this process, for tests that bound it.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace ovpolicy::plugrine::brokertest {

/// The "Threads:" count of /proc/self/status, -1 when it cannot be read.
inline int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "Threads:") {
      int n = 0;
      in >> n;
      return n;
    }
  }
  return -1;
}

/// Waits until the process has at most `most` threads, since a joined thread leaves the count
/// a moment after its join returns; the count then, or the last one seen after 20 s.
inline int ThreadCountFallsTo(int most) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int n = ThreadCount();
  while (n > most && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    n = ThreadCount();
  }
  return n;
}

/// `ThreadCount` once the runtime started any helper thread of its own (the thread sanitizer
/// starts one at the first thread the process starts), for a count taken before the test
/// starts threads.
inline int SettledThreadCount() {
  std::thread([] {}).join();
  return ThreadCount();
}

}  // namespace ovpolicy::plugrine::brokertest
