// Fuzz target: what a plugin and the environment hand the connection broker. An input starting
// with 'P' is the text of a port variable; any other is a broker message's wire bytes, which is
// classified as the receive loop does and, for numeric hosts only (no name lookups while
// fuzzing), turned into a dial target.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/plugin/grpc_broker.pb.h"
#include "plugrine/grpc_broker_creds.h"
#include "plugrine/grpc_broker_net.h"

namespace {

void Expect(bool holds) {
  if (!holds) std::abort();
}

bool NumericHost(const std::string& addr) {
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return true;  // fails before any lookup
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned char buf[16];
  const std::string port = addr.substr(colon + 1);
  const bool numericPort =
      !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
  return numericPort && (inet_pton(AF_INET, host.c_str(), buf) == 1 ||
                         inet_pton(AF_INET6, host.c_str(), buf) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovpolicy::plugrine;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!in.empty() && in.front() == 'P') {
    auto v = ParsePortVariable("PLUGIN_MIN_PORT", in.substr(1));
    if (v.ok()) {
      Expect(v.value() >= INT32_MIN && v.value() <= INT32_MAX);
    } else {
      Expect(v.error().Message().rfind("couldn't get value from PLUGIN_MIN_PORT: parsing \"", 0) ==
             0);
    }
    return 0;
  }
  ::plugin::ConnInfo m;
  if (!m.ParseFromArray(data, static_cast<int>(size))) return 0;
  const bool knockRequest = m.has_knock() && m.knock().knock() && !m.knock().ack();
  (void)knockRequest;
  if (m.network() == "tcp" && !NumericHost(m.address())) return 0;
  auto t = GRPCTargetFor(runner::NetAddr{m.network(), m.address()});
  if (t.ok()) {
    Expect(t.value().rfind("ipv4:", 0) == 0 || t.value().rfind("ipv6:[", 0) == 0 ||
           t.value() == "unix:" + m.address());
  } else {
    Expect(!t.error().Message().empty());
  }
  return 0;
}
