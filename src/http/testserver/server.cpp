#include "http/testserver/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errors/fatal.h"
#include "http/testserver/fixture_ca.h"
#include "sync/mutex.h"

namespace ovpolicy::http::testserver {

std::unique_ptr<Server> Server::Http() {
  return std::unique_ptr<Server>(new Server(std::make_unique<httplib::Server>(), false));
}

std::unique_ptr<Server> Server::Https() {
  const FixtureCa& ca = FixtureCa::Get();
  auto impl = std::make_unique<httplib::SSLServer>(ca.CertFile.c_str(), ca.KeyFile.c_str());
  if (!impl->is_valid()) {
    errors::Fatal("test server: cannot load the fixture certificate");
  }
  return std::unique_ptr<Server>(new Server(std::move(impl), true));
}

namespace {

// The library's pool of connection threads, counting each connection handed to it.
class CountingQueue : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
  void enqueue(std::function<void()> fn) override {
    ++*count_;
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::shared_ptr<std::atomic<int>> count_;
  httplib::ThreadPool pool_{16};
};

// Shuts down every connected socket of this process whose local port is `port`: the server's
// accepted connections, which the library would otherwise keep reading until its keep-alive
// time ends, while the client's pool keeps them open.
void ShutdownConnections(int port) {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == ::dirfd(d)) continue;
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof(local), plen = sizeof(peer);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
      continue;
    }
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0)
      ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(d);
}

}  // namespace

Server::Server(std::unique_ptr<httplib::Server> impl, bool tls)
    : impl_(std::move(impl)), tls_(tls) {
  impl_->new_task_queue = [count = accepted_] { return new CountingQueue(count); };
  impl_->set_keep_alive_max_count(1000);
}

Server::~Server() {
  {
    sync::MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  impl_->stop();
  if (port_ > 0) ShutdownConnections(port_);
  if (thread_.joinable()) thread_.join();
}

void Server::Start() {
  port_ = impl_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    errors::Fatal("test server: cannot bind 127.0.0.1");
  }
  thread_ = std::thread([this] { impl_->listen_after_bind(); });
  // stop() only ends a loop that is running, so wait for it to run.
  while (!impl_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string Server::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

void Server::WaitForStop(std::chrono::milliseconds limit) {
  sync::MutexLock lock(mu_);
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!stopping_ && lock.WaitUntil(cv_, giveUp)) {}
}

}  // namespace ovpolicy::http::testserver
