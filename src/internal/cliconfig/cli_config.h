// The loaded CLI configuration: registry tokens, the credentials helper, service hosts and the
// provider installation rules, and what provider installation asks of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "sync/mutex.h"

// Thread-safety: after loading, everything is read-only except the helper's answers, which
// TokenForHost keeps under its own mutex; all methods are safe to call from several threads.
namespace ovpolicy::internal::cliconfig {

/// The configured credentials helper.
struct CredentialsHelper {
  std::string Name;               // run as "orvane-credentials-" + Name from PATH
  std::vector<std::string> Args;  // given before "get" and the host
};

/// One filesystem or network mirror with its patterns, as written.
struct Mirror {
  bool Network = false;
  std::string Location;  // the path of a filesystem mirror, the URL of a network mirror
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
};

/// How one provider is installed: from a development override directory, from a mirror, or
/// directly from its registry.
struct ProviderInstallMethod {
  std::string DevDir;
  const cliconfig::Mirror* Mirror = nullptr;  // points into the configuration's Mirrors
  bool Direct = false;
};

/// The bounds of credentials-helper runs.
struct HelperLimits {
  std::chrono::milliseconds Timeout{60000};  // then the helper's process group is killed
  std::size_t MaxOutput = std::size_t{1} << 20;
};

/// The configuration of one command.
class CLIConfig {
 public:
  std::map<std::string, std::string> Credentials;
  std::optional<cliconfig::CredentialsHelper> CredentialsHelper;
  std::map<std::string, std::map<std::string, std::string>> Hosts;
  std::map<std::string, std::string> DevOverrides;
  std::vector<Mirror> Mirrors;
  std::vector<std::string> DirectExclude;
  std::map<std::string, std::string> LoginCredentials;
  cliconfig::HelperLimits HelperLimits;

  CLIConfig() = default;
  CLIConfig(const CLIConfig&) = delete;
  CLIConfig& operator=(const CLIConfig&) = delete;

  /// The token for `host` (as written in request URLs, port included): the environment
  /// variable of tokenFromEnv, then Credentials, then loginCredentials, then the helper's
  /// answer (run at most once per host; its answer, empty or not, is kept); else "".
  std::string TokenForHost(std::string_view host) const;
  /// The "providers.v1" service of the host block for `host`, or "".
  std::string ProvidersBase(std::string_view host) const;
  /// How the provider `source` (as the caller wrote it; host, namespace and type normalised)
  /// is installed; fails when direct installation is excluded and no mirror accepts it.
  errors::Result<ProviderInstallMethod> MethodFor(std::string_view source, std::string_view host,
                                                  std::string_view ns, std::string_view type) const;

 private:
  mutable sync::Mutex helperMu_;  // guards helperTokens and serialises helper runs
  mutable std::optional<std::map<std::string, std::string, std::less<>>> helperTokens_
      OV_GUARDED_BY(helperMu_);
};

/// The token in the variable "OV_TOKEN_" + `host`, each "-" written "__" and then each "."
/// "_" (a port's ":" stays), or "".
std::string TokenFromEnv(std::string_view host);

/// The name of that variable.
std::string TokenEnvName(std::string_view host);

/// Whether any of `patterns` matches all of `key` (slash-separated globs, malformed patterns
/// match nothing); an empty list gives `whenEmpty`.
bool MatchesPatterns(const std::vector<std::string>& patterns, std::string_view key,
                     bool whenEmpty);

}  // namespace ovpolicy::internal::cliconfig
