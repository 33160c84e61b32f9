// ov_casetest: runs the case files whose modes run the program or other processes (see
// src/casetest/README.md for the format).
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include "casetest/ov/namespace_exec.h"
#include "casetest/runner.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == ovpolicy::casetest::kNamespaceExecFlag) {
    return ovpolicy::casetest::NamespaceExec(argc - 2, argv + 2);
  }
  // Modes of the files and directories that cases create (and list) do not depend on the shell.
  ::umask(022);
  std::vector<std::string> args(argv + 1, argv + argc);
  return ovpolicy::casetest::Main(args, std::cout, std::cerr, "ov_casetest");
}
