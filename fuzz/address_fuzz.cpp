// Fuzz target: the vocabulary of addresses and versions. Each line of the input (up to 32) is
// read as a version, a version constraint, a provider source address and one part of it, and a
// host name in both directions (to ASCII and to Unicode, whole and label by label); what parses
// is printed and parsed again, so the text forms round-trip. The versions of all lines are then
// compared and sorted, and every constraint is checked against every version.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "ovaddr/provider.h"
#include "svchost/hostname.h"
#include "svchost/idna.h"
#include "versioning/collection.h"
#include "versioning/constraint.h"
#include "versioning/version.h"
#include "vocabulary_checks.h"

namespace {

using namespace ovpolicy;
using fuzz::Expect;

constexpr std::size_t kMaxLines = 32;

void ExpectHostName(std::string_view in) {
  auto host = svchost::ForComparison(in);
  if (host.ok()) {
    // The comparison form is punycode, which is refused as input: the display form round-trips.
    auto again = svchost::ForComparison(host.value().ForDisplay());
    Expect(again.ok() && again.value() == host.value(),
           "a host name's display form reads back as it");
  }

  auto ascii = svchost::NameToAscii(in);
  if (ascii.ok()) {
    const std::string& a = ascii.value();
    auto twice = svchost::NameToAscii(a);
    Expect(twice.ok() && twice.value() == a, "an ASCII name is its own ASCII form");
    auto unicode = svchost::NameToUnicode(a);
    Expect(unicode.ok(), "an ASCII name has a Unicode form");
    auto back = svchost::NameToAscii(unicode.value());
    Expect(back.ok() && back.value() == a, "a name's Unicode form has its ASCII form");
    fuzz::ExpectLabelByLabel(a, unicode.value());
  }
  auto unicode = svchost::NameToUnicode(in);
  Expect(unicode.ok() == ascii.ok(), "a name has a Unicode form exactly when it has an ASCII one");
  if (unicode.ok()) {
    auto twice = svchost::NameToUnicode(unicode.value());
    Expect(twice.ok() && twice.value() == unicode.value(),
           "a Unicode name is its own Unicode form");
  }
}

void ExpectProvider(std::string_view in) {
  auto provider = ovaddr::ParseProviderSource(in);
  if (provider.ok() && !provider.value().IsZero()) {
    const ovaddr::Provider& p = provider.value();
    const std::string display = p.ForDisplay();
    // A bare type gets the placeholder namespace "?", which is not a part one may write.
    if (p.Namespace != ovaddr::kUnknownProviderNamespace) {
      auto again = ovaddr::ParseProviderSource(p.String());
      Expect(again.ok() && again.value() == p, "a provider's text reads back as it");
      auto shown = ovaddr::ParseProviderSource(display);
      Expect(shown.ok() && shown.value() == p, "a provider's display text reads back as it");
    }
  }
  auto part = ovaddr::ParseProviderPart(in);
  if (part.ok()) {
    auto again = ovaddr::ParseProviderPart(part.value());
    Expect(again.ok() && again.value() == part.value(), "a provider part is its own normal form");
  }
}

void ExpectVersion(std::string_view in, std::vector<versioning::Version>& versions) {
  auto version = versioning::NewVersion(in);
  if (!version.ok()) return;
  const versioning::Version& v = version.value();
  auto again = versioning::NewVersion(v.String());
  Expect(again.ok() && again.value().Equal(v) && again.value().String() == v.String(),
         "a version's text reads back as it");
  Expect(v.Compare(v) == 0, "a version equals itself");
  if (auto bound = versioning::PessimisticUpperBound(v)) {
    Expect(v.LessThan(*bound), "a version lies below its pessimistic upper bound");
  }
  versions.push_back(v);
}

void ExpectConstraint(std::string_view in, std::vector<versioning::Constraints>& constraints) {
  auto constraint = versioning::NewConstraint(in);
  if (!constraint.ok()) return;
  const versioning::Constraints& c = constraint.value();
  Expect(!c.List().empty(), "a constraint has members");
  auto again = versioning::NewConstraint(c.String());
  Expect(again.ok() && again.value().List().size() == c.List().size(),
         "a constraint's text reads back");
  constraints.push_back(c);
  constraints.push_back(again.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<versioning::Version> versions;
  std::vector<versioning::Constraints> constraints;
  std::size_t lines = 0;
  for (std::size_t start = 0; start <= in.size() && lines < kMaxLines; ++lines) {
    std::size_t end = in.find('\n', start);
    if (end == std::string_view::npos) end = in.size();
    const std::string_view line = in.substr(start, end - start);
    start = end + 1;
    ExpectVersion(line, versions);
    ExpectConstraint(line, constraints);
    ExpectProvider(line);
    ExpectHostName(line);
  }

  fuzz::ExpectVersionOrder(versions);
  for (const versioning::Version& v : versions) fuzz::ExpectConstraintsOn(v);
  // A constraint and the same constraint read back from its text agree on every version.
  for (std::size_t i = 0; i + 1 < constraints.size(); i += 2) {
    for (const versioning::Version& v : versions) {
      bool all = true;
      for (const versioning::Constraint& member : constraints[i].List())
        all = all && member.Check(v);
      Expect(constraints[i].Check(v) == all, "a constraint list holds when every member does");
      Expect(constraints[i + 1].Check(v) == all,
             "a constraint read back from its text checks alike");
    }
  }
  return 0;
}
