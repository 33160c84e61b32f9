// Fuzz target: the input as the body of a provider's schema response, decoded as the protocol 5
// and the protocol 6 GetProviderSchema.Response. A decoded message must encode again and decode
// to the same bytes (unknown fields and enumeration numbers kept, map entries in key order);
// deep nesting must fail cleanly.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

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

// The encoding with map entries in key order, so that two encodings of one message compare.
std::string Deterministic(const google::protobuf::MessageLite& m) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&coded);
  }
  return out;
}

template <class Response>
void RoundTrip(const uint8_t* data, size_t size) {
  Response response;
  if (!response.ParseFromArray(data, static_cast<int>(size))) return;
  const std::string once = Deterministic(response);
  Response again;
  Expect(again.ParseFromString(once));
  Expect(Deterministic(again) == once);
  (void)response.ShortDebugString();
}

}  // namespace

// The parser's complaints about text fields that are not UTF-8 would flood the log.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  RoundTrip<::ovplugin5::GetProviderSchema_Response>(data, size);
  RoundTrip<::ovplugin6::GetProviderSchema_Response>(data, size);
  return 0;
}
