// Fuzz target: the input as a version, a version constraint, a provider source address and a
// service host name; what parses is printed and parsed again, so the text forms round-trip.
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
    (void)provider.value().ForDisplay();
    // A bare type gets the placeholder namespace "?", which is not a part one may write.
    if (provider.value().Namespace != ovaddr::kUnknownProviderNamespace) {
      auto again = ovaddr::ParseProviderSource(provider.value().String());
      Expect(again.ok() && again.value() == provider.value());
    }
  }

  auto host = svchost::ForComparison(in);
  if (host.ok()) {
    // The comparison form is punycode, which is refused as input: the display form round-trips.
    auto again = svchost::ForComparison(host.value().ForDisplay());
    Expect(again.ok() && again.value() == host.value());
  }
  return 0;
}
