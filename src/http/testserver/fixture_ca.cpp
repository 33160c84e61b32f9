#include "http/testserver/fixture_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) Fail("X509_add_ext");
  X509_EXTENSION_free(ext);
}

// A certificate for `cn` with `key`, signed by `issuerKey` (self-signed when `issuer` is null).
X509* NewCert(const char* cn, long serial, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
              bool ca) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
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
  if (X509_sign(cert, issuerKey, EVP_sha256()) == 0) Fail("X509_sign");
  return cert;
}

void WriteCert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || PEM_write_X509(f, cert) != 1) Fail("writing a certificate");
  std::fclose(f);
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Fail("writing a key");
  }
  std::fclose(f);
}

FixtureCa Make() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ovpolicy-ca-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) Fail("mkdtemp");
  FixtureCa out{tmpl + "/ca.pem", tmpl + "/server.pem", tmpl + "/server-key.pem"};
  EVP_PKEY* caKey = NewKey();
  X509* ca = NewCert("ovpolicy test CA", 1, caKey, nullptr, caKey, true);
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert("127.0.0.1", 2, key, ca, caKey, false);
  WriteCert(out.CaFile, ca);
  WriteCert(out.CertFile, cert);
  WriteKey(out.KeyFile, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca);
  EVP_PKEY_free(caKey);
  return out;
}

}  // namespace

const FixtureCa& FixtureCa::Get() {
  static const FixtureCa ca = Make();
  return ca;
}

}  // namespace ovpolicy::http::testserver
