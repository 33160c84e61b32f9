/*
 * Reads the `policy` block of one file into the record that all files of its set share. Parse
 * takes the block, hands each nested block to a reader that returns a value with its diagnostics,
 * and stores or merges that value itself, so the readers never touch the set. Diagnostics are
 * gathered while reading goes on, so one run can report several errors. Scope differs by nested
 * block: plugins are kept per file, orvane_config once per set, and required_providers entries are
 * joined across files.
 */
#include "policy/configs/policy_parser.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "policy/configs/body_parts.h"
#include "policy/configs/provider_source.h"
#include "policy/diagnostics/builder.h"
#include "value/native.h"
#include "value/type.h"
#include "versioning/constraint.h"
#include "vyr/vyrdecode/decode.h"

namespace ovpolicy::policy::configs {
namespace {

namespace diags = policy::diagnostics;

// One plugin of a `plugins` block: `{ source = "..." }`.
struct PluginEntry {
  std::string Source;
  static auto Fields() { return std::tuple{value::Field("source", &PluginEntry::Source)}; }
};

// The body of an `orvane_config` block.
struct OrvaneConfigBody {
  std::optional<std::string> RequiredVersion;
  static vyr::vyrdecode::RecordFields<OrvaneConfigBody> DecodeFields() {
    return {vyr::vyrdecode::OptionalField("required_version", &OrvaneConfigBody::RequiredVersion)};
  }
};

const vyr::BodySchema& TopSchema() {
  static const vyr::BodySchema schema{{}, {{"policy", {}}}};
  return schema;
}

// The last else branch of Parse relies on this list: a type added here without its own branch
// there would be read as required_providers.
const vyr::BodySchema& PolicySchema() {
  static const vyr::BodySchema schema{
      {}, {{"plugins", {}}, {"orvane_config", {}}, {"required_providers", {}}}};
  return schema;
}

// An error about `subject` tagged with the policy set of `file`.
vyr::DiagnosticPtr SetError(std::string summary, std::string detail, const vyr::Range& subject,
                            const framework::File& file) {
  return diags::Error(std::move(summary))
      .WithDetail(std::move(detail))
      .WithSubject(subject)
      .WithPolicySetInfo(&file)
      .Build();
}

// The error of the first rule that `v`, the value of entry `name`, breaks; none when it is valid.
vyr::DiagnosticPtr CheckEntry(const std::string& name, const value::TypedValue& v,
                              const vyr::Attribute& attr, const framework::File& file) {
  // The checks run from shape to content, and the first failure ends them, so an entry gives at
  // most one error. Each error points at the whole attribute, not at the field that broke the
  // rule.
  auto err = [&](std::string summary, std::string detail) {
    return SetError(std::move(summary), std::move(detail), attr.Range, file);
  };
  if (!v.Type().IsObject()) {
    return err("Invalid required_providers entry",
               diags::Sprintf(
                   "Provider %q must be an object with a source and an optional version.", name));
  }
  if (!v.Type().HasAttribute("source")) {
    return err("Missing provider source",
               diags::Sprintf("Provider %q must set a source, for example source = "
                              "\"merrowin/aws\". Policies match providers by source address.",
                              name));
  }
  // A string the parser could not read (a broken template, already reported) is unknown, and
  // so no text either.
  const value::TypedValue source = v.GetAttr("source");
  // Only a known, non-null string goes on to AsString; source = 5, for example, stops here on its
  // type.
  if (source.IsNull() || source.Type() != value::ValueType::String() || !source.IsKnown()) {
    return err("Invalid provider source",
               diags::Sprintf("Provider %q must set source to a string, for example source = "
                              "\"merrowin/aws\".",
                              name));
  }
  const std::string text(source.AsString());
  if (text.empty()) {
    return err("Missing provider source",
               diags::Sprintf("Provider %q must set a non-empty source, for example source = "
                              "\"merrowin/aws\".",
                              name));
  }
  // Only the syntax is tested and the parsed address is dropped: the entry keeps its text as
  // written, and addresses are normalised when sources are compared.
  if (auto parsed = ovaddr::ParseProviderSource(text); !parsed.ok()) {
    return err("Invalid provider source",
               diags::Sprintf("Provider %q has an invalid source %q: %s.", name, text,
                              parsed.error().Error()));
  }
  // The version is optional from here on: an absent, null or empty one passes and is stored as
  // empty text, which adds no limit when constraints are joined.
  if (!v.Type().HasAttribute("version")) return nullptr;
  const value::TypedValue version = v.GetAttr("version");
  if (version.IsNull()) return nullptr;
  if (version.Type() != value::ValueType::String() || !version.IsKnown()) {
    return err("Invalid provider version constraint",
               diags::Sprintf("Provider %q must set version to a string, for example version = "
                              "\">= 5.0.0, < 6.0.0\".",
                              name));
  }
  const std::string constraint(version.AsString());
  if (!constraint.empty()) {
    // A bad text has to be reported here, since ConstraintsDisjoint later passes over terms it
    // cannot parse without any error.
    if (auto parsed = versioning::NewConstraint(constraint); !parsed.ok()) {
      return err("Invalid provider version constraint",
                 diags::Sprintf("Provider %q has an invalid version constraint %q: %s.", name,
                                constraint, parsed.error().Message()));
    }
  }
  return nullptr;
}

}  // namespace

ParseResult PolicyParser::Parse(const trace::Context&, const framework::File& file,
                                PolicyFiles& data, const vyr::BodyPtr& body) {
  // Taken before the early returns, so a file without a `policy` block still gets its set a
  // record.
  PolicyFile& set = data.Get(file);
  ParseResult out;
  const vyr::Blocks blocks = TakeBlocks(body, TopSchema(), out);
  if (blocks.empty()) return out;
  if (blocks.size() > 1) {
    out.Diags.Append(SetError("Duplicate policy block",
                              "Found multiple policy blocks, expected exactly one.",
                              blocks.front()->DefRange, file));
    return out;
  }
  auto content = blocks.front()->Body->Content(PolicySchema());
  out.Diags.Extend(content.Diags);
  if (!content.Content) return out;
  Policy& policy = set.Policy;
  for (const auto& block : content.Content->Blocks) {
    if (block->Type == "plugins") {
      if (!policy.Plugins) policy.Plugins.emplace();
      // The key is the file path, so two files of a set may each have a plugins block; a second
      // one in the same file is reported and the first is kept.
      if (auto prev = policy.Plugins->find(file.Path); prev != policy.Plugins->end()) {
        out.Diags.Append(
            SetError("Duplicate plugins block",
                     diags::Sprintf("A plugins block is already defined in this file at %s.",
                                    prev->second.Range.String()),
                     block->DefRange, file));
        continue;
      }
      PluginsResult plugins = ParsePluginsBlock(*block);
      out.Diags.Extend(plugins.Diags);
      plugins.Plugins.FilePath = file.Path;
      policy.Plugins->emplace(file.Path, std::move(plugins.Plugins));
    } else if (block->Type == "orvane_config") {
      // The earlier block may come from another file of the set, which is why the message gives
      // its place.
      if (policy.OrvaneConfig) {
        out.Diags.Append(SetError("Duplicate orvane_config block",
                                  diags::Sprintf("A orvane_config block is already defined at %s.",
                                                 policy.OrvaneConfig->Range.String()),
                                  block->DefRange, file));
        continue;
      }
      OrvaneConfigResult config = ParseOrvaneConfigBlock(*block);
      out.Diags.Extend(config.Diags);
      // Stored even when reading gave errors, so a later block still counts as a duplicate.
      policy.OrvaneConfig = std::make_shared<const OrvaneConfig>(std::move(config.Config));
    } else {
      // These blocks may repeat within a file or across the set; each is read alone and then
      // merged, so a repeat is no error.
      RequiredProvidersResult providers = ParseRequiredProvidersBlock(*block, file);
      out.Diags.Extend(providers.Diags);
      // Done even when no entry was valid: an empty map tells a set with such a block from a set
      // without one.
      if (!policy.RequiredProviders) policy.RequiredProviders.emplace();
      MergeRequiredProvidersInto(*policy.RequiredProviders, providers.Providers);
    }
  }
  return out;
}

PluginsResult ParsePluginsBlock(const vyr::Block& block) {
  PluginsResult out;
  out.Plugins.Range = block.DefRange;
  auto attrs = block.Body->JustAttributes();
  out.Diags.Extend(attrs.Diags);
  for (const auto& attr : InSourceOrder(attrs.Attributes)) {
    PluginEntry entry;
    out.Diags.Extend(vyr::vyrdecode::DecodeExpression(*attr->Expr, nullptr, entry));
    out.Plugins.Sources[attr->Name] = std::move(entry.Source);
  }
  return out;
}

OrvaneConfigResult ParseOrvaneConfigBlock(const vyr::Block& block) {
  OrvaneConfigResult out;
  out.Config.Range = block.DefRange;
  OrvaneConfigBody body;
  out.Diags = vyr::vyrdecode::DecodeBody(block.Body, nullptr, body);
  out.Config.OrvaneVersion = body.RequiredVersion.value_or("");
  return out;
}

RequiredProvidersResult ParseRequiredProvidersBlock(const vyr::Block& block,
                                                    const framework::File& file) {
  RequiredProvidersResult out;
  auto attrs = block.Body->JustAttributes();
  out.Diags.Extend(attrs.Diags);
  for (const auto& attr : InSourceOrder(attrs.Attributes)) {
    vyr::ValueResult v = attr->Expr->Value(nullptr);
    out.Diags.Extend(v.Diags);
    if (v.Diags.HasErrors()) continue;
    if (auto err = CheckEntry(attr->Name, v.Value, *attr, file)) {
      out.Diags.Append(std::move(err));
      continue;
    }
    RequiredProvider p;
    // CheckEntry has passed, so source is a known, non-empty string; version may still be absent
    // or null, hence the two tests below.
    p.Source = std::string(v.Value.GetAttr("source").AsString());
    if (v.Value.Type().HasAttribute("version")) {
      const value::TypedValue version = v.Value.GetAttr("version");
      if (!version.IsNull()) p.Version = std::string(version.AsString());
    }
    p.Range = attr->Range;
    p.LocalNames = {attr->Name};
    // One element even for an empty version, so each entry keeps its own text and place;
    // ValidateRequiredProviderConstraints skips the blank ones.
    p.Constraints = {ProviderVersionConstraint{p.Version, attr->Range}};
    out.Providers.insert_or_assign(attr->Name, std::move(p));
  }
  return out;
}

// Matches by provider first and looks at the local name only when the provider is new to `dst`. If
// `dst` holds avo with source "merrowin/avo" and ">= 5.0", an entry cloud with source "avo" and "<
// 6.0" has the same normalised address, so avo ends with ">= 5.0, < 6.0" and the local names avo
// and cloud.
void MergeRequiredProvidersInto(RequiredProviders& dst, const RequiredProviders& src) {
  for (const auto& kv : src) {  // byte order of the local names
    const std::string& name = kv.first;
    const RequiredProvider& entry = kv.second;
    auto match = std::find_if(dst.begin(), dst.end(), [&](const auto& d) {
      return SameProviderSource(d.second.Source, entry.Source);
    });
    if (match != dst.end()) {
      RequiredProvider& old = match->second;
      old.Version = IntersectVersionConstraints(old.Version, entry.Version);
      // The texts are also kept one by one with their ranges, because the joined Version no longer
      // tells which entry asked for what.
      old.Constraints.insert(old.Constraints.end(), entry.Constraints.begin(),
                             entry.Constraints.end());
      for (const auto& local : entry.LocalNames) {
        if (std::find(old.LocalNames.begin(), old.LocalNames.end(), local) ==
            old.LocalNames.end()) {
          old.LocalNames.push_back(local);
        }
      }
      std::sort(old.LocalNames.begin(), old.LocalNames.end());
      continue;
    }
    // No entry has this provider, so a taken name belongs to a different one. That one keeps the
    // short key, and the new entry keeps its local name in LocalNames.
    if (dst.contains(name)) {
      dst.insert_or_assign(ProviderSourceKey(entry.Source), entry);
    } else {
      dst.emplace(name, entry);
    }
  }
}

}  // namespace ovpolicy::policy::configs
