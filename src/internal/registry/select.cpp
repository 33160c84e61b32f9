/*
 * Turns a provider source and a version constraint into the concrete releases to fetch.
 * ParseSource splits the source, ExactVersionConstraint finds out from the constraint alone
 * whether it pins a single version, and SelectVersions filters a registry listing down to its
 * lowest and highest match. The functions share no state and can be called in any order.
 */
#include "internal/registry/select.h"

#include <algorithm>
#include <optional>

#include "ovaddr/provider.h"
#include "platform/platform.h"
#include "strings/trim.h"
#include "unicode/quote.h"
#include "versioning/constraint.h"
#include "versioning/version.h"

namespace ovpolicy::internal::registry {
namespace {

// Both parts must match within one entry: a release listing linux_arm64 and darwin_amd64 isn't
// offered for linux_amd64.
bool OffersBuildPlatform(const ProviderVersion& v) {
  if (v.Platforms.empty()) return true;
  return std::any_of(v.Platforms.begin(), v.Platforms.end(), [](const Platform& p) {
    return p.OS == platform::kOS && p.Arch == platform::kArch;
  });
}

}  // namespace

errors::Result<SourceParts> ParseSource(std::string_view source) {
  auto addr = ovaddr::ParseProviderSource(source);
  if (!addr.ok()) return errors::Error(addr.error().Error());
  const ovaddr::Provider& p = addr.value();
  SourceParts out{p.Hostname.String(), p.Namespace, p.Type};
  if (out.Ns == ovaddr::kUnknownProviderNamespace) out.Ns = kDefaultNamespace;
  return out;
}

// Splits the constraint at its commas, takes the pieces that are plain versions as candidates and
// then tests the candidate against the whole constraint. "= 1.2.0, >= 1.0.0" pins 1.2.0; "1.2.0, >
// 2.0.0" pins nothing, since 1.2.0 fails the second piece.
errors::Result<Pin> ExactVersionConstraint(std::string_view constraint) {
  const std::string_view text = strings::TrimSpace(constraint);
  if (text.empty()) return Pin{};
  auto all = versioning::NewConstraint(text);
  if (!all.ok()) return all.error();
  std::optional<versioning::Version> candidate;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string_view piece = strings::TrimSpace(text.substr(start, comma - start));
    if (piece.starts_with('=')) piece = strings::TrimSpace(piece.substr(1));
    // For the last piece `comma` is text.size(), so `start` becomes one more than that and the
    // loop ends.
    start = comma + 1;
    auto v = versioning::NewVersion(piece);
    if (!v.ok()) continue;  // another operator
    // Two different versions can't both hold. The same version given twice still counts as one
    // pin.
    if (candidate && candidate->Compare(v.value()) != 0) return Pin{};
    candidate = v.value();
  }
  if (!candidate || !all.value().Check(*candidate)) return Pin{};
  return Pin{candidate->String(), true};
}

errors::Result<std::vector<std::string>> SelectVersions(const std::vector<ProviderVersion>& listing,
                                                        std::string_view constraint) {
  std::optional<versioning::Constraints> want;
  if (!constraint.empty()) {
    auto c = versioning::NewConstraint(constraint);
    if (!c.ok()) {
      return errors::Error(
          "invalid version constraint " + unicode::Quote(constraint) + ": " + c.error().Message(),
          c.error());
    }
    want = c.value();
  }
  std::vector<std::pair<versioning::Version, const std::string*>> kept;
  for (const ProviderVersion& entry : listing) {
    auto v = versioning::NewVersion(entry.Version);
    // Pre-releases go before the constraint is consulted, so a constraint that admits nothing else
    // ends in the "no released version" error.
    if (!v.ok() || !OffersBuildPlatform(entry) || !v.value().Prerelease().empty()) continue;
    if (want && !want->Check(v.value())) continue;
    // Points into `listing`, which outlives this call. The registry's own spelling is returned,
    // not the parsed version's normalised form.
    kept.emplace_back(v.value(), &entry.Version);
  }
  if (kept.empty()) {
    return errors::Error("no released version matches " + unicode::Quote(constraint) + " for " +
                         std::string(platform::kOS) + "_" + std::string(platform::kArch));
  }
  // Sorts by version and not by text: 1.10.0, 1.2.0 and 1.9.0 give 1.2.0 and 1.10.0. Entries that
  // compare equal stay in listing order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first.LessThan(b.first); });
  if (kept.size() == 1) return std::vector<std::string>{*kept.front().second};
  return std::vector<std::string>{*kept.front().second, *kept.back().second};
}

}  // namespace ovpolicy::internal::registry
