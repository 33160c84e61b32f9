// Setting or removing an environment variable for one scope of a test.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovpolicy::http::testserver {

/// Sets (or, with nullopt, removes) `name` until the object goes, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// Removes every proxy variable (both cases) and SSL_CERT_DIR, and sets SSL_CERT_FILE to
/// `CaFile` (removes it when empty), until the returned objects go.
inline std::vector<std::unique_ptr<ScopedEnv>> IsolatedHttpEnvironment(const std::string& caFile) {
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                           "no_proxy", "ALL_PROXY", "all_proxy", "SSL_CERT_DIR"}) {
    env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  env.push_back(std::make_unique<ScopedEnv>(
      "SSL_CERT_FILE", caFile.empty() ? std::nullopt : std::optional<std::string>(caFile)));
  return env;
}

}  // namespace ovpolicy::http::testserver
