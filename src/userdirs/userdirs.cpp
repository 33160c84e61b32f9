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
  // A relative home would put the cache wherever the program runs, such as in a checked-out
  // tree of someone else's files, so it counts as no home here.
  const std::string home = HomeDir();
  return home.empty() || home[0] != '/' ? std::string() : home + "/.cache";
}

}  // namespace ovpolicy::userdirs
