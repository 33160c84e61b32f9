// The plugin sources a test file's `plugins` block declares.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <map>
#include <string>

#include "test/configs/test_file.h"
#include "value/type.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::test::configs {

/// Where one plugin's executable is.
struct PluginSource {
  std::string Source;
};

/// The sources of a `plugins` block by plugin name, and the diagnostics of reading them.
struct PluginSourcesResult {
  std::map<std::string, PluginSource> Sources;
  vyr::Diagnostics Diags;
};

/// The type every plugin entry converts to: an object with one required string `source`.
const value::ValueType& PluginEntryType();

/// Evaluates each plugin entry without a context; an entry whose evaluation fails is left out,
/// and one that is no object with a non-null `source` gives "Invalid plugin configuration".
PluginSourcesResult PluginSources(const PluginsBlock& block);

}  // namespace ovpolicy::test::configs
