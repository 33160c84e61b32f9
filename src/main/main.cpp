// ovpolicy: the program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "lifetime/process_end.h"
#include "main/entry.h"
#include "main/out_of_memory.h"

namespace {

// Ends the process with `code` once the command is done: its children are stopped and its
// threads joined by then, so in an ordinary build only the output is flushed, and the exit
// handlers and what the command left behind (lifetime/process_end.h), whose teardown nobody
// sees, go with the process. Sanitizer builds exit the usual way, so that the leak check runs.
[[noreturn]] void End(int code) {
#ifdef OVPOLICY_QUICK_EXIT
  std::fflush(nullptr);
  ::_exit(code);
#else
  std::exit(code);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ovpolicy::main::InstallOutOfMemoryExit();
#ifdef OVPOLICY_QUICK_EXIT
  ovpolicy::lifetime::EndWithoutTeardown();
#endif
  int code = 0;
  try {
    code = ovpolicy::main::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    // The command's objects are gone (its plugins stopped) by the time the line is written.
    code = ovpolicy::main::ReportOutOfMemory();
  }
  End(code);
}
