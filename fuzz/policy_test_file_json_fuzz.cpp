// Fuzz target: a JSON-form policy test file, read as the test directory reader reads a
// ".policytest.json" file, then decoded and preflighted as the native form is.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "test_file_run.h"
#include "vyr/json/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  ovpolicy::vyr::json::FileResult parsed = ovpolicy::vyr::json::Parse(src, "fuzz.policytest.json");
  if (!parsed.File) return 0;
  ovpolicy::fuzz::RunTestFile(*parsed.File);
  return 0;
}
