// A one-request server for tests that need the request's exact bytes.
#pragma once

#include <string>
#include <thread>

namespace ovpolicy::http::testserver {

/// Listens on 127.0.0.1 (ephemeral port), reads one request head, answers `response` and
/// closes; the thread is joined by `Request()` or the destructor.
class RawServer {
 public:
  /// Starts listening; `response` is sent as given.
  explicit RawServer(std::string response =
                         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                         "Connection: close\r\n\r\nok");
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  /// "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  /// Waits for the exchange and returns the request head as received (empty when none came).
  const std::string& Request();

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::string response_;
  std::string request_;
  std::thread thread_;
};

}  // namespace ovpolicy::http::testserver
