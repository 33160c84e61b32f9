#include "http/testserver/server.h"

#include <string>

#include "errors/fatal.h"
#include "http/testserver/fixture_ca.h"

namespace ovpolicy::http::testserver {

std::unique_ptr<Server> Server::Http() {
  return std::unique_ptr<Server>(new Server(std::make_unique<httplib::Server>(), false));
}

std::unique_ptr<Server> Server::Https() {
  const FixtureCa& ca = FixtureCa::Get();
  auto impl = std::make_unique<httplib::SSLServer>(ca.certFile.c_str(), ca.keyFile.c_str());
  if (!impl->is_valid()) {
    errors::Fatal("test server: cannot load the fixture certificate");
  }
  return std::unique_ptr<Server>(new Server(std::move(impl), true));
}

Server::Server(std::unique_ptr<httplib::Server> impl, bool tls) : impl_(std::move(impl)), tls_(tls) {}

Server::~Server() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  impl_->stop();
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
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, limit, [this] { return stopping_; });
}

}  // namespace ovpolicy::http::testserver
