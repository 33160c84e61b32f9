/*
 * Resolves a provider source and a constraint to schemas. SchemasForRange settles where the
 * provider comes from: a development override is asked directly, an exact constraint needs no
 * listing, and otherwise the versions are listed and selected. The chosen versions go through
 * SchemaForVersion in a worker pool, which tries the schema cache, then installs the release and
 * runs Fetch on it. Cache paths are checked before and after the step that relies on them, and a
 * bad cached schema is removed and fetched again.
 */
#include "internal/providerschema/acquirer.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "errors/wrap.h"
#include "internal/archive/archive.h"
#include "internal/mirror/mirror.h"
#include "internal/providerschema/cache_trust.h"
#include "internal/providerschema/fetch_schema.h"
#include "internal/providerschema/worker_pool.h"
#include "internal/registry/select.h"
#include "internal/schemacache/schema_cache.h"
#include "platform/platform.h"
#include "unicode/quote.h"
#include "userdirs/userdirs.h"

namespace ovpolicy::internal::providerschema {
namespace {

std::string CacheBase() {
  std::string base = userdirs::CacheDir();
  return base.empty() ? PrivateCacheBase() : base;
}

// Whether a cached schema is one a provider can give: its configuration and every resource
// and data-source type are objects. Anything else is a damaged or foreign file, which would
// otherwise end in one diagnostic per type.
bool ProviderShaped(const schemaconvert::ProviderSchema& schema) {
  if (!schema.Provider.IsObject()) return false;
  for (const auto& [_, t] : schema.Resources) {
    if (!t.IsObject()) return false;
  }
  for (const auto& [_, t] : schema.DataSources) {
    if (!t.IsObject()) return false;
  }
  return true;
}

}  // namespace

std::string PrivateCacheBase() {
  if (!userdirs::CacheDir().empty()) return "";
  // An empty TMPDIR counts as unset; for user id 1000 the result is then "/tmp/ovpolicy-1000".
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  return dir + "/ovpolicy-" + std::to_string(static_cast<unsigned long>(::geteuid()));
}

std::string DefaultCacheDir() {
  const char* dir = std::getenv("OV_PLUGIN_CACHE_DIR");
  // The variable's value is returned as it stands, neither normalised nor made absolute.
  if (dir != nullptr && *dir != '\0') return dir;
  return (std::filesystem::path(CacheBase()) / "ovpolicy" / "plugin-cache").string();
}

std::string DefaultSchemaCacheDir() {
  return (std::filesystem::path(CacheBase()) / "ovpolicy" / "schema-cache").string();
}

Acquirer NewAcquirer(const std::string& cacheDir,
                     std::shared_ptr<const cliconfig::CLIConfig> config, SchemaFetcher fetch) {
  // The callbacks below dereference the configuration without a check, so null is replaced first.
  if (config == nullptr) config = std::make_shared<const cliconfig::CLIConfig>();
  auto registry = std::make_shared<registry::Registry>(
      std::make_shared<const http::Client>(registry::RegistryClientOptions()));
  // The callbacks hold their own shared reference, so the configuration lives as long as they do;
  // assigning Acquirer::Config later does not change what they read.
  registry->TokenFunc = [config](std::string_view host) { return config->TokenForHost(host); };
  registry->ProvidersBaseFunc = [config](std::string_view host) {
    return config->ProvidersBase(host);
  };
  // PrivateBase stays empty here, so a caller whose caches lie under PrivateCacheBase has to set
  // it for that directory to be made and checked.
  Acquirer a;
  a.Registry = std::move(registry);
  a.CacheDir = cacheDir;
  a.SchemaCacheDir = (std::filesystem::path(cacheDir) / ".ovpolicy-schema-cache").string();
  a.Config = std::move(config);
  a.Fetch = fetch ? std::move(fetch)
                  : SchemaFetcher([](const trace::Context& ctx, const std::string& exe) {
                      return FetchSchema(ctx, exe);
                    });
  return a;
}

std::string Acquirer::SchemaCachePath(std::string_view host, std::string_view ns,
                                      std::string_view type, std::string_view version) const {
  if (SchemaCacheDir.empty()) return "";
  // Version 1.0.0 of example.test/acme/w gives
  // SchemaCacheDir/v1/example.test/acme/w/1.0.0/PLATFORM.json; with the platform as file name,
  // builds for different platforms can share one cache.
  std::filesystem::path p = std::filesystem::path(SchemaCacheDir) / "v1" / std::string(host) /
                            std::string(ns) / std::string(type) / std::string(version) /
                            (std::string(platform::kPlatform) + ".json");
  std::string out = p.lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

errors::Result<schemaconvert::SharedSchema> Acquirer::SchemaForVersion(
    const trace::Context& ctx, const cliconfig::ProviderInstallMethod& method,
    std::string_view host, std::string_view ns, std::string_view type,
    std::string_view version) const {
  // Comes first because the caches checked below may lie inside this directory.
  if (!PrivateBase.empty()) {
    if (auto err = EnsurePrivateDir(PrivateBase)) return *err;
  }
  const std::string cachePath = SchemaCachePath(host, ns, type, version);
  if (!cachePath.empty()) {
    // Checked before the read, and again before a schema read is used: what appeared between
    // the check and the read was put there by a user the second check refuses.
    if (auto err = CheckCachePath(SchemaCacheDir, cachePath, CacheLeaf::File)) return *err;
    auto cached = schemacache::ReadCachedProviderSchema(cachePath);
    if (cached.ok()) {
      if (auto err = CheckCachePath(SchemaCacheDir, cachePath, CacheLeaf::File)) return *err;
    }
    // A record that reads but has the wrong shape falls through to the fetch, like one that does
    // not read; both are unlinked, while a missing file leaves nothing to unlink.
    if (cached.ok() && ProviderShaped(*cached.value())) return cached.value();
    // Unreadable or invalid: fetched afresh.
    if (cached.ok() || cached.error().Kind() != errors::Kind::NotFound) ::unlink(cachePath.c_str());
  }
  // A release found in place is run only from directories no other user can change; checked
  // again once installed, so nothing planted meanwhile is started.
  const std::string releaseDir = registry::ReleaseDir(CacheDir, host, ns, type, version);
  if (auto err = CheckCachePath(CacheDir, releaseDir, CacheLeaf::Directory)) return *err;
  auto exe = method.Mirror != nullptr ? mirror::InstallFromMirror(ctx, *Registry, *method.Mirror,
                                                                  host, ns, type, version, CacheDir)
                                      : Registry->Install(ctx, host, ns, type, version, CacheDir);
  if (!exe.ok()) return exe.error();
  if (auto err = CheckCachePath(CacheDir, releaseDir, CacheLeaf::Directory)) return *err;
  auto schema = Fetch(ctx, exe.value());
  if (!schema.ok()) return schema.error();
  if (!cachePath.empty())
    (void)schemacache::WriteCachedProviderSchema(cachePath, schema.value());  // best effort
  return schema.value();
}

errors::Result<std::vector<VersionedSchema>> Acquirer::SchemasForRange(
    const trace::Context& ctx, std::string_view source, std::string_view constraint) const {
  const std::string src(source);
  auto parts = registry::ParseSource(source);
  if (!parts.ok())
    return errors::Wrap("invalid provider source " + unicode::Quote(source), parts.error());
  const registry::SourceParts& p = parts.value();
  auto method = Config->MethodFor(source, p.Host, p.Ns, p.Type);
  if (!method.ok()) return method.error();
  const cliconfig::ProviderInstallMethod& m = method.value();

  // A development override returns before the constraint is parsed and uses neither cache, so the
  // provider is asked afresh on each call.
  if (!m.DevDir.empty()) {
    auto exe = archive::FindExecutable(m.DevDir);
    if (!exe.ok()) return errors::Wrap("dev override for " + src, exe.error());
    auto schema = Fetch(ctx, exe.value());
    if (!schema.ok()) return schema.error();
    return std::vector<VersionedSchema>{{"", schema.value()}};
  }

  std::vector<std::string> versions;
  // A constraint such as "1.2" or ">= 1.0, 1.2.0" names one version without a listing, so a
  // release in the schema cache needs no mirror or registry at all.
  auto pin = registry::ExactVersionConstraint(constraint);
  if (!pin.ok())
    return errors::Wrap(src + ": invalid version constraint " + unicode::Quote(constraint),
                        pin.error());
  if (pin.value().Pinned) {
    versions.push_back(pin.value().Version);
  } else {
    auto listing = m.Mirror != nullptr
                       ? mirror::MirrorVersions(ctx, *Registry, *m.Mirror, p.Host, p.Ns, p.Type)
                       : Registry->ListVersions(ctx, p.Host, p.Ns, p.Type);
    if (!listing.ok()) return listing.error();
    auto selected = registry::SelectVersions(listing.value(), constraint);
    if (!selected.ok()) return errors::Wrap(src, selected.error());
    versions = selected.value();
  }

  // Sized up front so that each task writes only its own slot, which needs no lock and keeps the
  // version order whichever task ends first.
  std::vector<VersionedSchema> results(versions.size());
  const PoolOutcome outcome =
      RunPool(ctx, versions.size(), [&](const trace::Context& child, std::size_t i) {
        // The pool's context is passed on, not the caller's, so that the failure of one release
        // can stop the fetch of another.
        auto schema = SchemaForVersion(child, m, p.Host, p.Ns, p.Type, versions[i]);
        if (!schema.ok()) return std::optional<errors::Error>(schema.error());
        results[i] = VersionedSchema{versions[i], schema.value()};
        return std::optional<errors::Error>();
      });
  // Scanning upwards makes the error independent of timing: if both 1.0.0 and 2.0.0 fail, it names
  // 1.0.0.
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (outcome.Failed[i])
      return errors::Wrap("acquiring " + src + " v" + versions[i], *outcome.Errors[i]);
  }
  // When the caller cancels, releases may never have started and so recorded no failure; without
  // this check their empty slots would be returned as schemas.
  if (auto err = ctx.Err()) return errors::Wrap("acquiring " + src, *err);
  return results;
}

}  // namespace ovpolicy::internal::providerschema
