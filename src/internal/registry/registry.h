// The registry client: service discovery, version listings, download metadata, and the GET
// with retries that every registry and mirror request goes through.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "http/client.h"
#include "internal/archive/archive.h"
#include "jsondoc/document.h"
#include "trace/context.h"

// Thread-safety: a Registry holds no mutable state; one serves every task of a command.
namespace ovpolicy::internal::registry {

/// One platform of a release.
struct Platform {
  std::string OS;
  std::string Arch;
};

/// One release of a version listing.
struct ProviderVersion {
  std::string Version;
  std::vector<Platform> Platforms;  // empty: the listing says nothing about platforms
};

/// One ASCII-armored OpenPGP public key.
struct GPGPublicKey {
  std::string ASCIIArmor;
};

/// The keys that may have signed a release's checksum list.
struct SigningKeys {
  std::vector<GPGPublicKey> GPGPublicKeys;
};

/// The download metadata of one release for one platform.
struct PackageMeta {
  std::string DownloadURL;
  std::string Shasum;
  std::string Filename;
  std::string ShasumsURL;
  std::string ShasumsSignatureURL;
  registry::SigningKeys SigningKeys;
};

/// The settings of the shared HTTP client of registry and mirror traffic: connect 15 s, TLS
/// handshake 15 s, keep-alive 30 s, response head 30 s, 90 s without data, idle connections
/// kept 90 s, HTTP/2 on TLS, bodies up to 32 MiB, at most 10 redirects, no overall limit.
http::ClientOptions RegistryClientOptions();

/// Reads a JSON document into a record; returns the reading error.
using JSONReader = std::function<std::optional<errors::Error>(const jsondoc::Value&)>;

/// The registry client of one command.
class Registry {
 public:
  std::shared_ptr<const http::Client> HTTPClient;
  std::function<std::string(std::string_view host)> TokenFunc;          // "" or absent: none
  std::function<std::string(std::string_view host)> ProvidersBaseFunc;  // "" or absent: discover
  std::function<errors::Result<std::string>(const trace::Context&, std::string_view host)>
      DiscoverBase;
  std::chrono::milliseconds RetryStep{250};  // the wait before attempt n is n steps
  archive::ArchiveBounds Bounds;             // downloads, copies and unpacking

  /// A registry on `client`, its discovery the registry's own `discover`.
  explicit Registry(std::shared_ptr<const http::Client> client);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  /// A GET request for `url` with "User-Agent: orvane-policy-cli" and, for an https URL whose
  /// host has a token, "Authorization: Bearer TOKEN"; fails for a URL with control characters.
  errors::Result<http::Request> NewRequest(const trace::Context& ctx, std::string_view url) const;
  /// The providers base URL of `host`, ending in "/".
  errors::Result<std::string> Discover(const trace::Context& ctx, std::string_view host) const;
  /// The releases of a provider in the registry's order.
  errors::Result<std::vector<ProviderVersion>> ListVersions(const trace::Context& ctx,
                                                            std::string_view host,
                                                            std::string_view ns,
                                                            std::string_view type) const;
  /// The download metadata of one release for one platform.
  errors::Result<PackageMeta> FindPackage(const trace::Context& ctx, std::string_view host,
                                          std::string_view ns, std::string_view type,
                                          std::string_view version, std::string_view os,
                                          std::string_view arch) const;
  /// `get`, then `read` on the parsed body; either error unchanged.
  std::optional<errors::Error> GetJSON(const trace::Context& ctx, const std::string& url,
                                       const JSONReader& read) const;
  /// The whole body of a 200 response, after up to three attempts (429 and 5xx and transport
  /// errors are retried after 250 and 500 ms).
  errors::Result<std::string> Get(const trace::Context& ctx, const std::string& url) const;

  /// Puts a release into the plugin cache below `root` (download, both checks, unpacking) and
  /// gives its executable; a release already there is used once its record verifies it.
  errors::Result<std::string> Install(const trace::Context& ctx, std::string_view host,
                                      std::string_view ns, std::string_view type,
                                      std::string_view version, const std::string& root) const;
  /// Up to three `DownloadOnce` attempts; the path of a temporary archive matching "shasum".
  errors::Result<std::string> Download(const trace::Context& ctx, const PackageMeta& meta,
                                       const std::string& root) const;
  /// One download into "provider-*.zip" in `root`, hashed while written; a failure another
  /// attempt may get past (transport, a cut body, 429 or 5xx, a failed write) is of kind
  /// `errors::Kind::Retryable`, wrapping the failure itself.
  errors::Result<std::string> DownloadOnce(const trace::Context& ctx, const PackageMeta& meta,
                                           const std::string& root) const;
  /// Succeeds when the signed checksum list names the archive with the metadata's checksum.
  std::optional<errors::Error> VerifyAuthenticity(const trace::Context& ctx,
                                                  const PackageMeta& meta) const;
};

/// The release directory of a provider release below the plugin cache `root`.
std::string ReleaseDir(const std::string& root, std::string_view host, std::string_view ns,
                       std::string_view type, std::string_view version);

/// Reads a version listing ({"versions": [...]}) into `out`.
std::optional<errors::Error> ReadVersionListing(const jsondoc::Value& doc,
                                                std::vector<ProviderVersion>& out);
/// Reads download metadata into `out`.
std::optional<errors::Error> ReadPackageMeta(const jsondoc::Value& doc, PackageMeta& out);

}  // namespace ovpolicy::internal::registry
