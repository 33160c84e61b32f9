#include "casetest/ov/namespace_exec.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ovpolicy::casetest {

namespace {

int Fail(const char* what, int err) {
  const std::string msg = std::string(kNamespaceFailedPrefix) + what + ": " + std::strerror(err) + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, msg.data(), msg.size());
  return kNamespaceFailedCode;
}

}  // namespace

int NamespaceExec(int argc, char** argv) {
  if (argc < 2) return Fail("usage", EINVAL);
  if (::unshare(CLONE_NEWNS) != 0) return Fail("unshare", errno);
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Fail("mount /", errno);
  if (::mount(argv[0], "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
    return Fail("bind /etc/passwd", errno);
  }
  ::execv(argv[1], argv + 1);
  const int err = errno;
  const std::string msg = std::string("ov_casetest: exec ") + argv[1] + ": " + std::strerror(err) + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, msg.data(), msg.size());
  return 127;
}

}  // namespace ovpolicy::casetest
