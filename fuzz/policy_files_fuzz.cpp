// Fuzz target: a native-syntax policy file through the six policy block parsers, the shadowing
// validator and the graph they make, then the provider version-constraint check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "policy/configs/policy_framework.h"
#include "policy/configs/version_conflicts.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace cfg = ovpolicy::policy::configs;
namespace fw = ovpolicy::policy::runtime::framework;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto parsed =
      ovpolicy::vyr::vyrsyntax::ParseConfig(src, "set/fuzz.policy.vyr", ovpolicy::vyr::kInitialPos);
  if (!parsed.File) return 0;
  fw::File file;
  file.Path = "set/fuzz.policy.vyr";
  file.Name = "fuzz.policy.vyr";
  file.Content = parsed.File;
  file.PolicySetDirPath = "set";
  fw::FileMap files;
  files.emplace(file, parsed.File);
  cfg::PolicyFramework framework = cfg::NewPolicyFramework({});
  (void)framework.Prepare(ovpolicy::trace::Context(), files);
  (void)cfg::ValidateRequiredProviderConstraints(framework.Data.Files);
  return 0;
}
