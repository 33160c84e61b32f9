// Installing a registry release into the plugin cache: download with retries, the archive's
// checksum, the signed checksum list, unpacking.
#include <unistd.h>

#include <chrono>

#include "http/status.h"
#include "internal/archive/archive.h"
#include "internal/archive/signature.h"
#include "internal/registry/download.h"
#include "internal/registry/registry.h"
#include "lifetime/cleanup.h"
#include "platform/platform.h"

namespace ovpolicy::internal::registry {

namespace {

// Three tries have two waits between them, of one and then two steps of RetryStep: 250 and 500 ms
// at the default step.
constexpr int kDownloadAttempts = 3;
// The limit covers one attempt, not the whole download. Each try derives a new context from the
// caller's, so a second attempt starts with a full 600 seconds again.
constexpr std::chrono::seconds kAttemptLimit{600};

// Gives the label used in error messages, such as "acme/w 1.0.0".
std::string Release(std::string_view ns, std::string_view type, std::string_view version) {
  return std::string(ns) + "/" + std::string(type) + " " + std::string(version);
}

}  // namespace

// For the provider acme/w at 1.0.0 on example.test this gives root/example.test/acme/w/1.0.0/
// followed by the platform name. Install looks for an existing release here and unpacks a new one
// to the same place, so both steps must use this one function.
std::string ReleaseDir(const std::string& root, std::string_view host, std::string_view ns,
                       std::string_view type, std::string_view version) {
  return root + "/" + std::string(host) + "/" + std::string(ns) + "/" + std::string(type) + "/" +
         std::string(version) + "/" + std::string(platform::kPlatform);
}

errors::Result<std::string> Registry::DownloadOnce(const trace::Context& ctx,
                                                   const PackageMeta& meta,
                                                   const std::string& root) const {
  // A failure another attempt may get past, with its own kind and cause kept below.
  auto retryable = [](errors::Error err) {
    // The text is taken out first because the order in which arguments are evaluated is not fixed:
    // err could already have been moved from when its message is read.
    std::string text = err.Message();
    return errors::Error(std::move(text), errors::Kind::Retryable, std::move(err));
  };
  // Checked before any request, so a package that could never pass the comparison below costs no
  // download.
  if (meta.Shasum.empty()) return errors::Error("package " + meta.Filename + " has no checksum");
  auto req = NewRequest(ctx, meta.DownloadURL);
  if (!req.ok()) return req.error();
  TempArchive file(root, "provider", Bounds.MaxArchiveBytes, meta.Filename);
  http::Request request = req.value();
  // The body goes to the file piece by piece as it arrives. The sink holds a reference, so the
  // file has to outlive the Get call.
  request.BodySink = [&file](std::string_view piece) { return file.Write(piece); };
  // A write may pass on another attempt; the size bound never does.
  const auto writeFailure = [&file, &retryable](errors::Error err) {
    // With a bound of 16 bytes, a body of 64 bytes fails the same way each time, so its error goes
    // back unmarked and Download stops at once.
    return !file.TooLarge() && !file.Path().empty() ? retryable(std::move(err)) : err;
  };
  auto resp = HTTPClient->Get(ctx, request);
  if (!resp.ok()) {
    const http::RequestError& e = resp.error();
    // A body that broke off because our own write failed also shows up as a request error. The
    // file's error is the real cause, so it is looked at before the failure is put down to the
    // transport.
    if (e.DuringBody && e.StatusCode == 200 && file.error()) return writeFailure(*file.error());
    return retryable(e.ToError());  // the transport failed, or the body was cut short
  }
  const int status = resp.value().StatusCode;
  if (status != 200) {
    errors::Error statusErr("downloading " + meta.DownloadURL + ": " + http::StatusText(status));
    // 503 and 429 may pass later and are marked; 404 is returned as it is and ends the download
    // after one request.
    return status == 429 || status >= 500 ? retryable(std::move(statusErr)) : statusErr;
  }
  // Closing can still report a failed write, so it comes before the digest is compared and before
  // the path is handed out.
  if (auto err = file.Close()) return writeFailure(*err);
  const std::string got = file.HexDigest();
  // The comparison is exact: upper-case digits or a trailing space in the registry's value count
  // as a mismatch. The error carries no mark, so a wrong archive is not fetched again.
  if (got != meta.Shasum) {
    return errors::Error("checksum mismatch for " + meta.Filename + ": got " + got + ", want " +
                         meta.Shasum);
  }
  // From here on the file belongs to the caller, which has to remove it; Install does so with its
  // guard.
  return file.Release();
}

errors::Result<std::string> Registry::Download(const trace::Context& ctx, const PackageMeta& meta,
                                               const std::string& root) const {
  std::optional<errors::Error> last;
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    if (attempt > 0) {
      // Waits on the caller's context and not on the limited one, whose time belongs to a single
      // attempt. A cancellation ends the download with its own error.
      if (auto cancelled = ctx.Wait(RetryStep * attempt)) return *cancelled;
    }
    const trace::Context limited = ctx.WithTimeout(kAttemptLimit);
    auto path = DownloadOnce(limited, meta, root);
    if (path.ok()) return path;
    if (path.error().Kind() != errors::Kind::Retryable) return path.error();
    // What the caller keeps is the failure itself, no longer marked for another attempt.
    last = path.error().Cause() != nullptr ? *path.error().Cause() : path.error();
  }
  // Each pass of the loop either returns or sets last, so it holds a value here.
  return errors::Error("downloading " + meta.Filename + " failed after " +
                           std::to_string(kDownloadAttempts) + " attempts: " + last->Message(),
                       *last);
}

