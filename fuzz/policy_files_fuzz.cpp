// Fuzz target: a native-syntax policy file through the six policy block parsers, the shadowing
// validator and the graph they make, then the provider version-constraint check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "policy_file_run.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto parsed =
      ovpolicy::vyr::vyrsyntax::ParseConfig(src, "set/fuzz.policy.vyr", ovpolicy::vyr::kInitialPos);
  if (!parsed.File) return 0;
  ovpolicy::fuzz::RunPolicyFile(parsed.File, "fuzz.policy.vyr");
  return 0;
}
