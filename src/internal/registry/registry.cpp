/*
 * Talks to a provider registry over HTTP: it finds the base URL of a host, lists versions and
 * reads the download metadata that Install works from. ListVersions and FindPackage get the base
 * through DiscoverBase, append their path and pass a reader to GetJSON, which parses what Get
 * returns. Get builds each request with NewRequest, where the token is added, and alone decides
 * what is retried. Errors gain context on the way up, with the original kept as their cause.
 */
#include "internal/registry/registry.h"

#include <cctype>

#include "http/status.h"
#include "internal/limits/limits.h"
#include "jsondoc/record.h"
#include "unicode/quote.h"

namespace ovpolicy::internal::registry {

namespace {

using Err = std::optional<errors::Error>;
using jsondoc::Field;
using jsondoc::Value;

constexpr int kAttempts = 3;

// The scheme (lower case) and the host with its port of an absolute URL, when it has them.
struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> SplitUrl(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlParts p;
  // The cast is needed because tolower is undefined for negative values, which a plain char may
  // hold.
  for (char c : url.substr(0, sep))
    p.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
    rest.remove_prefix(at + 1);
  p.host = std::string(rest);
  return p;
}

Err ReadPlatform(const Value& v, const jsondoc::Path& path, Platform& p) {
  const Field f[] = {jsondoc::Text("os", &p.OS), jsondoc::Text("arch", &p.Arch)};
  return jsondoc::ReadObject(v, path, f);
}

Err ReadVersion(const Value& v, const jsondoc::Path& path, ProviderVersion& pv) {
  const Field f[] = {jsondoc::Text("version", &pv.Version),
                     jsondoc::List<Platform>("platforms", &pv.Platforms, ReadPlatform)};
  return jsondoc::ReadObject(v, path, f);
}

Err ReadKey(const Value& v, const jsondoc::Path& path, GPGPublicKey& k) {
  const Field f[] = {jsondoc::Text("ascii_armor", &k.ASCIIArmor)};
  return jsondoc::ReadObject(v, path, f);
}

}  // namespace

http::ClientOptions RegistryClientOptions() {
  using namespace std::chrono_literals;
  http::ClientOptions o;
  // Zero means no overall limit, so a large archive may take its time. The limits below each watch
  // one phase instead, and Download adds its own for each attempt.
  o.Timeout = 0ms;
  o.MaxBodyBytes = limits::kMaxBodyBytes;
  o.MaxRedirects = 10;
  o.ConnectTimeout = 15s;
  o.TlsTimeout = 15s;
  o.HeaderTimeout = 30s;
  // Not a setting of the shared client elsewhere, but without it a body that stops arriving
  // would hold its request forever: no request of ours has an overall time limit.
  o.StallTimeout = 90s;
  o.KeepAlive = 30s;
  o.IdleTimeout = 90s;
  o.Http2 = true;
  return o;
}

std::optional<errors::Error> ReadVersionListing(const Value& doc,
                                                std::vector<ProviderVersion>& out) {
  const Field f[] = {jsondoc::List<ProviderVersion>("versions", &out, ReadVersion)};
  return jsondoc::ReadObject(doc, {}, f);
}

std::optional<errors::Error> ReadPackageMeta(const Value& doc, PackageMeta& m) {
  // The inner table is captured by reference in the signing_keys field. It therefore has to be
  // declared outside the lambda and live until ReadObject returns at the end.
  const Field keys[] = {
      jsondoc::List<GPGPublicKey>("gpg_public_keys", &m.SigningKeys.GPGPublicKeys, ReadKey)};
  const Field f[] = {
      jsondoc::Text("download_url", &m.DownloadURL),
      jsondoc::Text("shasum", &m.Shasum),
      jsondoc::Text("filename", &m.Filename),
      jsondoc::Text("shasums_url", &m.ShasumsURL),
      jsondoc::Text("shasums_signature_url", &m.ShasumsSignatureURL),
      Field{"signing_keys",
            [&keys](const Value& v, const jsondoc::Path& path) {
              return jsondoc::ReadObject(v, path, keys);
            }},
  };
  return jsondoc::ReadObject(doc, {}, f);
}

Registry::Registry(std::shared_ptr<const http::Client> client) : HTTPClient(std::move(client)) {
  // The function keeps a pointer to this object, so a copied Registry would go on using the
  // original; the class forbids copying. Callers may replace the function to change how a base is
  // found.
  DiscoverBase = [this](const trace::Context& ctx, std::string_view host) {
    return Discover(ctx, host);
  };
}

errors::Result<http::Request> Registry::NewRequest(const trace::Context&,
                                                   std::string_view url) const {
  for (char c : url) {
    // The cast keeps bytes from 0x80 upwards out of the check. With a signed char they would be
    // negative and so count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return errors::Error("invalid URL " + unicode::Quote(url) +
                           ": it contains a control character");
    }
  }
  http::Request req{std::string(url), {{"User-Agent", "orvane-policy-cli", true}}};
  if (TokenFunc) {
    // A bearer token goes over TLS only; the client drops it when a redirect leaves the origin.
    const std::optional<UrlParts> parts = SplitUrl(url);
    if (parts && parts->scheme == "https" && !parts->host.empty()) {
      // The lookup key includes the port when the URL has one. An empty token means the request
      // goes out without the header.
      if (std::string token = TokenFunc(parts->host); !token.empty()) {
        req.Headers.push_back({"Authorization", "Bearer " + token, false});
      }
    }
  }
  return req;
}

