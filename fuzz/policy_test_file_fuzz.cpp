// Fuzz target: a native-syntax policy test file decoded into its record, then prepared and fitted
// to a fixed provider schema with a lower and an upper version, as the preflight does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "test_file_run.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto parsed =
      ovpolicy::vyr::vyrsyntax::ParseConfig(src, "fuzz.policytest.vyr", ovpolicy::vyr::kInitialPos);
  if (!parsed.File) return 0;
  ovpolicy::fuzz::RunTestFile(*parsed.File);
  return 0;
}
