// Fuzz target: the input as the body of a provider's schema response, decoded as the protocol 5
// and the protocol 6 GetProviderSchema.Response. A decoded message must encode again and decode
// to the same bytes (unknown fields and enumeration numbers kept); deep nesting must fail
// cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/ovplugin5/ovplugin5.pb.h"
#include "internal/ovplugin6/ovplugin6.pb.h"

namespace {

void Expect(bool holds) {
  if (!holds) std::abort();
}

template <class Response>
void RoundTrip(const uint8_t* data, size_t size) {
  Response response;
  if (!response.ParseFromArray(data, static_cast<int>(size))) return;
  const std::string once = response.SerializeAsString();
  Response again;
  Expect(again.ParseFromString(once));
  Expect(again.SerializeAsString() == once);
  (void)response.ShortDebugString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  RoundTrip<::ovplugin5::GetProviderSchema_Response>(data, size);
  RoundTrip<::ovplugin6::GetProviderSchema_Response>(data, size);
  return 0;
}
