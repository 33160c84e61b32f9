// The parser of the `policy` block: plugins, orvane_config and required_providers.
#pragma once

#include <string_view>

#include "policy/configs/parser_types.h"
#include "policy/configs/policy_files.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"

// Thread-safety: parsers keep no state between calls; the records they fill belong to the preparing
// thread.
namespace ovpolicy::policy::configs {

/// Reads the one `policy` block of a file into its set's `Policy`; makes no nodes.
class PolicyParser final : public Parser {
 public:
  /// Takes the `policy` blocks of `body`; several in one file are one error and none is read.
  ParseResult Parse(const trace::Context& ctx, const framework::File& file, PolicyFiles& data,
                    const vyr::BodyPtr& body) override;
  /// "PolicyParser".
  std::string_view TypeName() const override { return "PolicyParser"; }
};

/// A `plugins` block and the diagnostics of reading it.
struct PluginsResult {
  configs::Plugins Plugins;
  vyr::Diagnostics Diags;
};
/// Reads a `plugins` block: each attribute is a plugin `{ source = "..." }`; one that cannot
/// be read keeps its name with an empty source.
PluginsResult ParsePluginsBlock(const vyr::Block& block);

/// An `orvane_config` block and the diagnostics of reading it.
struct OrvaneConfigResult {
  OrvaneConfig Config;
  vyr::Diagnostics Diags;
};
/// Reads an `orvane_config` block (an optional `required_version` text).
OrvaneConfigResult ParseOrvaneConfigBlock(const vyr::Block& block);

/// The valid entries of a `required_providers` block by local name, and the diagnostics.
struct RequiredProvidersResult {
  RequiredProviders Providers;
  vyr::Diagnostics Diags;
};
/// Reads a `required_providers` block of `file`: entries with a bad value are reported and left
/// out.
RequiredProvidersResult ParseRequiredProvidersBlock(const vyr::Block& block,
                                                    const framework::File& file);

/// Merges `src` (one block's entries) into the set's `dst`: entries of the same provider join
/// their constraints and local names; a local name taken by another provider stores the entry
/// under its `ProviderSourceKey`.
void MergeRequiredProvidersInto(RequiredProviders& dst, const RequiredProviders& src);

}  // namespace ovpolicy::policy::configs
