/*
 * Turns a directory path into parsed files. The path is made absolute, its entries are listed and
 * filtered by suffix, the matches go to the shared parser as one batch, and the results are
 * gathered into maps by path. `ReadPolicyDirectory` wraps the general reader and adds a record for
 * each file. A failure to resolve or list the directory ends the read with `Readable` false,
 * whereas trouble in a single file leaves the others in place.
 */
#include "meta/parse/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "meta/streams/path.h"

namespace ovpolicy::meta::parse {
namespace {

struct Entry {
  std::string name;
  bool directory = false;
};

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size test must come first: the subtraction would wrap around for a suffix longer than `s`.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The entries of `dir` sorted by name, or the system's error number.
std::optional<std::vector<Entry>> ListEntries(const std::string& dir, int& error) {
  // `c_str()` would end at an embedded NUL and so open a different, shorter path.
  if (dir.find('\0') != std::string::npos) {
    error = EINVAL;
    return std::nullopt;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    error = errno;
    return std::nullopt;
  }
  std::vector<Entry> entries;
  for (;;) {
    // `readdir` returns null both at the end and on failure; only an `errno` cleared before the
    // call tells them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      // 0 at the normal end. It is saved before `closedir`, which may change `errno`.
      error = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool directory = e->d_type == DT_DIR;
    // Some file systems do not report a type here. If the lookup fails too, the entry counts as a
    // non-directory.
    if (e->d_type == DT_UNKNOWN) {  // the entry's own type, not its target's
      struct stat st;
      directory =
          ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(Entry{std::string(name), directory});
  }
  ::closedir(d);
  // A listing that broke off midway is dropped whole, so it cannot pass for a complete one.
  if (error != 0) return std::nullopt;
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

std::string Join(const std::string& dir, const std::string& name) {
  // Avoids a doubled slash at the root: "/" and "a" give "/a".
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + '/' + name;
}

}  // namespace

errors::Result<std::string> AbsoluteDir(std::string_view dir) {
  if (!dir.empty() && dir.front() == '/') return streams::CleanPath(dir);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer is too small, so it grows from 4096 to 8192 and so on; other errors
    // are final.
    if (errno != ERANGE) return errors::Error(std::string("getcwd: ") + std::strerror(errno));
    buf.resize(buf.size() * 2);
  }
  std::string joined = buf.data();
  joined += '/';
  joined += dir;
  return streams::CleanPath(joined);
}

DirectoryResult ReadDirectory(const std::string& dir, std::string_view kind,
                              vyr::vyrparse::Parser& parser) {
  DirectoryResult res;
  int error = 0;
  std::optional<std::vector<Entry>> entries = ListEntries(dir, error);
  if (!entries) {
    res.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Failed to read directory",
                                         dir + ": " + std::strerror(error)));
    return res;
  }
  // The kind "policy" gives ".policy.vyr" and ".policy.json"; because of the leading dot,
  // "mypolicy.vyr" does not match.
  std::string native(1, '.');
  native.append(kind);
  std::string json = native;
  native += ".vyr";
  json += ".json";
  // The files are read and parsed in parallel; their results are taken in the entries' order.
  std::vector<std::string> paths;
  for (const Entry& e : *entries) {
    if (e.directory || !(EndsWith(e.name, native) || EndsWith(e.name, json))) continue;
    paths.push_back(Join(dir, e.name));
  }
  std::vector<vyr::vyrparse::ParseResult> parsed = parser.ParseFiles(paths);
  // Relies on `parsed` having one result per path, at the same index.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    res.Diags.Extend(parsed[i].Diags);
    if (parsed[i].File != nullptr) res.Files.emplace(paths[i], std::move(parsed[i].File));
  }
  res.Readable = true;
  return res;
}

vyr::DiagnosticPtr UnresolvedPath(const errors::Error& err) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Unable to resolve path",
                             "Unable to resolve path: " + err.Message() +
                                 ". This is a bug in `ovpolicy`; please report it.");
}

PolicyDirectoryResult ReadPolicyDirectory(std::string_view dir, vyr::vyrparse::Parser& parser) {
  PolicyDirectoryResult res;
  errors::Result<std::string> abs = AbsoluteDir(dir);
  if (!abs.ok()) {
    res.Diags.Append(UnresolvedPath(abs.error()));
    return res;
  }
  DirectoryResult read = ReadDirectory(abs.value(), "policy", parser);
  res.Readable = read.Readable;
  res.Diags = std::move(read.Diags);
  const std::string& base = abs.value();
  for (auto& [path, content] : read.Files) {
    policy::runtime::framework::File record;
    // The path starts with an absolute directory, so there is a slash to find: "/x/a.policy.vyr"
    // gives "a.policy.vyr".
    record.Name = path.substr(path.rfind('/') + 1);
    record.Path = path;
    // Must come before the move below, which leaves `content` null.
    record.Content = content;
    record.PolicySetDirPath = base;
    res.Files.emplace(std::move(record), std::move(content));
  }
  return res;
}

}  // namespace ovpolicy::meta::parse
