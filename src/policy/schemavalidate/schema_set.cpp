/*
 * Checks a list of provider schemas and indexes them by the names they own. `NewSchemaSet` passes
 * each schema in list order to one builder, which claims its names in working maps, reports
 * conflicts and copies a schema without errors into the set. A single diagnostic from any provider
 * discards the whole set. Lookups on the finished set go from a name to its owner's type, and from
 * there to the stored schema.
 */
#include "policy/schemavalidate/schema_set.h"

#include <set>
#include <utility>

#include "policy/diagnostics/builder.h"

namespace ovpolicy::policy::schemavalidate {

namespace pd = policy::diagnostics;

const ProviderSchema* SchemaSet::Provider(std::string_view type) const {
  auto it = providers_.find(type);
  return it == providers_.end() ? nullptr : &it->second;
}

// Two lookups: the owner map gives a provider type, which is then the key into `providers_`. If
// "r" belongs to "a", the result is the stored schema of "a". The pointer refers into the set, so
// it must not outlive it.
const ProviderSchema* SchemaSet::Owner(const OwnerMap& owners, std::string_view name) const {
  auto it = owners.find(name);
  return it == owners.end() ? nullptr : Provider(it->second);
}

const ProviderSchema* SchemaSet::ResourceOwner(std::string_view name) const {
  return Owner(resourceOwner_, name);
}

const ProviderSchema* SchemaSet::DataSourceOwner(std::string_view name) const {
  return Owner(dataSourceOwner_, name);
}

const ProviderSchema* SchemaSet::LabelOwner(std::string_view label) const {
  return Owner(labelOwner_, label);
}

bool ValidateObjectType(std::string_view kind, std::string_view name, const value::ValueType& type,
                        vyr::Diagnostics& diags) {
  // The nil test comes first, so an absent type is reported like any other non-object and
  // `IsObject` is not called on it.
  if (!type.IsNil() && type.IsObject()) return true;
  diags.Append(pd::Error("Invalid provider schema type")
                   .WithDetailf("The %s schema %q must be an object type.", std::string(kind),
                                std::string(name))
                   .Build());
  return false;
}

// Fills a set; the only code that writes one.
struct SchemaSetBuilder {
  // The working maps of the whole list: what every provider checked so far claimed.
  std::set<std::string, std::less<>> seen;
  // These maps are kept apart from those of `set` because a provider that fails still holds its
  // claims here. Later providers are checked against them too, so one run reports more of the
  // conflicts.
  SchemaSet::OwnerMap resourceOwner;
  SchemaSet::OwnerMap dataSourceOwner;
  SchemaSet::OwnerMap labelOwner;
  std::shared_ptr<SchemaSet> set = std::make_shared<SchemaSet>();
  vyr::Diagnostics diags;

  // Checks the names of one map against `owners`, taking the free ones for `type`.
  bool CheckOwned(const TypeMap& types, std::string_view kind, std::string_view summary,
                  std::string_view detail, const std::string& type, SchemaSet::OwnerMap& owners) {
    bool ok = true;
    for (const auto& [name, t] : types) {  // byte order of the names: a stable first report
      // The call stands left of `&&` so that it runs, and reports, even after an earlier failure.
      // A name with a bad type is still claimed below.
      ok = ValidateObjectType(kind, name, t, diags) && ok;
      auto it = owners.find(name);
      // Names within one map are unique and repeated provider types were turned away earlier, so a
      // hit here belongs to a different provider. The first claimant keeps the name.
      if (it != owners.end()) {
        diags.Append(
            pd::Error(std::string(summary)).WithDetailf(detail, name, it->second, type).Build());
        ok = false;
        continue;
      }
      owners.emplace(name, type);
    }
    return ok;
  }

  // The provider's labels: its type, then its local names, each distinct label once.
  std::vector<std::string> Labels(const ProviderSchema& p) {
    std::vector<std::string> out{p.Type};
    // The views point into `p`, which outlives this local set. Type "a" with local names "aa" and
    // "a" gives the labels "a", "aa".
    std::set<std::string_view> distinct{p.Type};
    for (const auto& name : p.LocalNames) {
      if (distinct.insert(name).second) out.push_back(name);
    }
    return out;
  }

  void Add(const ProviderSchema& p) {
    if (p.Type.empty()) {
      diags.Append(pd::Error("Invalid provider schema")
                       .WithDetail("Provider type must not be empty.")
                       .Build());
      return;
    }
    // The type counts as seen even if its first schema is later rejected. A repeated schema stops
    // here, so its resources and labels are neither checked nor claimed.
    if (!seen.insert(p.Type).second) {
      diags.Append(pd::Error("Duplicate provider schema")
                       .WithDetailf("Provider %q has more than one schema.", p.Type)
                       .Build());
      return;
    }
    bool ok = ValidateObjectType("provider configuration", p.Type, p.Config, diags);
    // `ok` comes last so that the check runs whatever happened before; with the operands swapped,
    // an earlier error would hide these reports.
    ok = CheckOwned(p.Resources, "resource", "Resource schema ownership collision",
                    "Resource type %q is offered by both %q and %q.", p.Type, resourceOwner) &&
         ok;
    ok = CheckOwned(p.DataSources, "data source", "Data source schema ownership collision",
                    "Data source type %q is offered by both %q and %q.", p.Type, dataSourceOwner) &&
         ok;
    const std::vector<std::string> labels = Labels(p);
    for (const auto& label : labels) {
      if (label.empty()) {
        diags.Append(pd::Error("Invalid provider identity")
                         .WithDetailf("Provider %q has an empty local name.", p.Type)
                         .Build());
        ok = false;
        continue;
      }
      auto it = labelOwner.find(label);
      // Types and local names share one label space. If "a" has the local name "b", a later
      // provider of type "b" collides on its own type.
      if (it != labelOwner.end() && it->second != p.Type) {
        diags.Append(pd::Error("Provider identity collision")
                         .WithDetailf("Provider label %q identifies both %q and %q.", label,
                                      it->second, p.Type)
                         .Build());
        ok = false;
        continue;
      }
      labelOwner.emplace(label, p.Type);
    }
    // Nothing is written to `set` until all checks of this provider have passed.
    if (!ok) return;
    set->providers_.emplace(p.Type, p);
    for (const auto& label : labels) set->labelOwner_.emplace(label, p.Type);
    for (const auto& entry : p.Resources) set->resourceOwner_.emplace(entry.first, p.Type);
    for (const auto& entry : p.DataSources) set->dataSourceOwner_.emplace(entry.first, p.Type);
  }
};

NewSchemaSetResult NewSchemaSet(const std::vector<ProviderSchema>& schemas) {
  SchemaSetBuilder b;
  for (const auto& p : schemas) b.Add(p);
  // An empty list raises no diagnostics, so it yields a valid set without providers, not null.
  if (!b.diags.empty()) return {nullptr, std::move(b.diags)};
  return {std::move(b.set), {}};
}

}  // namespace ovpolicy::policy::schemavalidate
