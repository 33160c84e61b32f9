// Provider archives: unpacking a zip into a release directory (flattened, confined), the
// "h1:" content hash of a zip, and finding the provider executable in a directory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"

// Thread-safety: stateless; different archives and directories may be handled at once.
namespace ovpolicy::internal::archive {

/// How much a download or an archive may hold; tests shrink them.
struct ArchiveBounds {
  std::uint64_t MaxArchiveBytes = std::uint64_t{1} << 30;   // a download or mirror copy
  std::uint64_t MaxExpandedBytes = std::uint64_t{2} << 30;  // uncompressed, over all entries
  std::uint64_t MaxEntries = 10000;
};

/// The files an unpacking wrote: base name to the lower-case hexadecimal SHA-256 written.
using UnpackedFiles = std::map<std::string, std::string>;

/// The name of the record of unpacked files that a release directory keeps.
inline constexpr std::string_view kReleaseRecord = ".ovpolicy-release.json";

/// Unpacks the zip at `archive` into `dir` (created with its parents, 0755): every entry that
/// is not a directory becomes a plain file named by its base name, never through a link.
/// Fails on an entry whose base name is "", "." or "..", on a CRC error and past `bounds`.
errors::Result<UnpackedFiles> Unzip(const std::string& archive, const std::string& dir,
                                    const ArchiveBounds& bounds = {});

/// The "h1:" content hash of the zip at `archive`.
errors::Result<std::string> ContentHash(const std::string& archive,
                                        const ArchiveBounds& bounds = {});

/// The first entry of `dir` named "orvane-provider-*" in byte order that stats (following
/// links) and is not a directory; else "no provider executable in DIR".
errors::Result<std::string> FindExecutable(const std::string& dir);

/// The lower-case hexadecimal SHA-256 of the file at `path`.
errors::Result<std::string> FileSha256(const std::string& path);

/// Whether `dir` holds a release record that lists `executable` (a path in `dir`) with the
/// digest the file has now.
bool ReleaseVerified(const std::string& dir, const std::string& executable);

/// Whether `dir` holds a release record (of any kind): the directory was unpacked by us.
bool HasReleaseRecord(const std::string& dir);

/// The executable of the release in `releaseDir` when the directory may be used as it is: one
/// without a release record was made by someone else (a user, another tool sharing the cache)
/// and is used as found, unchecked; one with our record only while the record lists the
/// executable's current digest. Nothing for a directory without an executable.
std::optional<std::string> UsableRelease(const std::string& releaseDir);

/// Unpacks `archive` into a fresh temporary directory (mode 0755) beside `releaseDir`, finds
/// the executable there, writes the release record and renames the directory into place. When
/// `releaseDir` appeared meanwhile, ours is removed and theirs is used when `UsableRelease`
/// allows. Any failure removes the temporary directory. Gives the executable's path in
/// `releaseDir`. `wrap` prefixes unpacking errors (not the "no provider executable" one).
errors::Result<std::string> UnpackRelease(const std::string& archive, const std::string& releaseDir,
                                          const ArchiveBounds& bounds, const std::string& wrap);

/// Moves an untrusted release directory aside and deletes it; errors are returned.
std::optional<errors::Error> DiscardRelease(const std::string& releaseDir);

/// The executable of the release in `releaseDir` when `UsableRelease` gives one; otherwise the
/// directory, if any (ours with a changed or missing file, or one without an executable), is
/// discarded and nothing is given.
errors::Result<std::optional<std::string>> ReuseRelease(const std::string& releaseDir);

}  // namespace ovpolicy::internal::archive
