// Fuzz target: schema cache files, which any user or process can leave in the cache. A record
// that reads must write back, and what it writes must read back to the same types. (The first
// writing may differ from the input: bytes that are not UTF-8 are written as "\ufffd", which
// reads back as U+FFFD and is written as that character afterwards. Two names that differ only
// in such bytes can therefore meet on the way back and be refused as duplicates; a record with
// such names is then deleted and fetched afresh, so only text that is UTF-8 must read back.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/schemacache/schema_cache.h"
#include "unicode/utf8.h"

namespace schemacache = ovpolicy::internal::schemacache;
namespace schemaconvert = ovpolicy::internal::schemaconvert;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto schema = schemacache::DecodeCachedRecord(src);
  if (!schema.ok()) return 0;
  auto record = schemacache::EncodeCachedRecord(schema.value());
  if (!record.ok()) __builtin_trap();  // whatever reads can be written
  auto again = schemacache::DecodeCachedRecord(record.value());
  if (!again.ok()) {
    if (ovpolicy::unicode::IsValidUtf8(src)) __builtin_trap();
    return 0;
  }
  auto rewritten = schemacache::EncodeCachedRecord(again.value());
  if (!rewritten.ok()) __builtin_trap();
  auto third = schemacache::DecodeCachedRecord(rewritten.value());
  if (!third.ok()) __builtin_trap();
  auto fixed = schemacache::EncodeCachedRecord(third.value());
  if (!fixed.ok() || fixed.value() != rewritten.value()) __builtin_trap();
  const schemaconvert::ProviderSchema& a = *again.value();
  const schemaconvert::ProviderSchema& b = *third.value();
  if (!(a.Provider == b.Provider) || a.Resources != b.Resources || a.DataSources != b.DataSources)
    __builtin_trap();
  return 0;
}
