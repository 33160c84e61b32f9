// GnuPG at test time: a short-lived home under /tmp in which signing keys are made, dated,
// exported and used for detached signatures. Every command is started directly (no shell).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"

// Thread-safety: one home per thread; the commands of one home run one after another.
namespace ovpolicy::internal::archive::testing {

/// A GnuPG home with keys made at test time; its agent is ended and the home removed when it
/// is destroyed. Keys are named by their exact user id.
class GpgHome {
 public:
  GpgHome();
  ~GpgHome();
  GpgHome(const GpgHome&) = delete;
  GpgHome& operator=(const GpgHome&) = delete;

  /// The home directory ("" when it could not be made).
  const std::string& Path() const { return home_; }
  /// Makes an Ed25519 signing key for `uid`, created on `date` (YYYYMMDD at noon, or
  /// YYYYMMDDTHHMMSS; "" for now) and expiring after `expires` ("never", "1d", ...); `algo`
  /// names another algorithm ("rsa2048", "nistp256", ...).
  std::optional<errors::Error> GenKey(const std::string& uid, const std::string& date = "",
                                      const std::string& expires = "never",
                                      const std::string& algo = "ed25519");
  /// Sets the expiry of `uid`'s key to `expires` after `date`, as if done on `date`.
  std::optional<errors::Error> SetExpire(const std::string& uid, const std::string& date,
                                         const std::string& expires);
  /// Revokes `uid`'s key with the revocation certificate made beside it.
  std::optional<errors::Error> Revoke(const std::string& uid);
  /// The ASCII-armored public key of `uid`.
  errors::Result<std::string> Armor(const std::string& uid);
  /// A binary detached signature of `data` by `uid`, made on `date` ("" for now).
  errors::Result<std::string> Sign(const std::string& uid, const std::string& data,
                                   const std::string& date = "");

 private:
  errors::Result<std::string> Run(std::vector<std::string> args, const std::string& date = "");
  errors::Result<std::string> Fingerprint(const std::string& uid);
  std::string home_;
};

}  // namespace ovpolicy::internal::archive::testing
