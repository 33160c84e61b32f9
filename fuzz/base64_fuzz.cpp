// Fuzz target: the input as the certificate field of a handshake line: unpadded standard base64
// decoded, then read as a DER certificate. What decodes re-encodes to the input's canonical form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugrine/tls.h"
#include "strings/base64.h"

namespace {

void Expect(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovpolicy::plugrine;
  using ovpolicy::strings::DecodeRawBase64;
  using ovpolicy::strings::EncodeRawBase64;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto decoded = DecodeRawBase64(in);
  if (decoded.ok()) {
    const std::string again = EncodeRawBase64(decoded.value());
    Expect(again.size() == in.size());
    auto twice = DecodeRawBase64(again);
    Expect(twice.ok() && twice.value() == decoded.value());
  } else {
    Expect(decoded.error().Message().rfind("invalid base64 data at offset ", 0) == 0);
  }
  TLSConfig config;
  if (!ApplyServerCertField(in, config)) Expect(in.size() <= 50 || !config.RootCAsPem.empty());
  (void)CertificateDerToPem(in);  // the raw bytes as DER too
  return 0;
}
