// Frames from a peer: the input is what the other end of the connection sends to a session,
// which must end cleanly (threads joined, nothing left waiting) whatever the bytes are.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "skeinet/session.h"
#include "skeinet/stream.h"

namespace {

using namespace ovpolicy::skeinet;

class Quiet final : public FormattingLogger {
 protected:
  void Line(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  auto config = std::make_shared<Config>();
  config->Logger = std::make_shared<Quiet>();
  config->EnableKeepAlive = false;
  config->AcceptBacklog = 4;
  config->ConnectionWriteTimeout = std::chrono::milliseconds(200);
  config->StreamCloseTimeout = std::chrono::milliseconds(50);
  auto session = Session::NewSession(config, std::make_unique<FdConn>(fds[0]), false);
  const int peer = fds[1];
  std::thread writer([&] {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::send(peer, data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::shutdown(peer, SHUT_WR);
  });
  std::thread drain([&] {  // takes what the session writes back
    uint8_t buf[4096];
    while (::read(peer, buf, sizeof buf) > 0) {}
  });
  std::vector<std::thread> readers;
  for (;;) {
    auto s = session->AcceptStream();
    if (!s.ok()) break;
    auto stream = s.value();
    readers.emplace_back([stream] {
      std::vector<uint8_t> buf(1024);
      stream->SetReadDeadline(Clock::now() + std::chrono::milliseconds(100));
      while (!stream->Read(buf).Err) {}
      stream->Write(std::vector<uint8_t>{'x'});
      stream->Close();
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  session->Close();
  ::shutdown(peer, SHUT_RDWR);
  drain.join();
  session.reset();
  ::close(peer);
  return 0;
}
