/*
 * Runs one background thread around a poll loop that watches a wake pipe, the listening socket and
 * the open connections. The constructor binds the port and then starts the thread. The destructor
 * writes to the pipe, joins the thread and only then closes the descriptors the loop was polling.
 * The list of connections is local to the thread, so it needs no lock.
 */
#include "http/testserver/silent_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "errors/fatal.h"

namespace ovpolicy::http::testserver {

SilentServer::SilentServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    errors::Fatal("silent test server: cannot listen");
  }
  // The bind asked for port 0; getsockname has since put the port the kernel chose into `addr`.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    std::vector<int> conns;
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
      for (int c : conns) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          ++accepted_;
          conns.push_back(c);
        }
      }
      // Walks the polled snapshot, not `conns`, so erasing does not disturb the loop; a connection
      // accepted in this round is first polled in the next.
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buf[4096];
        if (::read(fds[i].fd, buf, sizeof(buf)) <= 0) {
          ::close(fds[i].fd);
          std::erase(conns, fds[i].fd);
        }
      }
    }
    for (int c : conns) ::close(c);
  });
}

SilentServer::~SilentServer() {
  const char byte = 0;
  if (::write(wake_[1], &byte, 1) != 1) errors::Fatal("silent test server: cannot wake its thread");
  thread_.join();
  ::close(listenFd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string SilentServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace ovpolicy::http::testserver
