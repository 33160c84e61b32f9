// Fuzz target: the input as a version, a version constraint, a provider source address and a
// service host name; what parses is printed and compared again, so the text forms round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovaddr/provider.h"
#include "svchost/hostname.h"
#include "versioning/constraint.h"
#include "versioning/version.h"

namespace {

using namespace ovpolicy;

// A fault in the target's own expectations: libFuzzer reports the abort with the input.
void Expect(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto version = versioning::NewVersion(in);
  if (version.ok()) {
    auto again = versioning::NewVersion(version.value().String());
    Expect(again.ok() && again.value().Equal(version.value()));
  }
  auto constraint = versioning::NewConstraint(in);
  if (constraint.ok() && version.ok()) (void)constraint.value().Check(version.value());
  if (constraint.ok()) (void)constraint.value().String();

  auto provider = ovaddr::ParseProviderSource(in);
  if (provider.ok() && !provider.value().IsZero()) {
    auto again = ovaddr::ParseProviderSource(provider.value().String());
    Expect(again.ok() && again.value() == provider.value());
    (void)provider.value().ForDisplay();
  }

  auto host = svchost::ForComparison(in);
  if (host.ok()) {
    auto again = svchost::ForComparison(host.value().String());
    Expect(again.ok() && again.value() == host.value());
    (void)host.value().ForDisplay();
  }
  return 0;
}
