// The proxy settings of a request, read from the environment.
#pragma once

#include <string>
#include <string_view>

namespace ovpolicy::http {

/// The proxy to use (empty: none) and the hosts that bypass it.
struct ProxySetting {
  std::string Proxy;
  std::string NoProxy;
};

/// For an "https" URL: HTTPS_PROXY (or https_proxy); for "http": HTTP_PROXY (or http_proxy);
/// NO_PROXY (or no_proxy) for both. ALL_PROXY is not used.
ProxySetting ProxyFromEnvironment(std::string_view scheme);

}  // namespace ovpolicy::http
