// ovpolicy: the program.
#include <csignal>
#include <string>
#include <vector>

#include "main/entry.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return ovpolicy::main::Run(std::vector<std::string>(argv + 1, argv + argc));
}
