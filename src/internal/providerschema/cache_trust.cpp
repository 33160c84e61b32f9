/*
 * Walks a cache path from its root downwards and stops at the first part that another user owns or
 * could write to, returning an error that names it. An empty optional means no objection, which
 * includes the case where the path does not exist. CheckCachePath drives the walk:
 * StatNoForeignLink gets the status of a part, Distrust judges owner and mode, and for a release
 * directory CheckEntries repeats both on its direct entries. EnsurePrivateDir stands apart with
 * stricter rules of its own and shares only the helpers that word errors.
 */
#include "internal/providerschema/cache_trust.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace ovpolicy::internal::providerschema {
namespace {

// The mask drops the file type bits, so a regular file's 0100644 prints as "0644"; the longest
// result, "7777", fits the buffer with its terminator.
std::string ModeText(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

std::string Uid(uid_t uid) { return std::to_string(static_cast<unsigned long>(uid)); }

bool TrustedOwner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

std::string OwnerText(uid_t uid) {
  return "owned by uid " + Uid(uid) + ", not by the running user (uid " + Uid(::geteuid()) +
         ") or root";
}

// Why `st` may not be trusted, or nothing.
std::optional<std::string> Distrust(const struct stat& st) {
  if (!TrustedOwner(st.st_uid)) return OwnerText(st.st_uid);
  // One of the two bits is enough: 0775 and 0757 are both refused while 0755 passes, since read
  // access does no harm here. The sticky bit earns no exception, so 01777 is refused too.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "writable by group or others (mode " + ModeText(st.st_mode) + ")";
  return std::nullopt;
}

errors::Error Untrusted(std::string_view what, const std::string& path, const std::string& why) {
  return errors::Error("untrusted cache " + std::string(what) + " " + path + ": " + why);
}

errors::Error CannotCheck(const std::string& path, int err) {
  return errors::Error("cannot check cache path " + path + ": " + std::strerror(err));
}

// ENOTDIR counts as missing because a parent that is a plain file cannot have anything below it.
bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

// The status of `path`, a link followed only when a trusted user owns it; `exists` is false
// when there is nothing at `path`.
std::optional<errors::Error> StatNoForeignLink(const std::string& path, struct stat& st,
                                               bool& exists) {
  exists = false;
  // lstat reports the link itself; stat would hide who owns it.
  if (::lstat(path.c_str(), &st) != 0)
    return Missing(errno) ? std::nullopt : std::optional(CannotCheck(path, errno));
  if (S_ISLNK(st.st_mode)) {
    if (!TrustedOwner(st.st_uid)) {
      return Untrusted("path", path, "a symbolic link " + OwnerText(st.st_uid));
    }
    // This overwrites the link's status with its target's, so the caller's Distrust judges the
    // target. A dangling link ends here as missing, with `exists` still false.
    if (::stat(path.c_str(), &st) != 0) {
      return Missing(errno) ? std::nullopt : std::optional(CannotCheck(path, errno));
    }
  }
  exists = true;
  return std::nullopt;
}

// Looks one level deep: a subdirectory is judged by its own owner and mode but not entered.
std::optional<errors::Error> CheckEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Missing(errno) ? std::nullopt : std::optional(CannotCheck(dir, errno));
  std::optional<errors::Error> out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st {};
    bool exists = false;
    // The error is kept in `out` and the loop left with break, because a return here would skip
    // closedir and leak the handle.
    if ((out = StatNoForeignLink(path, st, exists))) break;
    if (!exists) continue;
    if (auto why = Distrust(st)) {
      out = Untrusted(S_ISDIR(st.st_mode) ? "directory" : "file", path, *why);
      break;
    }
  }
  ::closedir(d);
  return out;
}

// Works on the text alone, without touching the disk. "/c/./p//" becomes "/c/p", and
// "/c/x/../../etc" becomes "/etc", which then fails the prefix test against root "/c". A lone "/"
// is kept.
std::string Clean(const std::string& path) {
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::optional<errors::Error> CheckCachePath(const std::string& rootPath,
                                            const std::string& pathBelow, CacheLeaf leaf) {
  const std::string root = Clean(rootPath), path = Clean(pathBelow);
  // The root is where the user put the cache, so a link there is the user's own choice.
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    return Missing(errno) ? std::nullopt : std::optional(CannotCheck(root, errno));
  }
  if (!S_ISDIR(st.st_mode)) return std::nullopt;  // nothing can lie below it
  if (auto why = Distrust(st)) return Untrusted("directory", root, *why);
  std::string_view rest(path);
  // A matching prefix must end at a separator: with root "/c", the path "/cache/x" starts with the
  // root but has 'a' where '/' is needed. Root "/" is exempt since its own slash is the separator.
  // A path equal to the root is accepted.
  if (!rest.starts_with(root) ||
      (rest.size() > root.size() && rest[root.size()] != '/' && root != "/")) {
    return errors::Error("cache path " + path + " is not below " + root);
  }
  rest.remove_prefix(root.size());
  std::string cur = root;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    const std::string_view part = rest.substr(0, cut);
    // For "/h/n" the first round yields an empty part, which is skipped, then "h", then "n" with
    // `rest` left empty.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    cur.push_back('/');
    cur.append(part);
    const bool last = rest.find_first_not_of('/') == std::string_view::npos;
    bool exists = false;
    if (auto err = StatNoForeignLink(cur, st, exists)) return err;
    if (!exists) return std::nullopt;
    if (last && leaf == CacheLeaf::File) {
      if (auto why = Distrust(st)) return Untrusted("file", cur, *why);
      return std::nullopt;
    }
    // A plain file where a directory is expected ends the check without an error, as nothing can
    // be read below it.
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    if (auto why = Distrust(st)) return Untrusted("directory", cur, *why);
  }
  // Reached only after each part proved to be an acceptable directory, so `cur` now names the
  // whole path.
  if (leaf == CacheLeaf::Directory) return CheckEntries(cur);
  return std::nullopt;
}

// Tries mkdir first and inspects afterwards, so a directory that already existed meets the same
// checks as a new one. Only the last part is created; a missing parent is an error. An existing
// directory with the wrong mode is refused, not repaired.
std::optional<errors::Error> EnsurePrivateDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return errors::Error("mkdir " + dir + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return CannotCheck(dir, errno);
  if (S_ISLNK(st.st_mode)) return Untrusted("directory", dir, "a symbolic link");
  if (!S_ISDIR(st.st_mode)) return Untrusted("directory", dir, "not a directory");
  // Stricter than TrustedOwner: a directory owned by root is refused unless the process itself
  // runs as root.
  if (st.st_uid != ::geteuid()) {
    return Untrusted("directory", dir,
                     "owned by uid " + Uid(st.st_uid) + ", not by the running user (uid " +
                         Uid(::geteuid()) + ")");
  }
  // Read and search bits count as well, so 0755 fails here although Distrust would accept it.
  if ((st.st_mode & 077) != 0) {
    return Untrusted("directory", dir,
                     "open to group or others (mode " + ModeText(st.st_mode) + ")");
  }
  return std::nullopt;
}

}  // namespace ovpolicy::internal::providerschema
