/*
 * Prints kVersion through the shared streams and supplies the usage texts; Run drops the write's
 * result and returns 0 regardless.
 */
#include "version/version.h"

namespace ovpolicy::version {

std::string Command::Help() { return "Usage: ovpolicy version\n\n  Prints the ovpolicy version."; }

int Command::Run(const std::vector<std::string>&) {
  (void)Streams->Stdout.Printf("%s\n", kVersion);
  return 0;
}

std::string Command::Synopsis() { return "Prints the ovpolicy version"; }

}  // namespace ovpolicy::version
