// Streaming a body into a fresh temporary file in the plugin cache, hashed on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "digest/sha256.h"
#include "errors/error.h"

// Thread-safety: a TempArchive belongs to one thread.
namespace ovpolicy::internal::registry {

/// A temporary archive being written: created on the first write (or at `Close`), removed
/// when destroyed unless released, and by the cleanup of an interrupted run in any case.
class TempArchive {
 public:
  /// A file "PREFIX-*.zip" in `root` (created with its parents, 0755), bounded by `maxBytes`.
  TempArchive(std::string root, std::string prefix, std::uint64_t maxBytes, std::string name);
  ~TempArchive();
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  /// Appends `data`; false once an error is recorded.
  bool Write(std::string_view data);
  /// Creates the file if nothing was written, then closes it; the first error recorded.
  std::optional<errors::Error> Close();
  /// The error that stopped writing, if any.
  const std::optional<errors::Error>& error() const { return error_; }
  /// Whether the error is the size bound (never retried).
  bool TooLarge() const { return tooLarge_; }
  /// The file's path ("" before it exists).
  const std::string& Path() const { return path_; }
  /// The lower-case hexadecimal SHA-256 of what was written; after `Close`.
  std::string HexDigest();
  /// Keeps the file past this object's life; gives its path. The file stays in the cleanup
  /// registry: its new owner removes it with lifetime::RemoveTemp.
  std::string Release();
  /// Removes the file now.
  void Remove();

 private:
  bool Open();

  std::string root_;
  std::string prefix_;
  std::uint64_t maxBytes_;
  std::string name_;
  std::string path_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  bool tooLarge_ = false;
  bool kept_ = false;
  std::optional<errors::Error> error_;
  digest::Sha256 sha_;
};

}  // namespace ovpolicy::internal::registry
