// Fuzz target: a JSON document, read into a value as `jsondecode` reads it; a document that
// reads must write and read back to the same value (when it is valid UTF-8: the writer spells
// an invalid byte as U+FFFD).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "unicode/utf8.h"
#include "value/json.h"
#include "value/value.h"

namespace value = ovpolicy::value;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = value::ValueFromJsonImplied(text);
  if (!v || !ovpolicy::unicode::IsValidUtf8(text)) return 0;
  auto json = value::ValueToJson(*v);
  if (!json) return 0;
  auto back = value::ValueFromJsonImplied(*json);
  if (!back || !back->RawEquals(*v) || !(back->Type() == v->Type())) {
    std::fprintf(stderr, "the value did not read back: %s\n", json->c_str());
    std::abort();
  }
  return 0;
}
