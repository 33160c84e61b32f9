/*
 * Opens a pseudo-terminal pair, hands its slave side to a program and gathers what arrives at the
 * master. The calls go in order: Open, starting the program on the slave, Start, Finish. A reader
 * thread fills the byte buffer, and Finish touches it only after joining that thread, so the
 * buffer needs no lock.
 */
#include "casetest/ov/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ovpolicy::casetest {

std::unique_ptr<TerminalCapture> TerminalCapture::Open(int columns, std::string& error) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = std::string("posix_openpt: ") + std::strerror(errno);
    return nullptr;
  }
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    error = std::string("pseudo-terminal: ") + std::strerror(errno);
    ::close(master);
    return nullptr;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    error = std::string("open ") + name + ": " + std::strerror(errno);
    ::close(master);
    return nullptr;
  }
  termios raw{};
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 50;
  // The comma expression runs cfmakeraw, which returns nothing, before tcsetattr, so one condition
  // covers every step.
  if (::tcgetattr(slave, &raw) != 0 ||
      (::cfmakeraw(&raw), ::tcsetattr(slave, TCSANOW, &raw)) != 0 ||
      ::ioctl(slave, TIOCSWINSZ, &size) != 0) {
    error = std::string("terminal settings: ") + std::strerror(errno);
    ::close(slave);
    ::close(master);
    return nullptr;
  }
  return std::unique_ptr<TerminalCapture>(new TerminalCapture(master, slave));
}

TerminalCapture::~TerminalCapture() {
  // The flag must be set before the join: a reader whose slave is still held elsewhere would
  // otherwise poll forever.
  abandon_ = true;
  if (reader_.joinable()) reader_.join();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

// While this process holds the slave, the master never reports the hang-up that ends Read.
void TerminalCapture::Start() {
  ::close(slave_);
  slave_ = -1;
  reader_ = std::thread([this] { Read(); });
}

void TerminalCapture::Read() {
  char buf[65536];
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    // The 100 ms timeout lets an idle reader notice abandon_.
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (abandon_) return;
      continue;
    }
    // Once every slave holder has closed, the master reports EIO after the last bytes.
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      bytes_.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      return;
    }
  }
}

std::string TerminalCapture::Finish() {
  if (reader_.joinable()) reader_.join();
  return bytes_;
}

}  // namespace ovpolicy::casetest
