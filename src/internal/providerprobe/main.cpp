// provider_probe: asks a provider executable for its schema through the plugin host and prints
// the negotiated version and the response in text format, or the error.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "internal/providerprobe/probe.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: provider_probe [--timeout MS] EXECUTABLE [ARG...]\n";
    return 2;
  }
  long timeoutMs = 60000;
  int first = 1;
  if (std::string(argv[1]) == "--timeout" && argc > 3) {
    timeoutMs = std::strtol(argv[2], nullptr, 10);
    first = 3;
  }
  std::vector<std::string> args(argv + first + 1, argv + argc);
  const auto res = ovpolicy::internal::providerprobe::Probe(argv[first], args,
                                                            std::chrono::milliseconds(timeoutMs));
  if (res.Version != 0) std::cout << "version " << res.Version << "\n";
  if (res.Text) std::cout << *res.Text;
  if (res.Error) {
    std::cout << "error: " << *res.Error << "\n";
    return 1;
  }
  return 0;
}
