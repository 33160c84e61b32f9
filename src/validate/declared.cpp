/*
 * Turns policies that no acquired schema covers into position-sorted errors. ProvidersDeclared
 * walks the sets, asks ResourceProviderResolvable about exact resource types and matches patterns
 * itself, with a separate message for patterns that match nothing. Sorting happens once at the
 * end, so the result follows file positions and not the order of the sets. Null schemas cover
 * nothing, so every resource and provider policy then yields an error.
 */
#include "validate/declared.h"

#include <string>

#include "unicode/quote.h"
#include "validate/diag_keys.h"
#include "value/text.h"

namespace ovpolicy::validate {
namespace {

bool hasStar(std::string_view s) { return s.find('*') != std::string_view::npos; }

vyr::DiagnosticPtr noSchema(std::string_view kind, std::string_view name, const vyr::Range& rng) {
  return vyr::MakeDiagnostic(vyr::DiagError, "No provider schema for policy",
                             "No provider schema is available for " + std::string(kind) + " " +
                                 unicode::Quote(name) +
                                 ". Declare its provider in a required_providers block so the "
                                 "policy can be schema-validated.",
                             rng);
}

}  // namespace

bool ResourceProviderResolvable(const ResolvedSchemas* resolved, std::string_view type) {
  if (!resolved) return false;
  if (hasStar(type)) {
    if (!resolved->ResourceTypesMatching(type).empty()) return true;
  } else if (resolved->ResourceOwners.contains(type)) {
    return true;
  }
  // The prefix also rescues a pattern that matches no owned type: "ex_*" gives "ex", which is
  // enough when "ex" is a label.
  return resolved->LabelOwners.contains(ProviderPrefix(type));
}

vyr::Diagnostics ProvidersDeclared(const PolicySets& sets, const ResolvedSchemas* resolved) {
  vyr::Diagnostics out;
  for (const auto& [key, set] : sets) {
    if (!set) continue;
    for (const auto& [addr, rng] : set->ResourcePolicies) {
      const std::string& type = addr->ResourcePolicy.Type;
      if (hasStar(type)) {
        // Stricter than ResourceProviderResolvable: there is no fallback to the prefix, so "ex_*"
        // is an error here even when "ex" is a label, unless some owned type matches it.
        if (!resolved || resolved->ResourceTypesMatching(type).empty()) {
          out.Append(vyr::MakeDiagnostic(
              vyr::DiagError, "Wildcard policy matches no resource types",
              "Resource policy pattern " + unicode::Quote(type) +
                  " matches no known resource types in the acquired provider schemas.",
              rng));
        }
      } else if (!ResourceProviderResolvable(resolved, type)) {
        out.Append(noSchema("resource type", type, rng));
      }
    }
    for (const auto& [addr, rng] : set->ProviderPolicies) {
      const std::string& type = addr->ProviderPolicy.Type;
      // One match is enough, by exact label or by pattern. With null schemas the match list is
      // empty, so the policy goes on to one of the two errors.
      if (!ProvidersMatchingLabel(resolved, type).empty()) continue;
      if (!hasStar(type)) {
        out.Append(noSchema("provider", type, rng));
      } else {
        out.Append(vyr::MakeDiagnostic(vyr::DiagError,
                                       "Wildcard provider policy matches no providers",
                                       "Provider policy pattern " + unicode::Quote(type) +
                                           " matches no declared provider schemas.",
                                       rng));
      }
    }
  }
  SortDiagnostics(out);
  return out;
}

}  // namespace ovpolicy::validate
