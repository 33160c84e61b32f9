// Fuzz target: what provider configuration reads from outside: JSON documents (registry
// answers, the credentials file, helper output) read into their records, the CLI configuration
// walked from a legacy tree, and include/exclude patterns matched against a key.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "glob/glob.h"
#include "internal/cliconfig/cli_config_file.h"
#include "internal/cliconfig/credentials_helper.h"
#include "internal/registry/registry.h"
#include "jsondoc/document.h"
#include "vyr1/parse.h"

namespace cliconfig = ovpolicy::internal::cliconfig;
namespace registry = ovpolicy::internal::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  if (auto doc = ovpolicy::jsondoc::Parse(src); doc.ok()) {
    std::vector<registry::ProviderVersion> versions;
    (void)registry::ReadVersionListing(doc.value(), versions);
    registry::PackageMeta meta;
    (void)registry::ReadPackageMeta(doc.value(), meta);
    const auto& v = doc.value();
    if (v.End > src.size() || v.Begin > v.End) __builtin_trap();  // spans stay inside the input
  }
  // The credentials file and a credentials helper's output, each through its own reader.
  {
    cliconfig::CLIConfig cfg;
    cliconfig::ReadLoginCredentials(src, cfg);
    for (const auto& [host, token] : cfg.LoginCredentials) {
      if (token.empty()) __builtin_trap();  // only non-empty tokens are kept
    }
    (void)cliconfig::HelperToken(src);
  }
  if (auto tree = ovpolicy::vyr1::parse(src); tree.ok()) {
    cliconfig::CLIConfig cfg;
    (void)cliconfig::ParseCLIConfig(
        *tree.value(), ovpolicy::vyr1::LexMode(src) == ovpolicy::vyr1::Mode::JSON, cfg);
  }
  const std::size_t nl = src.find('\n');
  if (nl != std::string_view::npos)
    (void)ovpolicy::glob::Match(src.substr(0, nl), src.substr(nl + 1));
  return 0;
}
