// ovpolicy: the program.
#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "main/entry.h"
#include "main/out_of_memory.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ovpolicy::main::InstallOutOfMemoryExit();
  try {
    return ovpolicy::main::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    // The command's objects are gone (its plugins stopped) by the time the line is written.
    return ovpolicy::main::ReportOutOfMemory();
  }
}
