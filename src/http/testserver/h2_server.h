// An HTTPS server for tests that speaks HTTP/2 only (offered through ALPN): 127.0.0.1, an
// ephemeral port, the fixture CA's certificate, one thread per connection, and a count of the
// connections it accepted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
#include "sync/mutex.h"

namespace ovpolicy::http::testserver {

/// One request: its target (":path") and its headers, ":authority" given as "host".
struct H2Request {
  std::string Target;
  std::vector<std::pair<std::string, std::string>> Headers;
};

/// One answer. `truncate` >= 0 announces the whole body, sends that many bytes and resets the
/// stream; `NoLength` sends no content-length.
struct H2Answer {
  int Status = 200;
  std::string Location;
  std::string Body;
  long Truncate = -1;
  bool NoLength = false;
};

/// The handler runs on the connection's thread; a handler that waits holds back the other
/// streams of its connection.
/// Thread-safety: set up and started on one thread; `Accepted`, `Url` and `WaitForStop` from any.
class H2Server {
 public:
  using Handler = std::function<H2Answer(const H2Request&)>;

  /// A server answering with `handler`.
  explicit H2Server(Handler handler);
  /// Stops accepting, closes every connection and joins all threads.
  ~H2Server();
  H2Server(const H2Server&) = delete;
  H2Server& operator=(const H2Server&) = delete;

  /// Binds 127.0.0.1 on an ephemeral port and accepts on a new thread.
  void Start();
  /// The bound port.
  int Port() const { return port_; }
  /// "https://127.0.0.1:PORT" + path.
  std::string Url(std::string_view path) const;
  /// How many TCP connections it has accepted so far.
  int Accepted() const { return accepted_.load(); }
  /// For waiting handlers: blocks until the server is being stopped or `limit` passed.
  void WaitForStop(std::chrono::milliseconds limit);

 private:
  void Serve(int fd);

  Handler handler_;
  void* ssl_ = nullptr;  // the SSL_CTX
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  sync::Mutex mu_;
  std::condition_variable cv_;
  bool stopping_ OV_GUARDED_BY(mu_) = false;
  std::vector<int> connections_ OV_GUARDED_BY(mu_);  // open connection sockets
  std::vector<std::thread> threads_ OV_GUARDED_BY(mu_);
};

}  // namespace ovpolicy::http::testserver
