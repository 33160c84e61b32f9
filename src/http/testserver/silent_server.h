// A server for tests that accepts TCP connections and never answers: it reads and drops what
// arrives, so a TLS client waits for a server hello that never comes.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace ovpolicy::http::testserver {

/// Listens on 127.0.0.1 (ephemeral port) from construction; the destructor closes every
/// connection and joins the thread.
/// Thread-safety: `Url` and `Accepted` may be called from any thread.
class SilentServer {
 public:
  /// Starts listening and accepting.
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  /// "https://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  /// How many connections it has accepted so far.
  int Accepted() const { return accepted_.load(); }

 private:
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace ovpolicy::http::testserver
