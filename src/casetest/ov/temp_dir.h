// Fresh directories for cases that work on real files, and running a case inside one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "casetest/casefile.h"
#include "casetest/output_text.h"

namespace ovpolicy::casetest {

/// A fresh directory below the system's temporary directory, removed with everything in it
/// when the object goes; `Path()` is empty when it could not be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// The directory, or empty.
  const std::string& Path() const { return path_; }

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

/// A fresh temporary directory made the working directory until the object goes.
class EnteredTempDir {
 public:
  /// Makes the directory and enters it.
  EnteredTempDir();
  /// What failed, when the directory could not be made or entered.
  const std::optional<std::string>& error() const { return error_; }
  /// The directory as the system reports it (empty after a failure).
  const std::string& Root() const { return chdir_ ? chdir_->Cwd() : dir_.Path(); }

 private:
  TempDir dir_;
  std::unique_ptr<ScopedChdir> chdir_;
  std::optional<std::string> error_;
};

/// A fresh temporary directory made the working directory, with a case's `tree` section (the
/// home-tree notation) built in it as real files; `<TMP>` stands for the directory.
class WorkTree {
 public:
  /// Makes the directory, enters it and builds `tree` (none: an empty directory).
  explicit WorkTree(const Section* tree);
  /// What failed, when the directory could not be made, entered or filled.
  const std::optional<std::string>& error() const { return error_; }
  /// The directory as the system reports it.
  const std::string& Root() const { return dir_.Root(); }
  /// The placeholder of the directory: {root, "<TMP>"}.
  const std::vector<Placeholder>& Placeholders() const { return placeholders_; }

 private:
  EnteredTempDir dir_;
  std::vector<Placeholder> placeholders_;
  std::optional<std::string> error_;
};

}  // namespace ovpolicy::casetest
