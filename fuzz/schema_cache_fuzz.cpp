// Fuzz target: schema cache files, which any user or process can leave in the cache. A record
// that reads must write back and read again to the same types.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/providerschema/schema_cache.h"

namespace ps = ovpolicy::internal::providerschema;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto schema = ps::DecodeCachedRecord(src);
  if (!schema.ok()) return 0;
  auto record = ps::EncodeCachedRecord(schema.value());
  if (!record.ok()) __builtin_trap();  // whatever reads can be written
  auto again = ps::DecodeCachedRecord(record.value());
  if (!again.ok()) __builtin_trap();
  const ps::ProviderSchema& a = *schema.value();
  const ps::ProviderSchema& b = *again.value();
  if (!(a.Provider == b.Provider) || a.Resources != b.Resources || a.DataSources != b.DataSources) __builtin_trap();
  return 0;
}