errors::Result<std::string> Registry::Get(const trace::Context& ctx, const std::string& url) const {
  std::optional<errors::Error> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      // The wait grows with the attempt, one step and then two, and a cancelled context ends the
      // call with the cancellation as its error.
      if (auto cancelled = ctx.Wait(RetryStep * attempt)) return *cancelled;
    }
    auto req = NewRequest(ctx, url);
    if (!req.ok()) return req.error();
    auto resp = HTTPClient->Get(ctx, req.value());
    int status = 0;
    if (resp.ok()) {
      // An answer whose body failed still has a status, so a 503 cut short is treated like any
      // other 503 below. A 200 cut short is final, and so is one over the size limit, which gets
      // its own message.
      status = resp.value().StatusCode;
    } else if (resp.error().DuringBody) {
      status = resp.error().StatusCode;
      if (status == 200) {
        // The final answer was a success and reading its body failed: not retried.
        if (resp.error().BodyTooLarge) return limits::TooLarge(url, limits::kMaxBodyBytes);
        return resp.error().ToError();
      }
    } else {
      last = resp.error().ToError();  // no answer at all
      continue;
    }
    // Only a complete response gets here with 200, since a 200 with a failed body has already
    // returned. That is what makes reading resp.value() valid.
    if (status == 200) return resp.value().Body;
    errors::Error statusErr("GET " + url + ": " + http::StatusText(status));
    // A 503 is remembered and tried again, while a 404 is returned after a single request.
    if (status == 429 || status >= 500) {
      last = std::move(statusErr);
      continue;
    }
    return statusErr;
  }
  // A pass that ends without returning has set last, so it can be read here.
  return errors::Error(
      "GET " + url + " failed after " + std::to_string(kAttempts) + " attempts: " + last->Message(),
      *last);
}

std::optional<errors::Error> Registry::GetJSON(const trace::Context& ctx, const std::string& url,
                                               const JSONReader& read) const {
  auto body = Get(ctx, url);
  if (!body.ok()) return body.error();
  // Parsing happens after the retries, so a 200 with malformed JSON is reported at once and not
  // requested again.
  auto doc = jsondoc::Parse(body.value());
  if (!doc.ok()) return doc.error();
  return read(doc.value());
}

errors::Result<std::string> Registry::Discover(const trace::Context& ctx,
                                               std::string_view host) const {
  const std::string h(host);
  std::string base;
  if (ProvidersBaseFunc) base = ProvidersBaseFunc(host);
  // An empty answer from the hook means it has nothing for this host, and the host's own discovery
  // document is asked.
  if (base.empty()) {
    std::string advertised;
    const Err err =
        GetJSON(ctx, "https://" + h + "/.well-known/orvane.json", [&](const Value& doc) {
          const Field f[] = {jsondoc::Text("providers.v1", &advertised)};
          return jsondoc::ReadObject(doc, {}, f);
        });
    if (err) return errors::Error("discovering " + h + ": " + err->Message(), *err);
    if (advertised.empty()) return errors::Error(h + " does not advertise a provider registry");
    base = advertised[0] == '/' ? "https://" + h + advertised : advertised;
  }
  // Callers append "acme/w/versions" directly, so the slash has to be there. The base cannot be
  // empty at this point.
  if (base.back() != '/') base += '/';
  return base;
}

errors::Result<std::vector<ProviderVersion>> Registry::ListVersions(const trace::Context& ctx,
                                                                    std::string_view host,
                                                                    std::string_view ns,
                                                                    std::string_view type) const {
  // Goes through the replaceable function and not Discover itself, so that a caller's own
  // DiscoverBase takes effect here too.
  auto base = DiscoverBase(ctx, host);
  if (!base.ok()) return base.error();
  const std::string name = std::string(ns) + "/" + std::string(type);
  std::vector<ProviderVersion> versions;
  const Err err = GetJSON(ctx, base.value() + name + "/versions",
                          [&](const Value& doc) { return ReadVersionListing(doc, versions); });
  if (err) return errors::Error("listing versions for " + name + ": " + err->Message(), *err);
  return versions;
}

// For acme/w 1.0.0 the request goes to the base followed by acme/w/1.0.0/download/OS/ARCH. The
// same names make up the message prefix, so a failure tells which platform was asked for.
errors::Result<PackageMeta> Registry::FindPackage(const trace::Context& ctx, std::string_view host,
                                                  std::string_view ns, std::string_view type,
                                                  std::string_view version, std::string_view os,
                                                  std::string_view arch) const {
  auto base = DiscoverBase(ctx, host);
  if (!base.ok()) return base.error();
  const std::string what = "finding package " + std::string(ns) + "/" + std::string(type) + " " +
                           std::string(version) + " (" + std::string(os) + "_" + std::string(arch) +
                           ")";
  PackageMeta meta;
  const Err err =
      GetJSON(ctx,
              base.value() + std::string(ns) + "/" + std::string(type) + "/" +
                  std::string(version) + "/download/" + std::string(os) + "/" + std::string(arch),
              [&](const Value& doc) { return ReadPackageMeta(doc, meta); });
  if (err) return errors::Error(what + ": " + err->Message(), *err);
  // A checksum of blanks alone counts as missing. The value is not trimmed, though: one with a
  // space at its end is returned as it came and later fails the exact comparison in DownloadOnce.
  const std::size_t first = meta.Shasum.find_first_not_of(" \t\n\r\v\f");
  if (first == std::string::npos) return errors::Error(what + ": registry returned no checksum");
  return meta;
}

}  // namespace ovpolicy::internal::registry
