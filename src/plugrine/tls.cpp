/*
 * Parses certificate and key text with OpenSSL and fills a TLSConfig from the handshake's
 * certificate field. ApplyServerCertField drops short fields and passes longer ones to
 * LoadServerCert, which decodes the base64 and has CertificateDerToPem parse the bytes and write
 * them out again as PEM. The config is assigned only after those steps succeed, so a failure
 * leaves it as it was.
 */
#include "plugrine/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "plugrine/openssl_ptr.h"
#include "strings/base64.h"

namespace ovpolicy::plugrine {

namespace {

// Takes the oldest error of this thread's queue and clears the rest, so that a later failure does
// not report a stale reason.
std::string OpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

std::optional<errors::Error> ParseKeyPair(const std::string& certPem, const SecretPem& keyPem) {
  BioPtr certBio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
  CertPtr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return errors::Error("tls: failed to find certificate PEM data: " + OpenSslReason());
  BioPtr keyBio(BIO_new_mem_buf(keyPem.Text().data(), static_cast<int>(keyPem.Text().size())));
  KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return errors::Error("tls: failed to find private key PEM data: " + OpenSslReason());
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    // The message here is fixed and never goes through OpenSslReason, so the queue has to be
    // emptied by hand.
    ERR_clear_error();
    return errors::Error("tls: private key does not match public key");
  }
  return std::nullopt;
}

TLSConfig NewAutoTLSConfig(CertAndKey pair) {
  TLSConfig config;
  config.Own = std::move(pair);
  return config;
}

errors::Result<std::string> CertificateDerToPem(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  // d2i_X509 moves `p` past the bytes it parsed; if `p` then falls short of `end`, something
  // follows the certificate.
  CertPtr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return errors::Error("malformed certificate: " + OpenSslReason());
  if (p != end) return errors::Error("malformed certificate: trailing data after the certificate");
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
    return errors::Error("encoding the certificate: " + OpenSslReason());
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the buffer that `bio` owns, so the text is copied before `bio` is freed.
  return std::string(data, static_cast<std::size_t>(n));
}

std::optional<errors::Error> LoadServerCert(std::string_view field, TLSConfig& config) {
  auto der = strings::DecodeRawBase64(field);
  if (!der.ok()) return der.error();
  auto pem = CertificateDerToPem(der.value());
  if (!pem.ok()) return pem.error();
  config.RootCAsPem = pem.value();
  config.ClientCAsPem = pem.value();
  return std::nullopt;
}

std::optional<errors::Error> ApplyServerCertField(std::string_view field, TLSConfig& config) {
  // A field of 50 characters returns success with `config` untouched; one of 51 must decode to a
  // certificate.
  if (field.size() <= 50) return std::nullopt;
  if (auto err = LoadServerCert(field, config)) {
    return errors::Error("error parsing server cert: " + err->Message(), *err);
  }
  return std::nullopt;
}

}  // namespace ovpolicy::plugrine
