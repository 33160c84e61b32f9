#include "lifetime/stale_sweep.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <vector>

#include "lifetime/temp_lock.h"

namespace ovpolicy::lifetime {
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
  for (const std::string& path : found) RemoveIfUnheld(path);
}

// Sweeps the directories `depth` levels below `dir`.
void SweepBelow(const std::string& dir, int depth, std::initializer_list<const char*> patterns) {
  if (depth == 0) {
    Sweep(dir, patterns);
    return;
  }
  for (const std::string& sub : Subdirectories(dir)) SweepBelow(sub, depth - 1, patterns);
}

}  // namespace

void RemoveUnheldBelow(const std::string& root, int depth,
                       std::initializer_list<const char*> patterns) {
  SweepBelow(root, depth, patterns);
}

}  // namespace ovpolicy::lifetime
