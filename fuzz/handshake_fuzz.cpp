// Fuzz target: the input as a plugin's first standard-output line, read against the provider
// settings with multiplexing asked for and TLS settings to take a certificate; addresses resolve
// only as numeric hosts (no name lookups while fuzzing).
#include <netdb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugrine/callers.h"
#include "plugrine/client.h"

namespace {

// Aborts directly instead of using assert, so the checks also hold in builds that define NDEBUG.
void Expect(bool holds) {
  if (!holds) std::abort();
}

// Gives the handshake reader a runner with no process behind it: starting, waiting and killing
// succeed at once, and both output streams yield zero bytes.
class FakeRunner final : public ovpolicy::plugrine::runner::Runner,
                         public ovpolicy::plugrine::runner::IdentityAddrTranslator {
 public:
  class Empty final : public ovpolicy::plugrine::runner::Reader {
   public:
    ovpolicy::errors::Result<std::size_t> Read(char*, std::size_t) override {
      return std::size_t{0};
    }
  };
  std::string Diagnose() override { return "notes"; }
  std::string Name() override { return "/x/plugin"; }
  std::optional<ovpolicy::errors::Error> Start() override { return std::nullopt; }
  ovpolicy::plugrine::runner::Reader& Stderr() override { return empty_; }
  ovpolicy::plugrine::runner::Reader& Stdout() override { return empty_; }
  std::string ID() override { return "1"; }
  std::optional<ovpolicy::errors::Error> Kill() override { return std::nullopt; }
  std::optional<ovpolicy::errors::Error> Wait() override { return std::nullopt; }

 private:
  Empty empty_;
};

// Splits at the last colon, so "::1:80" gives host "::1" and port "80".
std::optional<ovpolicy::errors::Error> NumericOnly(const std::string& addr) {
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return ovpolicy::errors::Error("missing port");
  addrinfo hints{};
  // With both flags getaddrinfo fails on a name instead of looking up a host or service.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) {
    return ovpolicy::errors::Error("no numeric address");
  }
  // Reached only on success, when there is a result list to free.
  freeaddrinfo(res);
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovpolicy::plugrine;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // Built afresh for each input, so settings changed for one run cannot affect the next.
  auto config = ProviderPluginConfig("/x/plugin", ovpolicy::vyrlog::NullLogger());
  config->AllowedProtocols = std::vector<Protocol>{"grpc", "netrpc"};
  // The input's length picks the modes, leaving its bytes entirely to the line: length 3 turns on
  // both this and the size % 3 argument below, 0 only that argument, 1 only this, and 2 neither.
  config->GRPCBrokerMultiplex = (size % 2) == 1;
  config->TLSConfig = TLSConfig{};
  FakeRunner r;
  auto got = ReadHandshakeLine(*config, in, size % 3 == 0, r, NumericOnly);
  if (got.ok()) {
    // An accepted line must have settled on a version, network and protocol from these sets,
    // whatever the input claimed.
    Expect(got.value().Version == 5 || got.value().Version == 6);
    Expect(got.value().Addr.Network == "tcp" || got.value().Addr.Network == "unix");
    Expect(got.value().Protocol == "grpc" || got.value().Protocol == "netrpc");
  } else {
    Expect(!got.error().Message().empty());
  }
  return 0;
}
