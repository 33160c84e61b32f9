// Schema acquisition: one call turns a provider source and a version constraint into the
// schemas of a development override, a pinned release, or the lowest and highest matching
// releases, through the schema cache, the plugin cache and the provider itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "internal/cliconfig/cli_config.h"
#include "internal/registry/registry.h"
#include "internal/schemaconvert/provider_schema.h"
#include "trace/context.h"

// Thread-safety: an Acquirer is set up once and then only read; SchemasForRange may run in
// several threads at once on one Acquirer.
namespace ovpolicy::internal::providerschema {

/// One acquired schema; `Version` is empty for a development override.
struct VersionedSchema {
  std::string Version;
  schemaconvert::SharedSchema Schema;
};

/// Starts the provider executable at a path and gives its converted schema.
using SchemaFetcher = std::function<errors::Result<schemaconvert::SharedSchema>(
    const trace::Context&, const std::string& executable)>;

/// The acquisition settings of one command.
struct Acquirer {
  std::shared_ptr<const registry::Registry> Registry;
  std::string CacheDir;        // the plugin cache
  std::string SchemaCacheDir;  // empty: no schema cache
  std::shared_ptr<const cliconfig::CLIConfig> Config;
  SchemaFetcher Fetch;      // how a provider is asked for its schema
  std::string PrivateBase;  // when set, made 0700 and checked before the caches below it are used

  /// The schemas for `source` under `constraint`, in ascending version order.
  errors::Result<std::vector<VersionedSchema>> SchemasForRange(const trace::Context& ctx,
                                                               std::string_view source,
                                                               std::string_view constraint) const;
  /// The schema of one release: from the schema cache, else installed and asked.
  errors::Result<schemaconvert::SharedSchema> SchemaForVersion(
      const trace::Context& ctx, const cliconfig::ProviderInstallMethod& method,
      std::string_view host, std::string_view ns, std::string_view type,
      std::string_view version) const;
  /// The schema cache file of one release for this build's platform; "" when caching is off.
  std::string SchemaCachePath(std::string_view host, std::string_view ns, std::string_view type,
                              std::string_view version) const;
};

/// An acquirer over the registry client of `config` (an empty configuration when null), with
/// the schema cache ".ovpolicy-schema-cache" below `cacheDir`; providers are asked through
/// `fetch`, FetchSchema when none is given.
Acquirer NewAcquirer(const std::string& cacheDir,
                     std::shared_ptr<const cliconfig::CLIConfig> config, SchemaFetcher fetch = {});

/// The plugin cache: $OV_PLUGIN_CACHE_DIR when not empty, else "ovpolicy/plugin-cache" below
/// the user's cache directory (`PrivateCacheBase` when there is none).
std::string DefaultCacheDir();

/// "ovpolicy/schema-cache" below the user's cache directory (or `PrivateCacheBase`).
std::string DefaultSchemaCacheDir();

/// The running user's own directory "ovpolicy-UID" in the temporary directory, which the caches
/// lie under when the user has no cache directory; empty when the user has one.
std::string PrivateCacheBase();

}  // namespace ovpolicy::internal::providerschema
