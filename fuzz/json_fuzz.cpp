// Fuzz target: a JSON-form file, its attribute check and the value of every attribute (strings
// evaluate as templates).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_context.h"
#include "vyr/json/file.h"

namespace json = ovpolicy::vyr::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  json::FileResult parsed = json::Parse(src, "fuzz.json");
  if (!parsed.File || !parsed.File->Body) return 0;
  ovpolicy::vyr::AttributesResult attrs = parsed.File->Body->JustAttributes();
  for (const auto& [name, attr] : attrs.Attributes) {
    (void)attr->Expr->Value(ovpolicy::fuzz::FuzzContext());
    (void)attr->Expr->Value(nullptr);
  }
  return 0;
}
