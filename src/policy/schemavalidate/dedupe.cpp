/*
 * Reduces a list of diagnostics to the first one of each text key. Both filters run the same loop
 * and differ only in the key: one uses the diagnostic's own text and place, the other adds the
 * policy and resource type it is attributed to.
 */
#include "policy/schemavalidate/dedupe.h"

#include <unordered_set>

#include "policy/schemavalidate/attribution.h"
#include "policy/types/policy_type.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

constexpr char kUnitSeparator = '\x1F';

template <class KeyFn>
vyr::Diagnostics KeepFirst(const vyr::Diagnostics& diags, KeyFn key) {
  if (diags.size() < 2) return diags;  // nothing to repeat
  std::unordered_set<std::string> seen;
  vyr::Diagnostics out;
  for (const auto& d : diags) {
    // insert reports true only for a key not seen before, so later repeats are skipped and the
    // order of the rest is kept.
    if (seen.insert(key(*d)).second) out.Append(d);
  }
  return out;
}

}  // namespace

std::string DiagKey(const vyr::Diagnostic& diag) {
  std::string key = diag.Summary;
  key += kUnitSeparator;
  key += diag.Detail;
  key += kUnitSeparator;
  if (diag.Subject) key += diag.Subject->String();
  return key;
}

std::string AttributionKey(const vyr::Diagnostic& diag) {
  auto a = vyr::DiagnosticExtra<Attribution>(diag);
  if (!a) return {};
  const runtime::PolicyTarget& t = a->PolicyTarget();
  std::string key = a->ConcreteResourceType();
  for (const std::string& part : {t.Label, types::String(t.Type), t.Name}) {
    key += kUnitSeparator;
    key += part;
  }
  return key;
}

vyr::Diagnostics DedupeDiags(const vyr::Diagnostics& diags) {
  return KeepFirst(diags, [](const vyr::Diagnostic& d) { return DiagKey(d); });
}

vyr::Diagnostics DedupeAttributedDiags(const vyr::Diagnostics& diags) {
  return KeepFirst(diags, [](const vyr::Diagnostic& d) {
    // Diagnostics without an attribution all add the same empty part, so they are told apart by
    // DiagKey alone.
    return DiagKey(d) + kUnitSeparator + AttributionKey(d);
  });
}

}  // namespace ovpolicy::policy::schemavalidate
