#include "internal/cliconfig/cli_config.h"

#include <cstdlib>

#include "glob/glob.h"
#include "internal/cliconfig/credentials_helper.h"

namespace ovpolicy::internal::cliconfig {

std::string tokenEnvName(std::string_view host) {
  std::string name = "OV_TOKEN_";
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

std::string tokenFromEnv(std::string_view host) {
  const char* v = std::getenv(tokenEnvName(host).c_str());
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
  if (std::string t = tokenFromEnv(host); !t.empty()) return t;
  if (std::string t = Lookup(Credentials, host); !t.empty()) return t;
  if (std::string t = Lookup(loginCredentials, host); !t.empty()) return t;
  if (!CredentialsHelper) return {};
  std::lock_guard<std::mutex> lock(helperMu);
  if (!helperTokens) helperTokens.emplace();
  if (auto it = helperTokens->find(host); it != helperTokens->end()) return it->second;
  // The lock stays held while the helper runs: runs never overlap, and a caller asking for the
  // same host waits for this answer.
  std::string token = runCredentialsHelper(*CredentialsHelper, host, helperLimits);
  helperTokens->emplace(std::string(host), token);
  return token;
}

std::string CLIConfig::ProvidersBase(std::string_view host) const {
  auto it = Hosts.find(std::string(host));
  if (it == Hosts.end()) return {};
  return Lookup(it->second, "providers.v1");
}

bool matchesPatterns(const std::vector<std::string>& patterns, std::string_view key,
                     bool whenEmpty) {
  if (patterns.empty()) return whenEmpty;
  for (const std::string& p : patterns) {
    if (glob::Match(p, key)) return true;
  }
  return false;
}

errors::Result<providerInstallMethod> CLIConfig::methodFor(std::string_view source,
                                                           std::string_view host,
                                                           std::string_view ns,
                                                           std::string_view type) const {
  const std::string key = std::string(host) + "/" + std::string(ns) + "/" + std::string(type);
  const std::string short_ = std::string(ns) + "/" + std::string(type);
  for (const std::string& k : {std::string(source), key, short_}) {
    auto it = DevOverrides.find(k);
    if (it == DevOverrides.end()) continue;
    // The first key found decides; an empty directory counts as no override at all.
    if (!it->second.empty()) return providerInstallMethod{it->second, nullptr, false};
    break;
  }
  for (const Mirror& m : Mirrors) {
    if (matchesPatterns(m.Include, key, true) && !matchesPatterns(m.Exclude, key, false)) {
      return providerInstallMethod{"", &m, false};
    }
  }
  if (!matchesPatterns(DirectExclude, key, false)) return providerInstallMethod{"", nullptr, true};
  return errors::Error("provider " + key +
                       " is excluded from direct installation and matches no mirror");
}

}  // namespace ovpolicy::internal::cliconfig
