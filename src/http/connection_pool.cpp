#include "http/connection_pool.h"

#include <algorithm>
#include <utility>

#include "errors/fatal.h"
#include "http/client.h"
#include "http/curl_library.h"
#include "sync/mutex.h"

namespace ovpolicy::http {

namespace {

// How many connections the pool keeps, idle ones included; the oldest idle one is closed past it.
// libcurl's own default follows the number of transfers in the handle at a time, which is one
// for a program that sends one request after another.
constexpr long kKeptConnections = 100;

constexpr std::chrono::milliseconds kLongestWait{1000};

}  // namespace

ConnectionPool& ConnectionPool::Process() {
  static ConnectionPool pool;
  return pool;
}

ConnectionPool::ConnectionPool() {
  GlobalInit();
  multi_ = Curl().MultiInit();
  if (multi_ == nullptr) errors::Fatal("http: cannot create the connection pool");
  Curl().MultiSetopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  Curl().MultiSetopt(multi_, CURLMOPT_MAXCONNECTS, kKeptConnections);
  thread_ = std::thread([this] { Loop(); });
}

ConnectionPool::~ConnectionPool() {
  {
    sync::MutexLock lock(mu_);
    stopping_ = true;
  }
  Curl().MultiWakeup(multi_);
  thread_.join();
  Curl().MultiCleanup(multi_);
}

ConnectionPool::Outcome ConnectionPool::Run(CURL* easy, const std::stop_token& stop, Check check) {
  auto job = std::make_shared<Job>();
  job->Easy = easy;
  job->Check = std::move(check);
  {
    sync::MutexLock lock(mu_);
    if (stopping_) return Outcome{CURLE_ABORTED_BY_CALLBACK, true};
    inbox_.push_back(job);
  }
  Curl().MultiWakeup(multi_);
  std::stop_callback wake(stop, [this] { Curl().MultiWakeup(multi_); });
  sync::MutexLock lock(job->Mu);
  while (!job->Done) lock.Wait(job->Cv);
  return job->Outcome;
}

void ConnectionPool::Finish(const std::shared_ptr<Job>& job, Outcome outcome) {
  Curl().MultiRemoveHandle(multi_, job->Easy);
  active_.erase(job->Easy);
  {
    sync::MutexLock lock(job->Mu);
    job->Done = true;
    job->Outcome = outcome;
  }
  job->Cv.notify_all();
}

void ConnectionPool::Loop() {
  for (;;) {
    std::vector<std::shared_ptr<Job>> added;
    {
      sync::MutexLock lock(mu_);
      if (stopping_) break;
      added.swap(inbox_);
    }
    for (const auto& job : added) {
      // A transfer whose check ends it already (a context cancelled before the call) never
      // starts: a quick answer must not slip through before the first look.
      if (!job->Check()) {
        sync::MutexLock lock(job->Mu);
        job->Done = true;
        job->Outcome = Outcome{CURLE_OK, true};
        job->Cv.notify_all();
        continue;
      }
      if (Curl().MultiAddHandle(multi_, job->Easy) != CURLM_OK) {
        sync::MutexLock lock(job->Mu);
        job->Done = true;
        job->Outcome = Outcome{CURLE_FAILED_INIT, false};
        job->Cv.notify_all();
        continue;
      }
      active_[job->Easy] = job;
    }
    int running = 0;
    Curl().MultiPerform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = Curl().MultiInfoRead(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it != active_.end())
        Finish(std::shared_ptr<Job>(it->second), Outcome{msg->data.result, false});
    }
    std::chrono::milliseconds wait = kLongestWait;
    std::vector<std::shared_ptr<Job>> ended;
    for (const auto& [easy, job] : active_) {
      const auto next = job->Check();
      if (!next) {
        ended.push_back(job);
      } else {
        wait = std::min(wait, std::max(*next, std::chrono::milliseconds(1)));
      }
    }
    for (const auto& job : ended) Finish(job, Outcome{CURLE_OK, true});
    if (!ended.empty()) continue;  // a removal may have let a waiting transfer go on
    Curl().MultiPoll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // Stopping: whatever still runs or waits ends now.
  std::vector<std::shared_ptr<Job>> rest;
  for (const auto& [easy, job] : active_) rest.push_back(job);
  for (const auto& job : rest) Finish(job, Outcome{CURLE_ABORTED_BY_CALLBACK, true});
  std::vector<std::shared_ptr<Job>> queued;
  {
    sync::MutexLock lock(mu_);
    queued.swap(inbox_);
  }
  for (const auto& job : queued) {
    sync::MutexLock lock(job->Mu);
    job->Done = true;
    job->Outcome = Outcome{CURLE_ABORTED_BY_CALLBACK, true};
    job->Cv.notify_all();
  }
}

}  // namespace ovpolicy::http
