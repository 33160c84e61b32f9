// Fresh directories for cases that work on real files, and running a case inside one.
#pragma once

#include <string>

namespace ovpolicy::casetest {

/// A fresh directory below the system's temporary directory, removed with everything in it
/// when the object goes; `path()` is empty when it could not be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// The directory, or empty.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// Makes `dir` the working directory until the object goes, then returns to the one before.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;
  /// Reports whether the change succeeded.
  bool ok() const { return ok_; }
  /// The new working directory as the system reports it (symbolic links resolved).
  const std::string& cwd() const { return cwd_; }

 private:
  int previous_ = -1;
  bool ok_ = false;
  std::string cwd_;
};

}  // namespace ovpolicy::casetest
