#include "casetest/ov/leftovers.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;

struct ProcStat {
  char state = 0;
  pid_t ppid = 0;
};

// The bytes of a file below /proc/PID, as far as they can be read (a process may end at any
// time, /proc is scanned while other processes come and go).
std::string ReadProcFile(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text = ReadUntilError(fd);
  ::close(fd);
  return text;
}

// The state and parent of `pid` from /proc/PID/stat; false when it is gone.
bool ReadStat(pid_t pid, ProcStat& out) {
  const std::string text = ReadProcFile(pid, "stat");
  // "PID (COMM) S PPID ...": the command may hold spaces and parentheses, so read after the last
  // ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) return false;
  out.state = text[close + 2];
  out.ppid = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
  return true;
}

std::string CommandLine(pid_t pid) {
  std::string text = ReadProcFile(pid, "cmdline");
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// Every child of this process with its state.
std::vector<std::pair<pid_t, char>> Children() {
  std::vector<std::pair<pid_t, char>> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::end(it); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    ProcStat st;
    if (ReadStat(pid, st) && st.ppid == self) out.emplace_back(pid, st.state);
  }
  return out;
}

}  // namespace

std::string ReadUntilError(int fd) {
  // A stream's buffer would throw from its underflow on such an error; plain reads do not.
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

bool BecomeSubreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

std::set<pid_t> ChildPids() {
  std::set<pid_t> out;
  for (const auto& [pid, state] : Children()) out.insert(pid);
  return out;
}

std::vector<ChildProcess> LiveChildren(const std::set<pid_t>& ignore) {
  std::vector<ChildProcess> out;
  for (const auto& [pid, state] : Children()) {
    if (ignore.contains(pid)) continue;
    if (state == 'Z' || state == 'X') {
      int status = 0;
      ::waitpid(pid, &status, WNOHANG);
      continue;
    }
    out.push_back(ChildProcess{pid, CommandLine(pid)});
  }
  return out;
}

std::vector<ChildProcess> EndLeftovers(std::chrono::milliseconds grace,
                                       const std::set<pid_t>& ignore) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<ChildProcess> live = LiveChildren(ignore);
  while (!live.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    live = LiveChildren(ignore);
  }
  // Killing a process hands its own children to us; keep going until none is left.
  for (int round = 0; round < 1000; ++round) {
    const std::vector<ChildProcess> now = LiveChildren(ignore);
    if (now.empty()) break;
    for (const ChildProcess& c : now) ::kill(c.Pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return live;
}

}  // namespace ovpolicy::casetest
