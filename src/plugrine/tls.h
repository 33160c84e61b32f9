// The TLS settings of a plugin connection and the certificate steps of automatic mutual TLS:
// the host's key pair in, the plugin's certificate from its handshake line as the one trusted
// root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "plugrine/cert.h"

// Thread-safety: a TLSConfig is a plain value; the functions are safe from any thread.
namespace ovpolicy::plugrine {

/// The lowest TLS protocol version a connection accepts.
enum class TLSVersion { TLS12, TLS13 };

/// A connection's TLS settings, certificates as PEM text.
struct TLSConfig {
  CertAndKey Own;                 // this side's certificate and key
  bool RequireClientCert = true;  // when accepting: a client certificate must verify
  TLSVersion MinVersion = TLSVersion::TLS12;
  std::string ServerName = "localhost";  // the name the peer's certificate must carry
  std::string RootCAsPem;                // trusted roots (empty: none set)
  std::string ClientCAsPem;              // trusted client authorities (empty: none set)
};

/// Checks that `CertPem` and `KeyPem` are one certificate and its matching private key.
std::optional<errors::Error> ParseKeyPair(const std::string& certPem, const SecretPem& keyPem);

/// The settings of automatic mutual TLS around the host's key pair; no roots yet.
TLSConfig NewAutoTLSConfig(CertAndKey pair);

/// Reads `field` as one DER certificate in unpadded standard base64 and makes a pool of just
/// that certificate the trusted roots and client authorities of `config`. Fails with the
/// decoder's error, or when the bytes are not exactly one certificate (trailing bytes too).
std::optional<errors::Error> LoadServerCert(std::string_view field, TLSConfig& config);

/// The handshake's certificate field: one of 50 characters or fewer is ignored; a longer one
/// is loaded into `config`, its failure reported as "error parsing server cert: %s".
std::optional<errors::Error> ApplyServerCertField(std::string_view field, TLSConfig& config);

/// The DER certificate in `der` as PEM text, or why it is not exactly one certificate.
errors::Result<std::string> CertificateDerToPem(std::string_view der);

}  // namespace ovpolicy::plugrine
