// Test support for installation: a stored-entry zip writer that also writes what libzip
// refuses (repeated and odd names, modes, broken CRCs), GnuPG keys and signatures made at test
// time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/archive/testhelper/gpg_home.h"
#include "internal/archive/testhelper/zip_writer.h"

namespace ovpolicy::internal::archive::testing {

/// Writes `data` to `path`.
void WriteFile(const std::string& path, const std::string& data);
/// Reads the file at `path` ("" when missing).
std::string ReadFile(const std::string& path);
/// Every path below `root`, relative, in byte order, directories ending in "/".
std::vector<std::string> Tree(const std::string& root);

/// GnuPG keys and signatures for the tests: each step that fails is a test failure.
class Gpg {
 public:
  /// Makes an Ed25519 signing key for `uid`, created on `date` (YYYYMMDD at noon, or
  /// YYYYMMDDTHHMMSS; "" for now) and expiring after `expires` ("never", "1d", ...), of algorithm
  /// `algo`.
  void GenKey(const std::string& uid, const std::string& date = "",
              const std::string& expires = "never", const std::string& algo = "ed25519");
  /// Sets the expiry of `uid`'s key, as if on `date`.
  void SetExpire(const std::string& uid, const std::string& date, const std::string& expires);
  /// Revokes `uid`'s key.
  void Revoke(const std::string& uid);
  /// The armored public key of `uid`.
  std::string Armor(const std::string& uid);
  /// A binary detached signature of `data` by `uid`, made on `date` ("" for now).
  std::string Sign(const std::string& uid, const std::string& data, const std::string& date = "");

 private:
  GpgHome home_;
};

}  // namespace ovpolicy::internal::archive::testing
