// Fuzz target: the legacy reader's entry (either syntax, picked by the first character), and
// both syntaxes' parsers on the same bytes whatever the first character is.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vyr1/json/parser.h"
#include "vyr1/parse.h"
#include "vyr1/parser/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  (void)ovpolicy::vyr1::parse(src);
  (void)ovpolicy::vyr1::parser::Parse(src);
  (void)ovpolicy::vyr1::json::Parse(src);
  return 0;
}
