/*
 * Decides from the stat entry under `/proc` whether a process has ended, and polls that answer
 * until a deadline.
 */
#include "testsupport/process_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace ovpolicy::testsupport {

bool ProcessEnded(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return true;
  const std::string text(buf, static_cast<std::size_t>(n));
  // The state follows the command name, which is in parentheses and may hold any byte.
  const std::size_t close = text.rfind(')');
  // Searching from the end copes with a `)` inside the command name: in `7 (a) b) Z 1` the last
  // one precedes the state, two characters further on. Text too short to hold a state counts as
  // ended.
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

bool ProcessEndsSoon(pid_t pid) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ProcessEnded(pid)) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace ovpolicy::testsupport
