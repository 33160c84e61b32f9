// The throw-away certificate of automatic mutual TLS: a self-signed P-521 certificate for
// "localhost", made fresh for each plugin launch and kept only in memory.
#pragma once

#include <string>

#include "errors/error.h"

// Thread-safety: generateCert may be called from several threads at once.
namespace ovpolicy::plugrine {

/// A private key's PEM text, wiped from memory when destroyed. Never log or show it.
class SecretPem {
 public:
  SecretPem() = default;
  explicit SecretPem(std::string text) : text_(std::move(text)) {}
  SecretPem(const SecretPem&) = default;
  SecretPem& operator=(const SecretPem& other);
  SecretPem(SecretPem&& other) noexcept;
  SecretPem& operator=(SecretPem&& other) noexcept;
  ~SecretPem();
  /// The PEM text.
  const std::string& Text() const { return text_; }

 private:
  void Wipe();
  std::string text_;
};

/// A certificate and its key, both as PEM text.
struct CertAndKey {
  std::string CertPem;  // one "CERTIFICATE" block (DER)
  SecretPem KeyPem;     // one "EC PRIVATE KEY" block (SEC 1)
};

/// Makes a fresh key on P-521 and a self-signed certificate for it: a random 128-bit serial,
/// subject and issuer CN=localhost O=Merrowin, the DNS name "localhost", valid from 30 s
/// before now for 262980 hours, usable to sign, encipher keys, agree keys and sign
/// certificates, for client then server authentication, a certificate authority without a
/// path length limit, signed with ECDSA over SHA-512.
errors::Result<CertAndKey> GenerateCert();

/// The same certificate made for the host name `name` in place of "localhost" (for tests of
/// peers that present the wrong name).
errors::Result<CertAndKey> GenerateCertFor(const std::string& name);

}  // namespace ovpolicy::plugrine
