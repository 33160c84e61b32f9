// An HTTP or HTTPS server for tests: 127.0.0.1, an ephemeral port, one thread of the test
// process, stopped and joined when it goes out of scope. It keeps connections open between
// requests and counts the connections it accepts.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include "sync/mutex.h"

namespace ovpolicy::http::testserver {

/// Register handlers on `Routes()`, then `Start()`.
/// Thread-safety: set up on one thread; `Accepted`, `Url` and `WaitForStop` from any thread.
class Server {
 public:
  /// A plain HTTP server.
  static std::unique_ptr<Server> Http();
  /// An HTTPS server with the fixture CA's server certificate.
  static std::unique_ptr<Server> Https();
  /// Stops the server, releases handlers waiting in `WaitForStop` and joins the thread.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The handler table (register before `Start`).
  httplib::Server& Routes() { return *impl_; }
  /// Binds 127.0.0.1 on an ephemeral port and serves on a new thread until destroyed.
  void Start();
  /// The bound port.
  int Port() const { return port_; }
  /// "http://127.0.0.1:PORT" + path (https for an HTTPS server).
  std::string Url(std::string_view path) const;
  /// For stalling handlers: blocks until the server is being stopped or `limit` passed.
  void WaitForStop(std::chrono::milliseconds limit);
  /// How many TCP connections the server has accepted so far.
  int Accepted() const { return accepted_->load(); }

 private:
  Server(std::unique_ptr<httplib::Server> impl, bool tls);

  std::unique_ptr<httplib::Server> impl_;
  bool tls_;
  int port_ = 0;
  std::thread thread_;
  sync::Mutex mu_;
  std::condition_variable cv_;
  bool stopping_ OV_GUARDED_BY(mu_) = false;
  std::shared_ptr<std::atomic<int>> accepted_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace ovpolicy::http::testserver
