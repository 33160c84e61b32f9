/*
 * Reports exhausted memory with a plain write loop, and hooks std::terminate so that an escaped
 * std::bad_alloc ends the same way.
 */
#include "main/out_of_memory.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>

#include "errors/fatal.h"

namespace ovpolicy::main {

namespace {

// Set by the install; a second install would store Terminate here and make it call itself.
std::terminate_handler previous = nullptr;

[[noreturn]] void Terminate() {
  // Null when std::terminate was called without an active exception.
  if (const std::exception_ptr ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::bad_alloc&) {
      // Other threads still run: end at once, without the exit handlers.
      ::_exit(ReportOutOfMemory());
    } catch (...) {}
  }
  if (previous != nullptr) previous();
  errors::Fatal("terminate called: an exception escaped");
}

}  // namespace

int ReportOutOfMemory() {
  const char* p = kOutOfMemoryLine;
  // Leaves out the terminating NUL: 22 - 1 = 21 bytes.
  std::size_t left = sizeof kOutOfMemoryLine - 1;
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 1;
}

void InstallOutOfMemoryExit() { previous = std::set_terminate(&Terminate); }

}  // namespace ovpolicy::main
