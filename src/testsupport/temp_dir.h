// Fresh temporary directories for tests, and running a stretch of a test in another directory.
#pragma once

#include <string>
#include <string_view>

// Thread-safety: each object belongs to one thread. ScopedChdir changes the working directory
// of the whole process: a test that uses it must not run threads that resolve relative paths.
namespace ovpolicy::testsupport {

/// A fresh directory, removed with everything in it when the object goes. It is made below
/// `parent`, or below the system's temporary directory when `parent` is empty; its name starts
/// with `prefix`. Failing to make it is fatal: no test can go on without it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "ovpolicy-test-", const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// The directory.
  const std::string& Path() const { return path_; }
  /// The path of `name` inside the directory.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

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
  const std::string& Cwd() const { return cwd_; }

 private:
  int previous_ = -1;
  bool ok_ = false;
  std::string cwd_;
};

}  // namespace ovpolicy::testsupport
