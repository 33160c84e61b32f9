#include "internal/archive/stale.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <initializer_list>
#include <vector>

#include "lifetime/temp_lock.h"

namespace ovpolicy::internal::archive {
namespace {

// The entries of `dir` that are real directories (no links), by name.
std::vector<std::string> Subdirectories(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool isDir = e->d_type == DT_UNKNOWN
                           ? ::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                           : e->d_type == DT_DIR;
    if (!isDir) continue;
    out.push_back(dir + "/" + name);
  }
  ::closedir(d);
  return out;
}

// Removes the entries of `dir` that match one of `patterns` and that no live run holds.
void Sweep(const std::string& dir, std::initializer_list<const char*> patterns) {
  std::vector<std::string> found;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      for (const char* p : patterns) {
        if (::fnmatch(p, e->d_name, FNM_PERIOD) == 0) {
          found.push_back(dir + "/" + e->d_name);
          break;
        }
      }
    }
    ::closedir(d);
  }
  for (const std::string& path : found) lifetime::RemoveIfUnheld(path);
}

}  // namespace

void RemoveStaleTemporaries(const std::string& root) {
  Sweep(root, {"provider-*.zip", "mirror-*.zip"});
  for (const std::string& host : Subdirectories(root)) {
    for (const std::string& ns : Subdirectories(host)) {
      for (const std::string& type : Subdirectories(ns)) {
        for (const std::string& version : Subdirectories(type)) {
          Sweep(version, {".unpack-*", ".discard-*"});
        }
      }
    }
  }
}

}  // namespace ovpolicy::internal::archive
