// Installs one release from a filesystem mirror and prints the executable's path; tests start
// it several times at once.
#include <cstdio>

#include "internal/mirror/mirror.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MIRROR_DIR PLUGIN_CACHE\n", argv[0]);
    return 2;
  }
  ovpolicy::internal::registry::Registry registry(std::make_shared<const ovpolicy::http::Client>(
      ovpolicy::internal::registry::RegistryClientOptions()));
  ovpolicy::internal::cliconfig::Mirror mirror;
  mirror.Location = argv[1];
  auto exe = ovpolicy::internal::mirror::InstallFromMirror({}, registry, mirror, "example.test",
                                                           "acme", "w", "1.0.0", argv[2]);
  if (!exe.ok()) {
    std::fprintf(stderr, "%s\n", exe.error().Message().c_str());
    return 1;
  }
  std::printf("%s\n", exe.value().c_str());
  return 0;
}
