/*
 * Unpacks provider release archives, hashes them and decides whether a release already on disk can
 * be used. UnpackRelease unzips into a temporary sibling of the release directory, adds a record
 * of file digests and renames the whole into place, so a release appears complete or not at all.
 * ReuseRelease is the step before it: it returns a usable executable or clears the place.
 * ContentHash reads the same archives without writing anything. Both readers go through ReadEntry,
 * which charges each piece to one Budget per archive and stops when the run is interrupted.
 */
#include "internal/archive/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "digest/sha256.h"
#include "internal/archive/zip_library.h"
#include "internal/limits/limits.h"
#include "jsondoc/document.h"
#include "lifetime/cleanup.h"
#include "lifetime/temp_lock.h"
#include "platform/make_dirs.h"
#include "platform/regular_file.h"
#include "process/executable_write.h"
#include "strings/base64.h"
#include "strings/hex.h"
#include "unicode/quote.h"

namespace ovpolicy::internal::archive {

namespace {

constexpr std::string_view kExecutablePrefix = "orvane-provider-";
constexpr std::size_t kChunk = 1 << 16;

// Takes the error number as an argument because a close or another call in between may change
// errno. SysError("open", "/a/b", ENOENT) reads "open /a/b: No such file or directory".
errors::Error SysError(const std::string& op, const std::string& path, int err) {
  return errors::Error(op + " " + path + ": " + std::strerror(err));
}

// Discards instead of closing: the archive is opened read-only, so there are no changes to write
// back.
struct ZipCloser {
  void operator()(zip_t* z) const { Zip().Discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { Zip().Fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Copies the library's text into the message, so the caller may finish `err` as soon as this
// returns, as OpenZip does.
errors::Error ZipError(const std::string& archive, zip_error_t* err) {
  errors::Error e("zip " + archive + ": " + Zip().ErrorStrerror(err));
  return e;
}

errors::Result<ZipPtr> OpenZip(const std::string& archive) {
  // Loading comes before the first use of Zip(). The helpers below work on a zip_t that this
  // function opened, so they do not check for the library again.
  if (const errors::Result<const ZipLibrary*> lib = LoadZip(); !lib.ok()) return lib.error();
  int code = 0;
  // Without ZIP_CHECKCONS, so archives that repeat a name still open.
  zip_t* z = Zip().Open(archive.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) {
    // A failed open leaves no archive handle to ask, only `code`, so the error object is built
    // from it by hand and finished once the message exists.
    zip_error_t err;
    Zip().ErrorInitWithCode(&err, code);
    errors::Error e = ZipError(archive, &err);
    Zip().ErrorFini(&err);
    return e;
  }
  return ZipPtr(z);
}

// The trailing slash decides first; without one, the attributes do, read according to the system
// that wrote the entry. Unix keeps the file mode in the upper 16 bits: 0x41ED0000 >> 16 is 0x41ED,
// octal 040755, a directory. An entry whose attributes cannot be read counts as a file.
bool IsDirectory(zip_t* z, zip_uint64_t i, std::string_view name) {
  if (name.ends_with('/')) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (Zip().FileGetExternalAttributes(z, i, 0, &opsys, &attr) != 0) return false;
  if (opsys == ZIP_OPSYS_DOS && (attr & 0x10) != 0) return true;
  return opsys == ZIP_OPSYS_UNIX && S_ISDIR(attr >> 16);
}

// Cuts at either kind of slash, so the result never contains a separator: "bin/x" and "bin\x" both
// give "x", and "bin/" gives an empty name. The results "." and ".." are still possible, which is
// why Unzip refuses them.
std::string_view BaseName(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Counts the uncompressed bytes of one archive against its bound.
struct Budget {
  // Both references must outlive the budget. `used` runs on across entries, so the bound covers
  // the archive as a whole and not each file.
  const std::string& archive;
  const ArchiveBounds& bounds;
  std::uint64_t used = 0;
  // Reaching the bound exactly is allowed: with a bound of 100, spending 60 and then 40 passes,
  // and one more byte fails.
  std::optional<errors::Error> Spend(std::uint64_t n) {
    used += n;
    if (used > bounds.MaxExpandedBytes) {
      return errors::Error("archive " + archive + " expands to more than " +
                           std::to_string(bounds.MaxExpandedBytes) + " bytes");
    }
    return std::nullopt;
  }
};

std::optional<errors::Error> CheckEntries(const std::string& archive, zip_int64_t n,
                                          const ArchiveBounds& bounds) {
  // The sign is tested before the cast, which would turn -1 into a huge count and report too many
  // entries instead of the real failure.
  if (n < 0) return errors::Error("zip " + archive + ": cannot count entries");
  if (static_cast<std::uint64_t>(n) > bounds.MaxEntries) {
    return errors::Error("archive " + archive + " has more than " +
                         std::to_string(bounds.MaxEntries) + " entries");
  }
  return std::nullopt;
}

// Reads entry `i` to its end, handing each piece to `sink`; a CRC error at the end is an error.
template <class Sink>
std::optional<errors::Error> ReadEntry(zip_t* z, zip_uint64_t i, const std::string& archive,
                                       Budget& budget, Sink&& sink) {
  // A failed open leaves its error on the archive, a failed read on the entry's own handle; hence
  // the two different lookups.
  ZipFilePtr f(Zip().FopenIndex(z, i, 0));
  if (!f) return ZipError(archive, Zip().GetError(z));
  std::vector<char> buf(kChunk);
  for (;;) {
    const zip_int64_t n = Zip().Fread(f.get(), buf.data(), buf.size());
    if (n < 0) return ZipError(archive, Zip().FileGetError(f.get()));
    if (n == 0) break;
    // Charges the bytes that really came out, not a size the archive declares, and does so before
    // the sink runs, so the piece that breaks the bound is not written.
    if (auto err = budget.Spend(static_cast<std::uint64_t>(n))) return err;
    // An interrupted run removes what is being written: stop before the next piece.
    if (lifetime::Interrupted()) return SysError("unzip", archive, ECANCELED);
    if (auto err = sink(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return err;
  }
  return std::nullopt;
}

// A write may take only part of the data, so the loop drops what was taken and goes on with the
// rest; a call interrupted by a signal is repeated.
std::optional<errors::Error> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Writes one object, such as {"files":{"tool":"ab12"}}, in the shape ReleaseVerified reads back:
// base names as keys, hex digests as values.
std::optional<errors::Error> WriteRecord(const std::string& dir, const UnpackedFiles& files) {
  std::string text = "{\"files\":{";
  bool first = true;
  for (const auto& [name, digest] : files) {
    if (!first) text += ',';
    first = false;
    text += JsonString(name) + ":" + JsonString(digest);
  }
  text += "}}\n";
  const std::string path = dir + "/" + std::string(kReleaseRecord);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return SysError("open", path, errno);
  auto err = WriteAll(fd, text, path);
  // A close can report a write that failed late, so it counts as a failure, but it does not
  // replace an earlier error.
  if (::close(fd) != 0 && !err) err = SysError("close", path, errno);
  return err;
}

// A path that does not exist is no error here, since remove_all then just removes nothing.
std::optional<errors::Error> RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return errors::Error("removing " + path + ": " + ec.message());
  return std::nullopt;
}

// Parent("/p/1.0") is "/p" and Parent("1.0") is ".". A trailing slash would be taken as the cut,
// giving the directory itself, so release directories must come without one.
std::string Parent(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? "." : path.substr(0, cut);
}

// A fresh directory ".unpack-N" in `parent`, mode 0755 (before the umask).
errors::Result<std::string> MakeUnpackDir(const std::string& parent) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0;; ++attempt) {
    const std::string dir = parent + "/.unpack-" + std::to_string(rng());
    if (::mkdir(dir.c_str(), 0755) == 0) return dir;
    // Only a name already taken is worth another random number; other errors return at once.
    // Attempts 0 to 100 make at most 101 tries.
    if (errno != EEXIST || attempt >= 100) return SysError("mkdir", dir, errno);
  }
}

}  // namespace

namespace {

// Unzips `archive` into the temporary directory `tmp` and writes the release record there, as a
// writer that an interrupted run waits for before it removes the directory.
errors::Result<UnpackedFiles> WriteRelease(const std::string& archive, const std::string& tmp,
                                           const ArchiveBounds& bounds) {
  const lifetime::TempWriter writer;
  if (!writer.ok()) return SysError("unzip", archive, ECANCELED);
  auto files = Unzip(archive, tmp, bounds);
  if (!files.ok()) return files;
  // Without an executable the record is left out and the files are still returned; UnpackRelease
  // looks again and reports the absence under the release directory's name.
  if (FindExecutable(tmp).ok()) {
    if (auto err = WriteRecord(tmp, files.value())) return *err;
  }
  return files;
}

}  // namespace

// Folders inside the archive are flattened: "a/x" and "b/x" both go to `dir`/x, and the later
// entry replaces the earlier one's content and digest. On failure the files written so far stay,
// so the caller has to remove them; UnpackRelease does so through its temporary directory.
errors::Result<UnpackedFiles> Unzip(const std::string& archive, const std::string& dir,
                                    const ArchiveBounds& bounds) {
  auto opened = OpenZip(archive);
  if (!opened.ok()) return opened.error();
  zip_t* z = opened.value().get();
  const zip_int64_t n = Zip().GetNumEntries(z, 0);
  if (auto err = CheckEntries(archive, n, bounds)) return *err;
  if (auto err = platform::MakeDirs(dir)) return *err;
  UnpackedFiles files;
  Budget budget{archive, bounds};
  for (zip_int64_t i = 0; i < n; ++i) {
    if (lifetime::Interrupted()) return SysError("unzip", archive, ECANCELED);
    const char* raw = Zip().GetName(z, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) return ZipError(archive, Zip().GetError(z));
    const std::string_view name(raw);
    if (IsDirectory(z, static_cast<zip_uint64_t>(i), name)) continue;
    const std::string_view base = BaseName(name);
    if (base.empty() || base == "." || base == "..") {
      return errors::Error("zip entry " + unicode::Quote(name) + " has no file name");
    }
    const std::string target = dir + "/" + std::string(base);
    // Held until the close: a child started meanwhile would keep the file unrunnable.
    const process::ExecutableWrite writing;
    // O_TRUNC clears what an earlier entry of the same base name left, and O_NOFOLLOW fails on a
    // symbolic link at the target instead of writing through it.
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd < 0) return SysError("open", target, errno);
    // Hashed on the way to the disk, so the digest describes the archive's bytes and the file need
    // not be read again.
    digest::Sha256 sha;
    auto err =
        ReadEntry(z, static_cast<zip_uint64_t>(i), archive, budget, [&](std::string_view piece) {
          sha.Update(piece);
          return WriteAll(fd, piece, target);
        });
    if (::close(fd) != 0 && !err) err = SysError("close", target, errno);
    if (err) return *err;
    ::chmod(target.c_str(), 0755);  // an existing file keeps its mode through O_CREAT
    files[std::string(base)] = strings::HexEncode(sha.Final());
  }
  return files;
}

// Hashes a listing, not the zip file itself: one line per entry with hex digest, two spaces and
// name, sorted by name. Entries b and a give the line for a, then the line for b; the SHA-256 of
// that text in base64 follows "h1:". Repacking the same files with another order or compression
// therefore keeps the hash.
errors::Result<std::string> ContentHash(const std::string& archive, const ArchiveBounds& bounds) {
  auto opened = OpenZip(archive);
  if (!opened.ok()) return opened.error();
  zip_t* z = opened.value().get();
  const zip_int64_t n = Zip().GetNumEntries(z, 0);
  if (auto err = CheckEntries(archive, n, bounds)) return *err;
  std::vector<std::string> names;
  std::map<std::string, zip_uint64_t> last;  // where a name repeats, its last entry is read
  names.reserve(static_cast<std::size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = Zip().GetName(z, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) return ZipError(archive, Zip().GetError(z));
    names.emplace_back(raw);
    last[names.back()] = static_cast<zip_uint64_t>(i);
  }
  // Repeated names stay in the list. Entries a, b, a sort to a, a, b, and both lines for a carry
  // the digest of the entry at index 2.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // A newline ends a line of the listing, so a name holding one could pass for two entries.
    // Names are checked before any content is read.
    if (name.find('\n') != std::string::npos) {
      return errors::Error("file names with newlines are not supported: " + unicode::Quote(name));
    }
  }
  Budget budget{archive, bounds};
  std::map<std::string, std::string> digests;
  std::string summary;
  for (const std::string& name : names) {
    auto known = digests.find(name);
    // A repeated name is read, and charged to the budget, once; later lines reuse its digest.
    if (known == digests.end()) {
      const zip_uint64_t i = last[name];
      digest::Sha256 sha;
      // A directory is not read and gets the digest of empty input, but still has its line in the
      // listing.
      if (!IsDirectory(z, i, name)) {
        auto err = ReadEntry(z, i, archive, budget,
                             [&](std::string_view piece) -> std::optional<errors::Error> {
                               sha.Update(piece);
                               return std::nullopt;
                             });
        if (err) return *err;
      }
      const auto d = sha.Final();
      known = digests.emplace(name, strings::HexEncode(d)).first;
    }
    summary += known->second;
    summary += "  ";
    summary += name;
    summary += '\n';
  }
  const auto d = digest::Sha256Of(summary);
  return "h1:" + strings::EncodeBase64(d);
}

// Sorting makes the choice independent of the order in which the directory is read: the first
// matching name that is not a directory wins. A directory that cannot be opened ends in the same
// error as one without a match. The path is `dir`, a slash and the name, which UnpackRelease
// relies on when it cuts the name out.
errors::Result<std::string> FindExecutable(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (std::string_view(e->d_name).starts_with(kExecutablePrefix)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return path;
  }
  return errors::Error("no provider executable in " + dir);
}

// Reads in pieces of 65536 bytes, so memory use does not grow with the file.
errors::Result<std::string> FileSha256(const std::string& path) {
  const platform::RegularFile file(path);
  if (!file.ok()) return file.Failure().ToError(path);
  digest::Sha256 sha;
  std::vector<char> buf(kChunk);
  for (;;) {
    const ssize_t n = ::read(file.Fd(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    sha.Update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  const auto d = sha.Final();
  return strings::HexEncode(d);
}

// Rehashes the executable only, not the other files of the record. A record that is missing,
// malformed or does not list the executable gives false, the same as a digest that differs.
bool ReleaseVerified(const std::string& dir, const std::string& executable) {
  auto text = limits::ReadBounded(dir + "/" + std::string(kReleaseRecord), platform::kMaxFileBytes);
  if (!text.ok()) return false;
  auto doc = jsondoc::Parse(text.value());
  if (!doc.ok() || doc.value().Type != jsondoc::Type::Object) return false;
  // Record keys are bare names, so the directory is cut off. Without a slash, npos + 1 wraps to 0
  // and the whole string is kept.
  const std::string name = executable.substr(executable.find_last_of('/') + 1);
  for (const jsondoc::Member& m : doc.value().Members) {
    if (m.Key != "files" || m.Value.Type != jsondoc::Type::Object) continue;
    for (const jsondoc::Member& f : m.Value.Members) {
      if (f.Key != name || f.Value.Type != jsondoc::Type::String) continue;
      auto actual = FileSha256(executable);
      return actual.ok() && actual.value() == f.Value.Text;
    }
  }
  return false;
}

// A release that is already gone, before the hold or before the rename, counts as discarded.
std::optional<errors::Error> DiscardRelease(const std::string& releaseDir) {
  // Renamed first, so no other process picks up a half-deleted directory.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string aside = Parent(releaseDir) + "/.discard-" + std::to_string(rng());
  // Held while it goes, so another run never takes the directory aside for a dead run's.
  const int held = lifetime::HoldTemp(releaseDir);
  if (held < 0 && errno == ENOENT) return std::nullopt;
  if (::rename(releaseDir.c_str(), aside.c_str()) != 0) {
    // Saved first, because closing the held descriptor may overwrite errno.
    const int err = errno;
    if (held >= 0) ::close(held);
    if (err == ENOENT) return std::nullopt;
    return SysError("rename", releaseDir, err);
  }
  auto removed = RemoveTree(aside);
  if (held >= 0) ::close(held);
  return removed;
}

// Uses lstat, so even a dangling link under the record's name counts as a record, and
// UsableRelease then asks for verification.
bool HasReleaseRecord(const std::string& dir) {
  struct stat st {};
  return ::lstat((dir + "/" + std::string(kReleaseRecord)).c_str(), &st) == 0;
}

std::optional<std::string> UsableRelease(const std::string& releaseDir) {
  auto found = FindExecutable(releaseDir);
  if (!found.ok()) return std::nullopt;
  // Without our record the directory was made by someone else: used as found, never checked.
  if (!HasReleaseRecord(releaseDir) || ReleaseVerified(releaseDir, found.value()))
    return found.value();
  return std::nullopt;
}

// An empty optional means that nothing usable was there and the place is now cleared. That matters
// to UnpackRelease, whose rename cannot replace a directory that still has files in it.
errors::Result<std::optional<std::string>> ReuseRelease(const std::string& releaseDir) {
  if (auto usable = UsableRelease(releaseDir)) return usable;
  if (auto err = DiscardRelease(releaseDir)) return *err;
  return std::optional<std::string>();
}

// The steps before the final rename touch only the temporary directory, so a failure in them
// leaves an existing release as it was.
errors::Result<std::string> UnpackRelease(const std::string& archive, const std::string& releaseDir,
                                          const ArchiveBounds& bounds, const std::string& wrap) {
  // The temporary directory is made beside the release directory, so the final rename stays within
  // one parent and needs no copying.
  const std::string versionDir = Parent(releaseDir);
  if (auto cause = platform::MakeDirs(versionDir))
    return errors::Error(wrap + cause->Message(), *cause);
  int makeErr = ECANCELED;  // the registry refuses new paths while an interrupted run cleans up
  std::string madeText;
  // Made through the cleanup registry, so an interrupted run removes it; with the mode of the
  // release directory it becomes (0755 before the umask).
  const std::string tmp = lifetime::MakeTemp([&]() -> std::string {
    auto made = MakeUnpackDir(versionDir);
    if (made.ok()) return made.value();
    // Zero marks that the attempt was made and failed with its own message. If the registry never
    // calls this function, ECANCELED remains and is what gets reported.
    makeErr = 0;
    madeText = made.error().Message();
    return std::string();
  });
  if (tmp.empty()) {
    errors::Error cause = makeErr != 0 ? SysError("mkdir", versionDir + "/.unpack-*", makeErr)
                                       : errors::Error(madeText);
    return errors::Error(wrap + cause.Message(), cause);
  }
  // Removes the temporary directory on each return below until `keep` is set. It refers to `tmp`,
  // so it must be declared after it.
  struct Cleanup {
    const std::string& dir;
    bool keep = false;
    ~Cleanup() {
      if (!keep) lifetime::RemoveTemp(dir);
    }
  } cleanup{tmp};
  auto files = WriteRelease(archive, tmp, bounds);
  if (!files.ok()) {
    // Messages name the release directory, not the temporary one.
    std::string text = files.error().Message();
    // The search goes on behind the inserted text, so a replacement is never searched again and
    // the loop ends.
    for (std::size_t at = text.find(tmp); at != std::string::npos;
         at = text.find(tmp, at + releaseDir.size())) {
      text.replace(at, tmp.size(), releaseDir);
    }
    return errors::Error(wrap + text, files.error());
  }
  auto exe = FindExecutable(tmp);
  if (!exe.ok()) return errors::Error("no provider executable in " + releaseDir);
  // With `tmp` "/p/.unpack-7", 12 characters long, the name starts at index 13, behind the slash.
  const std::string name = exe.value().substr(tmp.size() + 1);
  int renameErr = ECANCELED;  // refused: the run is being interrupted
  // The registry's lock keeps an interruption from removing the directory half-way through.
  if (lifetime::SettleTemp(tmp, [&] {
        // Succeeds when the release directory is absent or empty, and fails when it has content,
        // which is how a release placed by another process shows up.
        const bool moved = ::rename(tmp.c_str(), releaseDir.c_str()) == 0;
        renameErr = errno;
        return moved;
      })) {
    // The directory now lives under its release name, so there is nothing temporary left to
    // remove.
    cleanup.keep = true;
    return releaseDir + "/" + name;
  }
  // Another process put the release in place first: use theirs when it can be used.
  if (auto theirs = UsableRelease(releaseDir)) return *theirs;
  errors::Error cause = SysError("rename", releaseDir, renameErr);
  return errors::Error(wrap + cause.Message(), cause);
}

}  // namespace ovpolicy::internal::archive