// Ties the archive to a signing key in steps: DownloadOnce has matched the file with meta.Shasum,
// the signature must fit the list, and the list must give the same checksum for the file name.
// Dropping one of these steps breaks the chain.
std::optional<errors::Error> Registry::VerifyAuthenticity(const trace::Context& ctx,
                                                          const PackageMeta& meta) const {
  std::vector<std::string> keys;
  // Blank armors are skipped, so metadata whose only key is blank fails below, before the list or
  // its signature is requested.
  for (const GPGPublicKey& k : meta.SigningKeys.GPGPublicKeys) {
    if (!k.ASCIIArmor.empty()) keys.push_back(k.ASCIIArmor);
  }
  if (keys.empty()) return errors::Error("no signing keys provided");
  auto list = Get(ctx, meta.ShasumsURL);
  if (!list.ok())
    return errors::Error("downloading SHASUMS: " + list.error().Message(), list.error());
  auto sig = Get(ctx, meta.ShasumsSignatureURL);
  if (!sig.ok())
    return errors::Error("downloading SHASUMS signature: " + sig.error().Message(), sig.error());
  // The list is searched only after its signature has been accepted; the order must stay so, since
  // its entries prove nothing before that.
  if (auto err = archive::VerifyShasums(list.value(), sig.value(), keys)) return err;
  auto listed = archive::ShasumFor(list.value(), meta.Filename);
  if (!listed)
    return errors::Error("package " + meta.Filename + " is not listed in the signed SHASUMS");
  if (*listed != meta.Shasum) {
    return errors::Error("package checksum " + meta.Shasum +
                         " does not match signed SHASUMS entry " + *listed);
  }
  return std::nullopt;
}

errors::Result<std::string> Registry::Install(const trace::Context& ctx, std::string_view host,
                                              std::string_view ns, std::string_view type,
                                              std::string_view version,
                                              const std::string& root) const {
  const std::string dir = ReleaseDir(root, host, ns, type, version);
  // A release in place is used without a request: as found when someone else made it, while
  // its record still lists the executable's digest when we did.
  auto reused = archive::ReuseRelease(dir);
  if (!reused.ok()) return reused.error();
  // An empty optional means there is nothing to reuse, and the installation goes on.
  if (reused.value()) return *reused.value();
  auto meta = FindPackage(ctx, host, ns, type, version, platform::kOS, platform::kArch);
  if (!meta.ok()) return meta.error();
  auto archive = Download(ctx, meta.value(), root);
  if (!archive.ok()) return archive.error();
  // Removes the temporary archive on each way out below, after a success as well as after a
  // failure. It is declared after archive and so destroyed before it, which keeps the reference
  // valid.
  struct Remove {
    const std::string& path;
    ~Remove() { lifetime::RemoveTemp(path); }
  } remove{archive.value()};
  const std::string what = Release(ns, type, version);
  if (auto err = VerifyAuthenticity(ctx, meta.value())) {
    return errors::Error("verifying " + what + ": " + err->Message(), *err);
  }
  // Reached only with a verified archive. The call finishes before the guard's destructor runs, so
  // the file still exists while it is unpacked.
  return archive::UnpackRelease(archive.value(), dir, Bounds, "unpacking " + what + ": ");
}

}  // namespace ovpolicy::internal::registry
