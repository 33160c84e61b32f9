#include "http/proxy.h"

#include <cstdlib>

namespace ovpolicy::http {

namespace {

// The first of the two variables that is set and not empty.
std::string Env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
  }
  return {};
}

}  // namespace

ProxySetting ProxyFromEnvironment(std::string_view scheme) {
  ProxySetting s;
  if (scheme == "https") s.Proxy = Env("HTTPS_PROXY", "https_proxy");
  if (scheme == "http") s.Proxy = Env("HTTP_PROXY", "http_proxy");
  s.NoProxy = Env("NO_PROXY", "no_proxy");
  return s;
}

}  // namespace ovpolicy::http
