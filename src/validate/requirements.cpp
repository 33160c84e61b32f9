/*
 * Merges the provider requirements of all policy sets and judges their version constraints. Each
 * declaration is flattened into one entry per local name, the entries are sorted, and they are
 * then folded by normalized address, so the sort order decides which source text and range a
 * merged provider keeps. Invalid sources and types required from several addresses become errors,
 * but the remaining providers are still returned. The advice functions work on the joined
 * constraint text and produce the warnings.
 */
#include "validate/requirements.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "policy/configs/provider_source.h"
#include "strings/trim.h"
#include "unicode/quote.h"
#include "value/text.h"

namespace ovpolicy::validate {
namespace {

constexpr std::string_view kExample = "version = \">= 6.0.0, < 7.0.0\"";

// Falls back to the policy set's key when the range carries no file name, so that such entries
// still sort by a meaningful place.
const std::string& entryFile(const Entry& e) {
  return e.Rng.Filename.Str().empty() ? e.File : e.Rng.Filename.Str();
}

// Source comes first and position last, which makes the merge independent of where the policy sets
// lie unless all the text is equal. Versions are compared untrimmed here; the trimming happens
// later, in the merge.
bool entryLess(const Entry& a, const Entry& b) {
  auto key = [](const Entry& e) {
    return std::tie(e.Source, e.Name, e.Version, entryFile(e), e.Rng.Start.Byte, e.Rng.Start.Line,
                    e.Rng.Start.Column, e.Rng.End.Byte, e.Rng.End.Line, e.Rng.End.Column);
  };
  return key(a) < key(b);
}

std::vector<Entry> collectEntries(const PolicySets& sets) {
  std::vector<Entry> entries;
  for (const auto& [key, set] : sets) {
    if (!set || !set->Policy.RequiredProviders) continue;
    for (const auto& [declKey, req] : *set->Policy.RequiredProviders) {
      std::vector<std::string> names = req.LocalNames;
      // A declaration without local names goes by its own key.
      if (names.empty()) names.push_back(declKey);
      // Only the first name carries the constraint. With names "one", "three" and "two" and the
      // constraint ">= 1.0", repeating it would join to ">= 1.0, >= 1.0, >= 1.0".
      for (std::size_t i = 0; i < names.size(); ++i) {
        entries.push_back(
            Entry{names[i], req.Source, i == 0 ? req.Version : std::string(), key, req.Range});
      }
    }
  }
  std::stable_sort(entries.begin(), entries.end(), entryLess);
  return entries;
}

}  // namespace

MergeResult MergeRequiredProviders(const PolicySets& sets) {
  MergeResult out;
  // Maps an address to a position in `merged`, not to a pointer, because the vector may reallocate
  // as it grows.
  std::map<ovaddr::Provider, std::size_t> index;
  std::vector<MergedProvider> merged;
  for (const Entry& e : collectEntries(sets)) {
    auto addr = policy::configs::NormalizeProviderSource(e.Source);
    if (!addr.ok()) {
      out.Diags.Append(
          vyr::MakeDiagnostic(vyr::DiagError, "Invalid provider source",
                              "Provider " + unicode::Quote(e.Name) + " has an invalid source " +
                                  unicode::Quote(e.Source) + ": " + addr.error().Error() + ".",
                              e.Rng));
      // An entry with an invalid source is reported and dropped; the others are still merged.
      continue;
    }
    // merged.size() is the slot that the push_back below fills for a new address. For a known
    // address try_emplace leaves the stored position alone, so later entries add only constraints
    // and names.
    auto [it, fresh] = index.try_emplace(addr.value(), merged.size());
    if (fresh) merged.push_back(MergedProvider{addr.value(), e.Source, "", {}, e.Rng});
    MergedProvider& p = merged[it->second];
    std::string_view v = strings::TrimSpace(e.Version);
    // Blank constraints are skipped so that no stray comma is joined in. Equal constraints from
    // separate declarations are all kept.
    if (!v.empty()) {
      if (!p.Version.empty()) p.Version += ", ";
      p.Version += v;
    }
    if (std::find(p.Names.begin(), p.Names.end(), e.Name) == p.Names.end()) {
      p.Names.push_back(e.Name);
    }
  }

  // One type from several addresses: a policy label names only the type, so it cannot choose.
  std::map<std::string, std::vector<const MergedProvider*>> byType;
  // These pointers refer to elements of `merged`, so the vector must not be sorted, grown or moved
  // until the ambiguity check is over.
  for (const auto& p : merged) byType[p.Addr.Type].push_back(&p);
  for (const auto& [type, ps] : byType) {
    if (ps.size() < 2) continue;
    std::vector<std::pair<std::string, const MergedProvider*>> named;
    for (const auto* p : ps) named.emplace_back(p->Addr.String(), p);
    // Sorting by address text fixes both the order in the message and the range the error points
    // at, which is that of the first address.
    std::sort(named.begin(), named.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string list;
    for (const auto& [text, p] : named) list += (list.empty() ? "" : ", ") + text;
    out.Diags.Append(vyr::MakeDiagnostic(
        vyr::DiagError, "Ambiguous provider type in required_providers",
        "Provider type " + unicode::Quote(type) + " is required from more than one source (" +
            list +
            "). A policy resource label carries only the type, so it cannot say which provider "
            "to validate against.",
        named.front().second->Rng));
  }

  std::stable_sort(merged.begin(), merged.end(),
                   [](const auto& a, const auto& b) { return a.Addr.String() < b.Addr.String(); });
  out.Providers = std::move(merged);
  return out;
}

vyr::Diagnostics RequiredProviderWarnings(const std::vector<MergedProvider>& providers) {
  vyr::Diagnostics out;
  for (const auto& p : providers) {
    std::string advice = VersionConstraintAdvice(p.Addr.Type, p.Version);
    if (advice.empty()) continue;
    out.Append(vyr::MakeDiagnostic(vyr::DiagWarning, "Loosely-bounded provider version",
                                   std::move(advice), p.Rng));
  }
  return out;
}

// The checks run from the most specific case down, and the first that applies wins. A constraint
// containing "~>" gets its own advice even when other parts bound it on both sides.
std::string VersionConstraintAdvice(std::string_view type, std::string_view constraint) {
  std::string t = unicode::Quote(type);
  if (strings::TrimSpace(constraint).empty()) {
    return "Provider " + t + " has no version constraint. Specify a bounded range, e.g. " +
           std::string(kExample) + ", so schemas are validated against a known set of releases.";
  }
  if (constraint.find("~>") != std::string_view::npos) {
    return "Provider " + t + " uses a " + unicode::Quote(constraint) +
           " constraint. Prefer an explicit lower and upper bound, e.g. " + std::string(kExample) +
           ", so the highest validated version doesn't drift as new releases ship.";
  }
  auto [lower, upper] = ConstraintBounds(constraint);
  if (lower && upper) return "";
  return "Provider " + t + " version " + unicode::Quote(constraint) +
         " should bound both a minimum and a maximum version, e.g. " + std::string(kExample) + ".";
}

// Each part is judged by its first character alone: '>' gives a lower bound, '<' an upper one, and
// '=' or a digit pins the version and gives both. Other starts, such as "!=" and "~>", give
// neither. For example, ">= 1, , !=2" yields {true, false}, with the blank part ignored.
std::pair<bool, bool> ConstraintBounds(std::string_view constraint) {
  bool lower = false, upper = false;
  while (true) {
    auto comma = constraint.find(',');
    // For the last part `comma` is npos, and substr then takes all that is left.
    std::string_view part = strings::TrimSpace(constraint.substr(0, comma));
    if (!part.empty()) {
      char c = part.front();
      if (c == '>') lower = true;
      if (c == '<') upper = true;
      if (c == '=' || (c >= '0' && c <= '9')) lower = upper = true;
    }
    if (comma == std::string_view::npos) break;
    constraint.remove_prefix(comma + 1);
  }
  return {lower, upper};
}

}  // namespace ovpolicy::validate
