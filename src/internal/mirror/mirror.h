// Provider mirrors: a filesystem directory or a network base URL serving a provider's index,
// its version files and archives with their published hashes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "internal/archive/archive.h"
#include "internal/cliconfig/cli_config.h"
#include "internal/registry/registry.h"
#include "jsondoc/document.h"
#include "trace/context.h"

// Thread-safety: the mirror and the registry are only read; calls may run at once.
namespace ovpolicy::internal::mirror {

/// One platform's archive in a mirror's version file.
struct MirrorEntry {
  std::string URL;
  std::vector<std::string> Hashes;
};

/// Reads a mirror index ({"versions": {VERSION: {...} or null}}) into `out`.
std::optional<errors::Error> ReadMirrorIndex(const jsondoc::Value& doc,
                                             std::vector<registry::ProviderVersion>& out);
/// Reads a mirror version file ({"archives": {PLATFORM: {"url", "hashes"}}}) into `out`.
std::optional<errors::Error> ReadMirrorArchives(const jsondoc::Value& doc,
                                                std::map<std::string, MirrorEntry>& out);

/// A temporary copy of a mirror archive and its lower-case hexadecimal SHA-256.
struct MirrorArchive {
  std::string Path;
  std::string Sha256;
};

/// The whole content of the file at the slash-separated `rel` of `mirror`; network mirrors go
/// through the registry client's `get`.
errors::Result<std::string> ReadMirror(const trace::Context& ctx,
                                       const registry::Registry& registry,
                                       const cliconfig::Mirror& mirror, std::string_view rel);

/// The versions the mirror's index lists, without platforms, in no fixed order.
errors::Result<std::vector<registry::ProviderVersion>> MirrorVersions(
    const trace::Context& ctx, const registry::Registry& registry, const cliconfig::Mirror& mirror,
    std::string_view host, std::string_view ns, std::string_view type);

/// Puts a release from `mirror` into the plugin cache below `root` and gives its executable.
errors::Result<std::string> InstallFromMirror(const trace::Context& ctx,
                                              const registry::Registry& registry,
                                              const cliconfig::Mirror& mirror,
                                              std::string_view host, std::string_view ns,
                                              std::string_view type, std::string_view version,
                                              const std::string& root);

/// Copies the archive at `rel` of `mirror` into "mirror-*.zip" in `root`, hashed on the way.
errors::Result<MirrorArchive> CopyMirrorArchive(const trace::Context& ctx,
                                                const registry::Registry& registry,
                                                const cliconfig::Mirror& mirror,
                                                std::string_view rel, const std::string& root);

/// Succeeds when one of `hashes` ("zh:" hex SHA-256, "h1:" content hash) matches the archive.
std::optional<errors::Error> VerifyMirrorHashes(const std::string& archive, std::string_view sha256,
                                                const std::vector<std::string>& hashes,
                                                const archive::ArchiveBounds& bounds = {});

/// `dir` + "/" + `url`, cleaned lexically; nothing when the result climbs out of the mirror.
std::optional<std::string> MirrorArchivePath(std::string_view dir, std::string_view url);

}  // namespace ovpolicy::internal::mirror
