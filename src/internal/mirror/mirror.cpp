/*
 * Turns a provider mirror, either a directory or a network base, into an installed release. Both
 * kinds use the same slash-separated relative paths, and ReadMirror and CopyMirrorArchive choose
 * between file and HTTP access. An install looks for a release already in place, reads the version
 * file, picks this platform's entry, resolves its URL inside the mirror, copies the archive to a
 * temporary file while hashing it, checks the hashes and then unpacks. That order matters: a
 * freshly copied archive is unpacked only after one of its published hashes has matched.
 */
#include "internal/mirror/mirror.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "http/status.h"
#include "internal/limits/limits.h"
#include "internal/registry/download.h"
#include "jsondoc/record.h"
#include "lifetime/cleanup.h"
#include "platform/platform.h"
#include "platform/regular_file.h"
#include "unicode/quote.h"

namespace ovpolicy::internal::mirror {

namespace {

using Err = std::optional<errors::Error>;
using jsondoc::Field;
using jsondoc::Value;

// Drops one trailing slash so that bases "B" and "B/" with "a/w.zip" both give "B/a/w.zip".
// Further slashes stay: "B//" gives "B//a/w.zip".
std::string MirrorURL(const cliconfig::Mirror& mirror, std::string_view rel) {
  std::string_view base = mirror.Location;
  if (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/" + std::string(rel);
}

std::string MirrorFile(const cliconfig::Mirror& mirror, std::string_view rel) {
  // The platform's separator is "/", so the relative path joins as written; an empty location
  // leaves it relative, read from the working directory.
  if (mirror.Location.empty()) return std::string(rel);
  return mirror.Location + "/" + std::string(rel);
}

std::string ProviderDir(std::string_view host, std::string_view ns, std::string_view type) {
  return std::string(host) + "/" + std::string(ns) + "/" + std::string(type);
}

// The bool is left unset because ReadMirrorIndex uses only the map's keys; the value is merely
// checked, so a version mapped to {} or null passes and one mapped to 3 is a type error.
Err ReadAnyObject(const Value& v, const jsondoc::Path& path, bool&) {
  if (v.Type != jsondoc::Type::Null && v.Type != jsondoc::Type::Object) {
    return jsondoc::TypeError(path, jsondoc::Type::Object, v.Type);
  }
  return std::nullopt;
}

Err ReadHash(const Value& v, const jsondoc::Path& path, std::string& out) {
  // A null is accepted and leaves `out` as it was. An empty entry has no known prefix, so
  // VerifyMirrorHashes passes over it.
  if (v.Type == jsondoc::Type::Null) return std::nullopt;
  if (v.Type != jsondoc::Type::String)
    return jsondoc::TypeError(path, jsondoc::Type::String, v.Type);
  out = v.Text;
  return std::nullopt;
}

Err ReadEntry(const Value& v, const jsondoc::Path& path, MirrorEntry& e) {
  const Field f[] = {jsondoc::Text("url", &e.URL),
                     jsondoc::List<std::string>("hashes", &e.Hashes, ReadHash)};
  return jsondoc::ReadObject(v, path, f);
}

// Compares digests without regard to ASCII case and independently of the locale. The length test
// comes first, which keeps b[i] in range and means a short entry such as "00" cannot match a
// 64-digit digest.
bool HexEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<errors::Error> ReadMirrorIndex(const Value& doc,
                                             std::vector<registry::ProviderVersion>& out) {
  std::map<std::string, bool> versions;
  const Field f[] = {jsondoc::Map<bool>("versions", &versions, ReadAnyObject)};
  if (auto err = jsondoc::ReadObject(doc, {}, f)) return err;
  // `out` is replaced only after the document has been read, so on an error the caller keeps the
  // old list. The map yields its keys in text order, where "10.0.0" comes before "2.0.0", so the
  // result is not in version order.
  out.clear();
  out.reserve(versions.size());
  for (const auto& [v, _] : versions) out.push_back(registry::ProviderVersion{v, {}});
  return std::nullopt;
}

std::optional<errors::Error> ReadMirrorArchives(const Value& doc,
                                                std::map<std::string, MirrorEntry>& out) {
  const Field f[] = {jsondoc::Map<MirrorEntry>("archives", &out, ReadEntry)};
  return jsondoc::ReadObject(doc, {}, f);
}

// Keeps the path as a stack of segments, where ".." removes the last one. With `dir` "h/n/t", the
// url "../other/w.zip" gives "h/n/other/w.zip": it may leave the provider's directory but not the
// mirror. "../../../../x.zip" meets its fourth ".." with the stack empty and gives nothing. A
// leading slash adds only an empty segment, so "/w.zip" means the same as "w.zip".
std::optional<std::string> MirrorArchivePath(std::string_view dir, std::string_view url) {
  std::vector<std::string_view> parts;
  const std::string joined = std::string(dir) + "/" + std::string(url);
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    const std::string_view seg = rest.substr(0, cut);
    // The last segment has no slash after it. Without this test npos + 1 would wrap to 0 and the
    // loop would never end.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  // A url that climbs exactly to the mirror's root, such as "../../.." from "h/n/t", names no
  // file.
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

errors::Result<std::string> ReadMirror(const trace::Context& ctx,
                                       const registry::Registry& registry,
                                       const cliconfig::Mirror& mirror, std::string_view rel) {
  if (mirror.Network) return registry.Get(ctx, MirrorURL(mirror, rel));
  return limits::ReadBounded(MirrorFile(mirror, rel), limits::kMaxBodyBytes);
}

errors::Result<std::vector<registry::ProviderVersion>> MirrorVersions(
    const trace::Context& ctx, const registry::Registry& registry, const cliconfig::Mirror& mirror,
    std::string_view host, std::string_view ns, std::string_view type) {
  auto text = ReadMirror(ctx, registry, mirror, ProviderDir(host, ns, type) + "/index.json");
  // Only a read failure is given the provider's name, with the original error passed along; parse
  // and shape errors go back as they are.
  if (!text.ok()) {
    return errors::Error("reading mirror index for " + std::string(ns) + "/" + std::string(type) +
                             ": " + text.error().Message(),
                         text.error());
  }
  auto doc = jsondoc::Parse(text.value());
  if (!doc.ok()) return doc.error();
  std::vector<registry::ProviderVersion> out;
  if (auto err = ReadMirrorIndex(doc.value(), out)) return *err;
  return out;
}

errors::Result<MirrorArchive> CopyMirrorArchive(const trace::Context& ctx,
                                                const registry::Registry& registry,
                                                const cliconfig::Mirror& mirror,
                                                std::string_view rel, const std::string& root) {
  // Owns the partial copy until Release below, so the early returns need no cleanup of their own.
  registry::TempArchive file(root, "mirror", registry.Bounds.MaxArchiveBytes, std::string(rel));
  if (mirror.Network) {
    const std::string url = MirrorURL(mirror, rel);
    auto req = registry.NewRequest(ctx, url);
    if (!req.ok()) return req.error();
    http::Request request = req.value();
    // The body is streamed into the file piece by piece instead of being held in memory. The sink
    // refers to `file`, which has to outlive the Get call.
    request.BodySink = [&file](std::string_view piece) { return file.Write(piece); };
    auto resp = registry.HTTPClient->Get(ctx, request);
    if (!resp.ok()) {
      // When Write refused a piece, for instance past the size bound, the file's error is the real
      // cause and the transfer's error only its result, so the file's is reported first.
      if (file.error()) return *file.error();
      return resp.error().ToError();
    }
    if (resp.value().StatusCode != 200) {
      return errors::Error("GET " + url + ": " + http::StatusText(resp.value().StatusCode));
    }
  } else {
    const std::string path = MirrorFile(mirror, rel);
    const platform::RegularFile source(path);
    if (!source.ok()) return source.Failure().ToError(path);
    std::vector<char> buf(1 << 16);
    std::optional<errors::Error> readErr;
    for (;;) {
      const ssize_t n = ::read(source.Fd(), buf.data(), buf.size());
      if (n < 0) {
        // A signal interrupted the read before any byte was transferred, so repeating it loses
        // nothing.
        if (errno == EINTR) continue;
        readErr = errors::Error("read " + path + ": " + std::strerror(errno));
        break;
      }
      // Zero means end of file. A refused write also ends the loop; its error is not lost, since
      // Close reports it below.
      if (n == 0 || !file.Write(std::string_view(buf.data(), static_cast<std::size_t>(n)))) break;
    }
    if (readErr) return *readErr;
  }
  // Close comes first because it reveals a failed write, and a digest of a cut-off copy must not
  // get out. Release comes last and passes the file to the caller, who then has to delete it.
  if (auto err = file.Close()) return *err;
  MirrorArchive out;
  out.Sha256 = file.HexDigest();
  out.Path = file.Release();
  return out;
}

// Takes the entries in their published order and stops at the first match. The content hash is
// computed only on reaching an "h1:" entry, and an error there ends the check even if a later
// entry would match: for a file that is not a zip, {"h1:x", "zh:RIGHT"} fails while {"zh:RIGHT",
// "h1:x"} succeeds. Prefixes are case-sensitive, so "ZH:" counts as unsupported.
std::optional<errors::Error> VerifyMirrorHashes(const std::string& archive, std::string_view sha256,
                                                const std::vector<std::string>& hashes,
                                                const archive::ArchiveBounds& bounds) {
  bool supported = false;
  std::optional<std::string> h1;
  for (const std::string& h : hashes) {
    const std::string_view entry(h);
    if (entry.starts_with("zh:")) {
      supported = true;
      if (HexEqualFold(entry.substr(3), sha256)) return std::nullopt;
    } else if (entry.starts_with("h1:")) {
      supported = true;
      // Computed once at most, however many "h1:" entries the list has.
      if (!h1) {
        auto computed = archive::ContentHash(archive, bounds);
        if (!computed.ok()) return computed.error();
        h1 = computed.value();
      }
      // Compared whole, prefix included and case respected, unlike the hexadecimal digest above.
      if (entry == *h1) return std::nullopt;
    }
  }
  // Tells a wrong archive apart from a list with nothing this code can check; an empty list falls
  // in the second group.
  if (supported)
    return errors::Error("archive checksum does not match any checksum published by the mirror");
  return errors::Error("mirror published no supported checksum");
}

errors::Result<std::string> InstallFromMirror(const trace::Context& ctx,
                                              const registry::Registry& registry,
                                              const cliconfig::Mirror& mirror,
                                              std::string_view host, std::string_view ns,
                                              std::string_view type, std::string_view version,
                                              const std::string& root) {
  const std::string dir = registry::ReleaseDir(root, host, ns, type, version);
  // A release in place is used without a request: as found when someone else made it, while
  // its record still lists the executable's digest when we did.
  auto reused = archive::ReuseRelease(dir);
  // There are three outcomes: an error, an empty optional when nothing is there to reuse, and the
  // path to return.
  if (!reused.ok()) return reused.error();
  if (reused.value()) return *reused.value();
  const std::string provider = ProviderDir(host, ns, type);
  auto text = ReadMirror(ctx, registry, mirror, provider + "/" + std::string(version) + ".json");
  if (!text.ok())
    return errors::Error("reading mirror archive index: " + text.error().Message(), text.error());
  auto doc = jsondoc::Parse(text.value());
  if (!doc.ok()) return doc.error();
  std::map<std::string, MirrorEntry> archives;
  if (auto err = ReadMirrorArchives(doc.value(), archives)) return *err;
  const std::string plat(platform::kPlatform);
  auto entry = archives.find(plat);
  if (entry == archives.end()) {
    return errors::Error("mirror has no " + plat + " build of " + std::string(ns) + "/" +
                         std::string(type) + " " + std::string(version));
  }
  // The URL is relative to the provider's directory, so "w.zip" becomes HOST/NAMESPACE/TYPE/w.zip
  // below the mirror.
  auto rel = MirrorArchivePath(provider, entry->second.URL);
  if (!rel) {
    return errors::Error("downloading mirror archive: archive url " +
                         unicode::Quote(entry->second.URL) + " leaves the mirror");
  }
  auto copy = CopyMirrorArchive(ctx, registry, mirror, *rel, root);
  if (!copy.ok())
    return errors::Error("downloading mirror archive: " + copy.error().Message(), copy.error());
  // Deletes the temporary copy on both ways out, after a failed check and after unpacking. It
  // holds a reference into `copy`, which is declared earlier and so destroyed later; moving that
  // path away would leave the file behind.
  struct Remove {
    const std::string& path;
    ~Remove() { lifetime::RemoveTemp(path); }
  } remove{copy.value().Path};
  if (auto err = VerifyMirrorHashes(copy.value().Path, copy.value().Sha256, entry->second.Hashes,
                                    registry.Bounds)) {
    return errors::Error("verifying mirror archive: " + err->Message(), *err);
  }
  // The unpacking finishes before `remove` is destroyed, so the archive still exists while it is
  // read.
  return archive::UnpackRelease(copy.value().Path, dir, registry.Bounds, "");
}

}  // namespace ovpolicy::internal::mirror
