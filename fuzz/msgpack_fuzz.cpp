// Fuzz target: MessagePack values read against a wire type. The input is `TYPEJSON NUL BYTES`
// (without a NUL the whole input is read against the dynamic type). A value that reads back is
// written again against the same type, and bytes written must read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "value/msgpack.h"
#include "value/type_json.h"

namespace value = ovpolicy::value;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nul = in.find('\0');
  value::ValueType wire = value::ValueType::Dynamic();
  std::string_view bytes = in;
  if (nul != std::string_view::npos) {
    auto t = value::TypeFromJson(in.substr(0, nul));
    if (!t) return 0;
    wire = *t;
    bytes = in.substr(nul + 1);
  }
  auto v = value::MsgpackUnmarshal(bytes, wire);
  if (!v) return 0;
  auto out = value::MsgpackMarshal(*v, wire);
  if (!out) return 0;
  auto back = value::MsgpackUnmarshal(*out, wire);
  if (!back) {
    std::fprintf(stderr, "written bytes do not read back: %s\n", back.error().Message().c_str());
    std::abort();
  }
  return 0;
}
