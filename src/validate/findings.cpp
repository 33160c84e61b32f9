// Findings across provider versions: per-version results merged into one diagnostic each, with
// advice on which version bound to move.
#include <algorithm>
#include <set>

#include "policy/schemavalidate/attribution.h"
#include "policy/schemavalidate/find.h"
#include "policy/schemavalidate/trial_slices.h"
#include "unicode/quote.h"
#include "validate/diag_keys.h"
#include "validate/validator.h"
#include "value/text.h"

namespace ovpolicy::validate {
namespace {

namespace sv = policy::schemavalidate;

bool hasStar(std::string_view s) { return s.find('*') != std::string_view::npos; }

// An empty version still has to read well inside a sentence: "1.0.0" gives "v1.0.0", an empty one
// gives "that version".
std::string versionLabel(std::string_view x) {
  if (x.empty()) return "that version";
  std::string label = "v";
  label += x;
  return label;
}

std::string typeAndVersion(std::string_view type, std::string_view x) {
  return x.empty() ? std::string(type) : std::string(type) + " " + versionLabel(x);
}

constexpr std::string_view kAcross =
    "This is not valid across all of the supported provider versions.";

// Representatives are shared with the lists they came from, so advice is added to a copy. Writing
// to the original would change the diagnostic for its other holders.
vyr::DiagnosticPtr copyOf(const vyr::DiagnosticPtr& d) {
  return std::make_shared<vyr::Diagnostic>(*d);
}

}  // namespace

// Trailing periods are dropped before one is put back, so "a", "a." and "a..." all become "a."
// ahead of the blank line. An empty detail becomes a lone period. Calls can be chained, each
// adding a paragraph.
void AppendDetail(vyr::Diagnostic& d, std::string_view advice) {
  std::string& detail = d.Detail;
  while (!detail.empty() && detail.back() == '.') detail.pop_back();
  detail += ".\n\n";
  detail += advice;
}

void DetailNeither(vyr::Diagnostic& d, std::string_view lower, std::string_view upper,
                   std::string_view type) {
  AppendDetail(d, "This is valid in neither the lower (" + versionLabel(lower) +
                      ") nor the upper (" + versionLabel(upper) + ") supported version of " +
                      std::string(type) + ".");
}

void DetailLowerMax(vyr::Diagnostic& d, std::string_view type, std::string_view x) {
  AppendDetail(d, "This is valid for the lower bound but not " + typeAndVersion(type, x) +
                      ". Lower " + std::string(type) + "'s maximum version below " +
                      versionLabel(x) + " to keep this policy, or stop relying on it.");
}

void DetailRaiseMin(vyr::Diagnostic& d, std::string_view type, std::string_view x) {
  AppendDetail(d, "This is valid for the upper bound but not " + typeAndVersion(type, x) +
                      ". Raise " + std::string(type) + "'s minimum version above " +
                      versionLabel(x) + ", where it becomes available.");
}

// Sorts the caller's vector in place, so pass a copy when its order matters. With n = 3, five
// types give "a, b, c, and 2 more"; three types are listed in full.
std::string AbbreviateTypes(std::vector<std::string>& types, std::size_t n) {
  std::sort(types.begin(), types.end());
  std::string out;
  std::size_t shown = std::min(n, types.size());
  for (std::size_t i = 0; i < shown; ++i) out += (i ? ", " : "") + types[i];
  if (n >= types.size()) return out;
  return out + ", and " + std::to_string(types.size() - n) + " more";
}

// Gathers the raw findings of one resource type over all versions of its owner. A version that has
// the type contributes its schema set's diagnostics and its trial results; a version that lacks it
// contributes an error only if a policy names the type exactly. A type without an owner gives no
// findings.
std::vector<Finding> Validator::EvalResourceTypeFindings(const std::string& t) const {
  std::vector<Finding> out;
  const Provider* p = Resolved->ResourceOwner(t);
  if (!p) return out;
  auto exact = ResourceTypes.find(t);
  auto sets = SchemaSets.find(p->Type);
  auto setResult = [&](std::size_t i) -> const SchemaSetResult* {
    return sets != SchemaSets.end() && i < sets->second.size() ? &sets->second[i] : nullptr;
  };
  // The checks of every version that holds t at once, so versions that agree on everything the
  // policies read share one trial evaluation; each evaluation starts the declared plugins, so
  // with plugins every version keeps its own.
  std::vector<const sv::SchemaSet*> checked;
  for (std::size_t i = 0; i < p->Versions.size(); ++i) {
    if (!p->Versions[i].Resources.contains(t)) continue;
    const SchemaSetResult* ss = setResult(i);
    // A null entry holds the place of a version without a schema set. Skipping it would shift the
    // results that are read back by position below.
    checked.push_back(ss ? ss->Set.get() : nullptr);
  }
  // Policies of patterns that match t are not counted: the count only sizes the slices. Plugins
  // start with every evaluation: with them a type is evaluated whole.
  auto count = PolicyCounts.find(t);
  const sv::TrialCut cut = sv::CutTrial(count == PolicyCounts.end() ? 0 : count->second,
                                        TrialSliceLimit, !DeclaresPlugins);
  std::vector<vyr::Diagnostics> found =
      sv::FindResourceTypeAcross(Ctx, *Engine, checked, t, !DeclaresPlugins, cut);
  // Advances only for versions that hold the type, because `found` has no entry for the others. If
  // version 0 lacks the type and version 1 has it, found[0] belongs to version 1.
  std::size_t next = 0;
  for (std::size_t i = 0; i < p->Versions.size(); ++i) {
    const SchemaVersion& ver = p->Versions[i];
    auto add = [&](std::string label, std::string typ, vyr::DiagnosticPtr d) {
      out.push_back(
          Finding{std::move(label), std::move(typ), i, ver.Bound, ver.Version, std::move(d)});
    };
    if (ver.Resources.contains(t)) {
      if (const SchemaSetResult* ss = setResult(i)) {
        for (const auto& d : ss->Diags) add(t, t, d);
      }
      for (const auto& d : found[next++]) {
        auto attr = vyr::DiagnosticExtra<sv::Attribution>(*d);
        if (!attr) {
          add(t, t, d);
          continue;
        }
        // A finding made under a pattern is filed under that pattern's label with the concrete
        // type beside it, which later lets several types merge into one diagnostic. Without a
        // concrete type, `t` stands in.
        const std::string& concrete = attr->ConcreteResourceType();
        add(attr->PolicyTarget().Label, concrete.empty() ? t : concrete, d);
      }
    } else if (exact != ResourceTypes.end()) {
      std::string where =
          ver.Version.empty() ? "provider " + p->Type : "provider " + p->Type + " v" + ver.Version;
      add(t, t,
          vyr::MakeDiagnostic(
              vyr::DiagError, "Resource type not in every supported version",
              "Resource type " + unicode::Quote(t) + " is not present in " + where + ".",
              exact->second));
    }
  }
  return out;
}

// Orders by label, type, version index and then diagnostic key. The index is zero-padded so that
// version 10 follows version 9. Each key is complete before its finding is moved away.
void SortFindings(std::vector<Finding>& findings) {
  std::vector<std::pair<std::string, Finding>> keyed;
  keyed.reserve(findings.size());
  for (auto& f : findings) {
    std::string key = f.Label;
    key += '\0';
    key += f.Typ;
    key += '\0';
    key += ZeroPadded(static_cast<long long>(f.Index));
    key += '\0';
    key += DiagKey(*f.Diag);
    keyed.emplace_back(std::move(key), std::move(f));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  findings.clear();
  for (auto& [key, f] : keyed) findings.push_back(std::move(f));
}

// Merges findings that share a label and a diagnostic key, whatever their type or version. The
// first one becomes the representative, and byType records which versions failed for which type.
// Groups keep the order of the sorted input, so the output order is stable.
std::vector<vyr::DiagnosticPtr> Validator::AggregateResourceFindings(
    const std::vector<Finding>& sorted) const {
  struct group {
    vyr::DiagnosticPtr rep;
    std::string label;
    FailuresByType byType;
  };
  std::vector<group> groups;  // in opening order
  // Holds positions and not pointers, because `groups` may reallocate as it grows.
  std::map<std::string, std::size_t> index;
  for (const auto& f : sorted) {
    std::string key = f.Label + '\x1f' + DiagKey(*f.Diag);
    auto [it, fresh] = index.try_emplace(std::move(key), groups.size());
    if (fresh) groups.push_back(group{f.Diag, f.Label, {}});
    groups[it->second].byType[f.Typ][f.Index] = VersionFailure{f.Bound, f.Version};
  }
  std::vector<vyr::DiagnosticPtr> out;
  out.reserve(groups.size());
  for (const auto& g : groups) out.push_back(ComposeResourceDiag(g.rep, g.label, g.byType));
  return out;
}

// Adds at most a list of types and one piece of version advice to a copy of the representative.
// Each type is first classed as failing in every version that has it or in only some; the rules at
// the end then pick the advice from those classes.
vyr::DiagnosticPtr Validator::ComposeResourceDiag(const vyr::DiagnosticPtr& rep,
                                                  const std::string& label,
                                                  const FailuresByType& byType) const {
  vyr::DiagnosticPtr d = copyOf(rep);
  std::set<const Provider*> owners;
  for (const auto& [u, failures] : byType) {
    if (const Provider* o = Resolved->ResourceOwner(u)) owners.insert(o);
  }
  // Version indexes mean something only within one provider. When the group spans several owners,
  // or has none, `p` stays null and no version advice is given.
  const Provider* p = owners.size() == 1 ? *owners.begin() : nullptr;
  std::size_t e = Resolved->ResourceTypesMatching(label).size();

  std::map<Bound, std::string> boundVers;
  std::map<std::size_t, std::string> partial;
  std::vector<std::string> everywhere;        // types that fail in every version that has them
  for (const auto& [u, failures] : byType) {  // byte order of the types
    for (const auto& [idx, vf] : failures) boundVers[vf.Bound] = vf.Version;
    std::set<std::size_t> present;
    if (const Provider* o = Resolved->ResourceOwner(u)) {
      for (std::size_t i = 0; i < o->Versions.size(); ++i) {
        if (o->Versions[i].Resources.contains(u)) present.insert(i);
      }
    }
    // Equal counts are not enough. A type present only in version 0 but reported missing from
    // version 1 has one entry on each side, yet the indexes differ, so it counts as partial.
    bool all = !present.empty() && present.size() == failures.size() &&
               std::all_of(failures.begin(), failures.end(),
                           [&](const auto& kv) { return present.contains(kv.first); });
    if (all) {
      everywhere.push_back(u);
    } else {
      // Keyed by version index across all types, so two types that both fail only in version 1
      // leave a single entry and still get specific advice.
      for (const auto& [idx, vf] : failures) partial[idx] = vf.Version;
    }
  }
  // The list is useful only when some matching types are unaffected. If all `e` of them fail, the
  // pattern already says so.
  if (hasStar(label) && !everywhere.empty() && everywhere.size() < e) {
    std::vector<std::string> list = everywhere;
    AppendDetail(*d, "This is not present on " + AbbreviateTypes(list, 3) + ".");
  }
  if (!p) return d;
  std::size_t nv = p->Versions.size();
  // An entry with an empty version counts as absent, because the bound advice needs a number to
  // name. Such a group falls through to the later rules.
  auto partialAt = [&](std::size_t i) -> const std::string* {
    auto it = partial.find(i);
    return it == partial.end() || it->second.empty() ? nullptr : &it->second;
  };
  // The order of the rules matters. One failing version at the top of the range suggests lowering
  // the maximum, one at the bottom suggests raising the minimum, and other partial failures get
  // the general sentence. A type that fails in both bounds has no partial entry and reaches the
  // "neither" rule.
  if (partial.size() == 1 && nv > 1 && partialAt(nv - 1)) {
    DetailLowerMax(*d, p->Type, *partialAt(nv - 1));
  } else if (partial.size() == 1 && nv > 1 && partialAt(0)) {
    DetailRaiseMin(*d, p->Type, *partialAt(0));
  } else if (!hasStar(label) && everywhere.size() == e && boundVers.contains(Bound::Lower) &&
             boundVers.contains(Bound::Upper)) {
    DetailNeither(*d, boundVers[Bound::Lower], boundVers[Bound::Upper], p->Type);
  } else if (!partial.empty()) {
    AppendDetail(*d, kAcross);
  }
  return d;
}

std::vector<vyr::DiagnosticPtr> Validator::EvalProviderLabel(const std::string& label,
                                                             const Provider& p) const {
  std::vector<VersionResult> results;
  auto sets = SchemaSets.find(p.Type);
  for (std::size_t i = 0; i < p.Versions.size(); ++i) {
    const SchemaSetResult* ss =
        sets != SchemaSets.end() && i < sets->second.size() ? &sets->second[i] : nullptr;
    vyr::Diagnostics list;  // a fresh list: the set's own is shared between tasks
    if (ss) list.Extend(ss->Diags);
    list.Extend(sv::FindProviderLabel(Ctx, *Engine, ss ? ss->Set.get() : nullptr, label));
    // A version without problems is recorded too, because the merge compares the number of failing
    // versions with the number of results.
    results.push_back(
        VersionResult{i, p.Versions[i].Bound, p.Versions[i].Version, std::move(list)});
  }
  return MergeDirectional(results, p);
}

// Groups equal diagnostics across versions in the order they are first seen. Versions are kept as
// a set, so a diagnostic repeated within one version counts once.
std::vector<vyr::DiagnosticPtr> MergeDirectional(const std::vector<VersionResult>& results,
                                                 const Provider& p) {
  struct group {
    vyr::DiagnosticPtr rep;
    std::set<std::size_t> versions;
    std::map<Bound, std::string> boundVers;
  };
  std::vector<group> groups;
  std::map<std::string, std::size_t> index;
  for (const auto& r : results) {
    for (const auto& d : r.Diags) {
      auto [it, fresh] = index.try_emplace(DiagKey(*d), groups.size());
      if (fresh) groups.push_back(group{d, {}, {}});
      groups[it->second].versions.insert(r.Index);
      groups[it->second].boundVers[r.Bound] = r.Version;
    }
  }
  std::vector<vyr::DiagnosticPtr> out;
  for (const auto& g : groups) {
    out.push_back(AnnotateDirection(g.rep, g.versions, g.boundVers, results.size(), p));
  }
  return out;
}

// Chooses advice by how many of the `total` versions failed. With two versions, failing in both
// gives "neither", and failing only in the upper one gives advice to lower the maximum. A lone
// version of unknown bound fails in all of one, so its detail stays as it was.
vyr::DiagnosticPtr AnnotateDirection(const vyr::DiagnosticPtr& rep,
                                     const std::set<std::size_t>& versions,
                                     const std::map<Bound, std::string>& boundVers,
                                     std::size_t total, const Provider& p) {
  vyr::DiagnosticPtr d = copyOf(rep);
  auto lower = boundVers.find(Bound::Lower);
  auto upper = boundVers.find(Bound::Upper);
  std::size_t n = versions.size();
  if (n == total) {
    if (lower != boundVers.end() && upper != boundVers.end()) {
      DetailNeither(*d, lower->second, upper->second, p.Type);
    }
  } else if (total > 1 && n == 1 && upper != boundVers.end()) {
    DetailLowerMax(*d, p.Type, upper->second);
  } else if (total > 1 && n == 1 && lower != boundVers.end()) {
    DetailRaiseMin(*d, p.Type, lower->second);
  } else {
    AppendDetail(*d, kAcross);
  }
  return d;
}

}  // namespace ovpolicy::validate
