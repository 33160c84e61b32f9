#include "userdirs/userdirs.h"

#include <cstdlib>

namespace ovpolicy::userdirs {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

std::string HomeDir() { return Env("HOME"); }

std::string CacheDir() {
  const std::string xdg = Env("XDG_CACHE_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  const std::string home = HomeDir();
  return home.empty() ? std::string() : home + "/.cache";
}

}  // namespace ovpolicy::userdirs
