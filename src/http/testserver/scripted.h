// A test server answering from a script: per path, a list of responses used in order (the last
// one repeated), and a log of every request's target and headers.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/testserver/h2_server.h"
#include "http/testserver/server.h"
#include "sync/mutex.h"

namespace ovpolicy::http::testserver {

/// One scripted answer.
struct ScriptedResponse {
  int Status = 200;
  std::string Redirect;  // sent as Location when not empty
  long Truncate = -1;    // >= 0: announce the whole body, send this many bytes, then close
  std::chrono::milliseconds Delay{0};  // before the head; with `truncate`, after the bytes sent
  std::string Body;
  bool NoLength =
      false;  // no Content-Length: the body (cut at `truncate`) ends with the connection
  std::chrono::milliseconds Trickle{0};  // > 0: the body one byte at a time, this far apart
};

/// One request as the server saw it: its target and its headers (name, value) in arrival order.
struct LoggedRequest {
  std::string Target;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::chrono::steady_clock::time_point At;  // when the handler saw it
};

/// Unlisted paths answer 404. Every delay ends when the server stops.
/// Thread-safety: scripted and started on one thread; the rest from any thread.
class ScriptedServer {
 public:
  /// An HTTPS server (the fixture CA's certificate) or, with `tls` false, a plain one; with
  /// `http2` an HTTPS server that speaks HTTP/2 only, where a delay holds back the other
  /// requests of its connection (which also ignores `Trickle`).
  explicit ScriptedServer(bool tls, bool http2 = false);
  ~ScriptedServer();
  /// Scripts `path` (before `Start`).
  void Add(const std::string& path, std::vector<ScriptedResponse> responses);
  /// Starts serving.
  void Start();
  /// The bound port.
  int Port() const;
  /// The scheme, 127.0.0.1, the port and `path`.
  std::string Url(const std::string& path) const;
  /// The requests so far, in arrival order.
  std::vector<LoggedRequest> Log() const;
  /// How many TCP connections the server has accepted so far.
  int Accepted() const;

 private:
  // Logs a request and picks the scripted answer for its path.
  ScriptedResponse Answer(const std::string& target, const std::string& path,
                          std::vector<std::pair<std::string, std::string>> headers);

  mutable sync::Mutex mu_;
  std::map<std::string, std::vector<ScriptedResponse>> routes_ OV_GUARDED_BY(mu_);
  std::map<std::string, std::size_t> used_ OV_GUARDED_BY(mu_);
  std::vector<LoggedRequest> log_ OV_GUARDED_BY(mu_);
  std::unique_ptr<Server> server_;  // HTTP/1.1
  std::unique_ptr<H2Server> h2_;    // or HTTP/2
};

}  // namespace ovpolicy::http::testserver
