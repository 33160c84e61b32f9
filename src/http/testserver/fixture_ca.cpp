/*
 * Builds a short-lived P-256 certificate chain with OpenSSL and exposes it as PEM file paths. The
 * CA comes first, because the server certificate takes its issuer name, key identifier and
 * signature from it. Each object is then serialised to a string and written to an in-memory file,
 * which outlasts the OpenSSL objects. The first request for the record does all this work and
 * later ones share its result.
 */
#include "http/testserver/fixture_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "errors/fatal.h"

namespace ovpolicy::http::testserver {

namespace {

[[noreturn]] void Fail(const char* what) {
  errors::Fatal("fixture CA: " + std::string(what) + " failed");
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) Fail("EVP_EC_gen");
  return key;
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names the certificates that key identifiers come from: "hash" uses the subject's
  // public key, "keyid:always" the issuer's identifier. The CA must therefore carry its own
  // identifier before it issues a server certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) Fail("X509_add_ext");
  // The certificate holds its own copy of the extension, so this one is freed here.
  X509_EXTENSION_free(ext);
}

// A certificate for `cn` with `key`, signed by `issuerKey` (self-signed when `issuer` is null).
X509* NewCert(const char* cn, long serial, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
              bool ca) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Validity starts an hour in the past, so a slightly slow clock still accepts the certificate,
  // and ends seven days (604800 seconds) from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject must be filled in before it is
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (ca) {
    AddExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExt(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    AddExt(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExt(cert, signer, NID_ext_key_usage, "serverAuth");
    AddExt(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(cert, issuerKey, EVP_sha256()) == 0) Fail("X509_sign");
  return cert;
}

// A file that exists in memory only, as a path any process of ours can open while this one
// lives: nothing is left on disk, however the process ends (a killed test included).
std::string MemoryFile(const char* name, const std::string& bytes) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create");
  for (std::size_t at = 0; at < bytes.size();) {
    // A write may take fewer bytes than asked, so the loop goes on from where the last one ended.
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("writing a memory file");
    at += static_cast<std::size_t>(n);
  }
  // The descriptor stays open until the process ends: the path names it.
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

// The PEM text that `write` puts into a memory BIO.
template <class F>
std::string Pem(F write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || write(bio) != 1) Fail("writing PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The memory belongs to the BIO, so the text is copied out before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

FixtureCa Make() {
  EVP_PKEY* caKey = NewKey();
  X509* ca = NewCert("ovpolicy test CA", 1, caKey, nullptr, caKey, true);
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert("127.0.0.1", 2, key, ca, caKey, false);
  FixtureCa out{
      MemoryFile("ovpolicy-ca.pem", Pem([&](BIO* b) { return PEM_write_bio_X509(b, ca); })),
      MemoryFile("ovpolicy-server.pem", Pem([&](BIO* b) { return PEM_write_bio_X509(b, cert); })),
      MemoryFile("ovpolicy-server-key.pem", Pem([&](BIO* b) {
                   return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
                 }))};
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca);
  EVP_PKEY_free(caKey);
  return out;
}

}  // namespace

const FixtureCa& FixtureCa::Get() {
  // Concurrent first callers wait for one initialisation, so they all see the same CA and paths.
  static const FixtureCa ca = Make();
  return ca;
}

}  // namespace ovpolicy::http::testserver
