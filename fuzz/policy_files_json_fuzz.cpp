// Fuzz target: a JSON-form policy file, read as the directory reader reads a ".policy.json"
// file, through the same policy block parsers, validator, graph and constraint check as the
// native form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "policy_file_run.h"
#include "vyr/json/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  ovpolicy::vyr::json::FileResult parsed = ovpolicy::vyr::json::Parse(src, "set/fuzz.policy.json");
  if (!parsed.File) return 0;
  ovpolicy::fuzz::RunPolicyFile(parsed.File, "fuzz.policy.json");
  return 0;
}
