/*
 * Builds the lookup tables that tell which provider owns a label, a resource type or a data source
 * type, and answers queries on them. NewResolvedSchemas folds contributions of the same type into
 * one provider with several versions and registers each name through Claim, which takes a
 * contested name away from everyone. The queries go from a name to its owner and from there to the
 * provider, so a contested name is simply not found. Returned provider pointers point into the
 * resolved object and are valid only as long as it lives.
 */
#include "validate/resolved_schemas.h"

#include <algorithm>

#include "policy/utils/pattern.h"
#include "unicode/quote.h"
#include "value/text.h"

namespace ovpolicy::validate {

std::string_view BoundString(Bound b) {
  switch (b) {
    case Bound::Lower: return "lower";
    case Bound::Upper: return "upper";
    default: return "unknown";
  }
}

// Keeps the list sorted and free of repeats, since several versions of one provider may bring the
// same names.
void Provider::AddLocalName(const std::string& name) {
  if (std::find(LocalNames.begin(), LocalNames.end(), name) != LocalNames.end()) return;
  LocalNames.push_back(name);
  std::sort(LocalNames.begin(), LocalNames.end());
}

// A repeated claim by the same owner changes nothing, so further versions of a provider can claim
// their names again. When a second owner appears, the name moves from `owners` to `conflicts`. If
// "a" and then "b" claim a name, one error is added; a later claim by "c" stops at the first
// check, so it neither wins the name nor adds another error.
void Claim(OwnerMap& owners, ConflictSet& conflicts, vyr::Diagnostics& diags, std::string_view kind,
           const std::string& name, const std::string& owner) {
  if (conflicts.contains(name)) return;
  auto it = owners.find(name);
  if (it != owners.end() && it->second != owner) {
    // Copied before the erase, which destroys the stored owner that the message needs.
    std::string earlier = it->second;
    owners.erase(it);
    conflicts.insert(name);
    diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Provider schema ownership collision",
                                     std::string(kind) + " " + unicode::Quote(name) +
                                         " is offered by both " + unicode::Quote(earlier) +
                                         " and " + unicode::Quote(owner) +
                                         "; policy ownership is ambiguous."));
    return;
  }
  owners[name] = owner;
}

std::shared_ptr<const ResolvedSchemas> NewResolvedSchemas(
    const std::vector<ProviderContribution>& contribs) {
  auto rs = std::make_shared<ResolvedSchemas>();
  for (const auto& c : contribs) {
    auto it = rs->Providers.find(c.Type);
    if (it == rs->Providers.end()) {
      it = rs->Providers.emplace(c.Type, Provider{c.Type, {}, {}}).first;
      // The type itself counts as a label, so a local name of another provider that equals it is a
      // collision.
      Claim(rs->LabelOwners, rs->LabelConflict, rs->Diagnostics, "provider label", c.Type, c.Type);
    }
    // Versions keep the order of the contributions; nothing is sorted or merged by bound.
    it->second.Versions.push_back(
        SchemaVersion{c.Bound, c.Version, c.Config, c.Resources, c.DataSources});
    for (const auto& name : c.LocalNames) {
      it->second.AddLocalName(name);
      Claim(rs->LabelOwners, rs->LabelConflict, rs->Diagnostics, "provider label", name, c.Type);
    }
    // The maps are ordered, so their keys come out sorted.
    for (const auto& [name, t] : c.Resources) {
      Claim(rs->ResourceOwners, rs->ResourceConflict, rs->Diagnostics, "resource type", name,
            c.Type);
    }
    for (const auto& [name, t] : c.DataSources) {
      Claim(rs->DataSourceOwners, rs->DataSourceConflict, rs->Diagnostics, "data source type", name,
            c.Type);
    }
  }
  return rs;
}

std::vector<std::string> ResolvedSchemas::ResourceTypesMatching(std::string_view pattern) const {
  std::vector<std::string> out;
  // Without a '*' the pattern is a plain name, and one lookup replaces the scan.
  if (pattern.find('*') == std::string_view::npos) {
    if (ResourceOwners.contains(pattern)) out.emplace_back(pattern);
    return out;
  }
  for (const auto& [name, owner] : ResourceOwners) {
    if (policy::utils::MatchesPattern(pattern, name)) out.push_back(name);
  }
  return out;  // the owner map is in byte order
}

// Gives at most one match per provider, however many of its labels fit: if "ex" and "example" both
// match and have the same owner, "ex" is kept. The result is ordered by provider type, not by
// label.
std::vector<ProviderLabelMatch> ResolvedSchemas::ProvidersMatchingLabel(
    std::string_view pattern) const {
  std::map<std::string, std::string> kept;  // owner type -> smallest matching label
  for (const auto& [label, owner] : LabelOwners) {
    if (!policy::utils::MatchesPattern(pattern, label)) continue;
    kept.try_emplace(owner, label);  // labels walk in byte order: the first is the smallest
  }
  std::vector<ProviderLabelMatch> out;
  for (const auto& [owner, label] : kept) {
    auto it = Providers.find(owner);
    if (it != Providers.end()) out.push_back(ProviderLabelMatch{label, &it->second});
  }
  return out;
}

// Returns null for an unknown type and also for one that several providers offer, as Claim has
// removed its owner.
const Provider* ResolvedSchemas::ResourceOwner(std::string_view type) const {
  auto it = ResourceOwners.find(type);
  if (it == ResourceOwners.end()) return nullptr;
  auto p = Providers.find(it->second);
  return p == Providers.end() ? nullptr : &p->second;
}

const Provider* ResolvedSchemas::LabelOwner(std::string_view label) const {
  auto it = LabelOwners.find(label);
  if (it == LabelOwners.end()) return nullptr;
  auto p = Providers.find(it->second);
  return p == Providers.end() ? nullptr : &p->second;
}

// Lets callers without resolved schemas ask as well; they get no matches.
std::vector<ProviderLabelMatch> ProvidersMatchingLabel(const ResolvedSchemas* resolved,
                                                       std::string_view pattern) {
  if (!resolved) return {};
  return resolved->ProvidersMatchingLabel(pattern);
}

}  // namespace ovpolicy::validate
