/*
 * Runs a single plain-HTTP exchange on a background thread: it accepts one client, collects the
 * request, writes the fixed response and closes. The request buffer has no lock; joining the
 * thread is what makes it readable by the test.
 */
#include "http/testserver/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "errors/fatal.h"

namespace ovpolicy::http::testserver {

RawServer::RawServer(std::string response) : response_(std::move(response)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listenFd_, 1) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    errors::Fatal("raw test server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket and port are set, since the thread uses the members at once.
  thread_ = std::thread([this] {
    pollfd p{listenFd_, POLLIN, 0};
    // The ten-second limit lets a join return even when no client connects.
    if (poll(&p, 1, 10000) != 1) return;  // nobody came
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    char buf[4096];
    // The whole buffer is searched each time, because the blank line may be split between two
    // reads.
    while (request_.find("\r\n\r\n") == std::string::npos) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 10000) != 1) break;
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
    }
    ssize_t sent = write(fd, response_.data(), response_.size());
    (void)sent;
    close(fd);
  });
}

RawServer::~RawServer() {
  if (thread_.joinable()) thread_.join();
  // Closed after the join, as the thread may still be polling this descriptor.
  close(listenFd_);
}

std::string RawServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

const std::string& RawServer::Request() {
  if (thread_.joinable()) thread_.join();
  return request_;
}

}  // namespace ovpolicy::http::testserver
