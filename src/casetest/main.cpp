// vyr_casetest: runs language case files (see README.md beside this file).
#include <iostream>
#include <string>
#include <vector>

#include "casetest/runner.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return ovpolicy::casetest::Main(args, std::cout, std::cerr);
}
