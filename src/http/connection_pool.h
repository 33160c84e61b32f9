// The process's one set of connections: every transfer of every client runs on one libcurl
// multi handle driven by one thread, so an idle connection is reused by the next request to its
// host, and concurrent requests to a host that speaks HTTP/2 share one connection as streams.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>
#include "sync/mutex.h"

namespace ovpolicy::http {

/// Thread-safety: `Run` may be called from any number of threads at once; a transfer's
/// callbacks and its check run on the pool's own thread.
class ConnectionPool {
 public:
  /// Decides on the pool's thread whether a running transfer goes on: the time until it wants
  /// to be asked again, or nothing to end the transfer now.
  using Check = std::function<std::optional<std::chrono::milliseconds>()>;

  /// How a transfer ended.
  struct Outcome {
    CURLcode Code = CURLE_OK;   // libcurl's result, when the transfer ran to its end
    bool EndedByCheck = false;  // the check ended it first
  };

  /// The process's pool, started on first use; its thread is stopped and joined at exit.
  static ConnectionPool& Process();

  /// Starts the pool's thread.
  ConnectionPool();
  /// Fails the transfers still running, joins the thread and closes every connection.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  /// Runs the set-up transfer `easy` until it ends or `check` ends it; `stop` only wakes the
  /// pool early so that `check` can look. `easy` must not be in use elsewhere meanwhile.
  Outcome Run(CURL* easy, const std::stop_token& stop, Check check);

 private:
  struct Job {
    CURL* Easy = nullptr;
    ConnectionPool::Check Check;
    sync::Mutex Mu;
    std::condition_variable Cv;
    bool Done OV_GUARDED_BY(Mu) = false;
    ConnectionPool::Outcome Outcome OV_GUARDED_BY(Mu);
  };

  void Loop();
  void Finish(const std::shared_ptr<Job>& job, Outcome outcome);

  CURLM* multi_ = nullptr;
  sync::Mutex mu_;
  std::vector<std::shared_ptr<Job>> inbox_ OV_GUARDED_BY(mu_);
  bool stopping_ OV_GUARDED_BY(mu_) = false;
  std::map<CURL*, std::shared_ptr<Job>> active_;  // the pool's thread only
  std::thread thread_;
};

}  // namespace ovpolicy::http
