/*
 * Turns each entry of a `plugins` block into a stored source or diagnostics, in source order,
 * going on after a bad entry so that later ones are still read.
 */
#include "test/configs/plugin_sources.h"

#include "policy/configs/body_parts.h"
#include "policy/diagnostics/builder.h"
#include "value/convert.h"

namespace ovpolicy::test::configs {

const value::ValueType& PluginEntryType() {
  static const value::ValueType kType =
      value::ValueType::Object({{"source", value::ValueType::String()}});
  return kType;
}

PluginSourcesResult PluginSources(const PluginsBlock& block) {
  PluginSourcesResult res;
  for (const auto& attr : policy::configs::InSourceOrder(block.Plugins)) {
    const std::string& name = attr->Name;
    vyr::ValueResult v = attr->Expr->Value(nullptr);
    res.Diags.Extend(v.Diags);
    // The evaluation errors are already recorded, so skipping here avoids a second diagnostic for
    // the same entry.
    if (v.Diags.HasErrors()) continue;
    auto converted = value::Convert(v.Value, PluginEntryType());
    // A null or unknown entry may still convert, so both are ruled out before the attribute is
    // read.
    bool ok = converted.has_value() && !converted->IsNull() && converted->IsKnown();
    value::TypedValue source;
    if (ok) {
      source = converted->GetAttr("source");
      // AsString below is reached only with a known, non-null, unmarked source.
      ok = !source.IsNull() && source.IsKnown() && !source.IsMarked();
    }
    if (!ok) {
      res.Diags.Append(policy::diagnostics::Error("Invalid plugin configuration")
                           .WithDetailf("Plugin %q had invalid configuration. Must be an object "
                                        "with 'source' attribute.",
                                        name)
                           .WithSubject(attr->NameRange)
                           .Build());
      continue;
    }
    res.Sources[name] = PluginSource{std::string(source.AsString())};
  }
  return res;
}

}  // namespace ovpolicy::test::configs
