// Fuzz target: a provider's schema response in wire form (protocol 5 or 6, chosen by the first
// byte), converted as a schema request's answer is; a converted schema must be cacheable.
#include <cstddef>
#include <cstdint>

#include "internal/schemacache/schema_cache.h"
#include "internal/schemaconvert/schema_convert.h"

namespace schemacache = ovpolicy::internal::schemacache;
namespace schemaconvert = ovpolicy::internal::schemaconvert;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int n = static_cast<int>(size - 1);
  ovpolicy::errors::Result<schemaconvert::SharedSchema> got = ovpolicy::errors::Error("unparsed");
  if (data[0] & 1) {
    ::ovplugin6::GetProviderSchema::Response resp;
    if (!resp.ParseFromArray(data + 1, n)) return 0;
    got = schemaconvert::SchemaFromV6Response(&resp);
  } else {
    ::ovplugin5::GetProviderSchema::Response resp;
    if (!resp.ParseFromArray(data + 1, n)) return 0;
    got = schemaconvert::SchemaFromV5Response(&resp);
  }
  if (got.ok() && !schemacache::EncodeCachedRecord(got.value()).ok()) __builtin_trap();
  return 0;
}
