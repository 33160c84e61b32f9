/*
 * Binds files over targets in a mount namespace of its own and then becomes the given program, so
 * control comes back only with an exit code for a failure.
 */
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
  const std::string msg =
      std::string(kNamespaceFailedPrefix) + what + ": " + std::strerror(err) + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, msg.data(), msg.size());
  return kNamespaceFailedCode;
}

}  // namespace

int NamespaceExec(int argc, char** argv) {
  int sep = 0;
  while (sep < argc && std::string(argv[sep]) != "--") ++sep;
  // The pairs before "--" need an even count and a program must follow: "F T -- P" gives sep 2 and
  // argc 4. Without "--", sep reaches argc and is refused.
  if (sep % 2 != 0 || sep + 1 >= argc) return Fail("usage", EINVAL);
  if (::unshare(CLONE_NEWNS) != 0) return Fail("unshare", errno);
  // Without private propagation the binds below could spread to the parent namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Fail("mount /", errno);
  for (int i = 0; i < sep; i += 2) {
    if (::mount(argv[i], argv[i + 1], nullptr, MS_BIND, nullptr) != 0)
      return Fail(argv[i + 1], errno);
  }
  char** program = argv + sep + 1;
  ::execv(program[0], program);
  // Saved first, because building the message may change errno.
  const int err = errno;
  const std::string msg =
      std::string("ov_casetest: exec ") + program[0] + ": " + std::strerror(err) + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, msg.data(), msg.size());
  return 127;
}

}  // namespace ovpolicy::casetest
