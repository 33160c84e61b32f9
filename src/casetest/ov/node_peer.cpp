#include "casetest/ov/node_peer.h"

#include <unistd.h>

namespace ovpolicy::casetest {

std::optional<std::string> NodePeerMissing(std::string_view launcher) {
  const std::size_t slash = launcher.rfind('/');
  const std::string dir =
      slash == std::string_view::npos ? "." : std::string(launcher.substr(0, slash));
  // The modules the peer imports first, and the value codec its policy functions use.
  for (const char* module : {"@grpc/grpc-js", "@msgpack/msgpack"}) {
    std::string path = dir + "/node_modules/" + module;
    if (::access(path.c_str(), F_OK) != 0) {
      return "the Node peer has no " + path + ": run scripts/setup";
    }
  }
  return std::nullopt;
}

}  // namespace ovpolicy::casetest
