/*
 * Answers what provider installation asks of a loaded configuration: a host's token, its service
 * entry and the way to install a provider. TokenForHost tries the environment and the configured
 * maps first and runs the credentials helper last, under the mutex that guards the kept answers.
 * MethodFor goes through development overrides, mirrors and direct installation in that order, and
 * the first that accepts the provider wins.
 */
#include "internal/cliconfig/cli_config.h"

#include <cstdlib>

#include "glob/glob.h"
#include "internal/cliconfig/credentials_helper.h"
#include "sync/mutex.h"

namespace ovpolicy::internal::cliconfig {

std::string TokenEnvName(std::string_view host) {
  std::string name = "OV_TOKEN_";
  // Enough for the worst case, a host of dashes only, where each character becomes two.
  name.reserve(name.size() + host.size() * 2);
  for (char c : host) {
    if (c == '-') {
      name += "__";
    } else if (c == '.') {
      name += '_';
    } else {
      name += c;
    }
  }
  return name;
}

std::string TokenFromEnv(std::string_view host) {
  const char* v = std::getenv(TokenEnvName(host).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

namespace {

template <class M>
std::string Lookup(const M& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

std::string CLIConfig::TokenForHost(std::string_view host) const {
  if (std::string t = TokenFromEnv(host); !t.empty()) return t;
  if (std::string t = Lookup(Credentials, host); !t.empty()) return t;
  if (std::string t = Lookup(LoginCredentials, host); !t.empty()) return t;
  if (!CredentialsHelper) return {};
  // Taken only once the read-only sources gave nothing, so a host with a configured token does not
  // wait for another host's helper run.
  sync::MutexLock lock(helperMu_);
  if (!helperTokens_) helperTokens_.emplace();
  if (auto it = helperTokens_->find(host); it != helperTokens_->end()) return it->second;
  // The lock stays held while the helper runs: runs never overlap, and a caller asking for the
  // same host waits for this answer.
  std::string token = RunCredentialsHelper(*CredentialsHelper, host, HelperLimits);
  helperTokens_->emplace(std::string(host), token);
  return token;
}

std::string CLIConfig::ProvidersBase(std::string_view host) const {
  auto it = Hosts.find(std::string(host));
  if (it == Hosts.end()) return {};
  return Lookup(it->second, "providers.v1");
}

bool MatchesPatterns(const std::vector<std::string>& patterns, std::string_view key,
                     bool whenEmpty) {
  if (patterns.empty()) return whenEmpty;
  for (const std::string& p : patterns) {
    if (glob::Match(p, key)) return true;
  }
  return false;
}

errors::Result<ProviderInstallMethod> CLIConfig::MethodFor(std::string_view source,
                                                           std::string_view host,
                                                           std::string_view ns,
                                                           std::string_view type) const {
  const std::string key = std::string(host) + "/" + std::string(ns) + "/" + std::string(type);
  const std::string short_ = std::string(ns) + "/" + std::string(type);
  // For host "h", namespace "acme" and type "x" the keys tried are the source as written,
  // "h/acme/x" and "acme/x".
  for (const std::string& k : {std::string(source), key, short_}) {
    auto it = DevOverrides.find(k);
    if (it == DevOverrides.end()) continue;
    // The first key found decides; an empty directory counts as no override at all.
    if (!it->second.empty()) return ProviderInstallMethod{it->second, nullptr, false};
    // Ends the search through the keys, not the method: an empty directory under "h/acme/x" hides
    // a filled one under "acme/x", and the mirrors are asked next.
    break;
  }
  for (const Mirror& m : Mirrors) {
    // Without include patterns a mirror accepts every provider, without exclude patterns it
    // refuses none; a provider matched by both lists is refused.
    if (MatchesPatterns(m.Include, key, true) && !MatchesPatterns(m.Exclude, key, false)) {
      return ProviderInstallMethod{"", &m, false};
    }
  }
  if (!MatchesPatterns(DirectExclude, key, false)) return ProviderInstallMethod{"", nullptr, true};
  return errors::Error("provider " + key +
                       " is excluded from direct installation and matches no mirror");
}

}  // namespace ovpolicy::internal::cliconfig
