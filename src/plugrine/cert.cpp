#include "plugrine/cert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "plugrine/openssl_ptr.h"

namespace ovpolicy::plugrine {

SecretPem& SecretPem::operator=(const SecretPem& other) {
  if (this != &other) {
    Wipe();
    text_ = other.text_;
  }
  return *this;
}

SecretPem::SecretPem(SecretPem&& other) noexcept : text_(other.text_) { other.Wipe(); }

SecretPem& SecretPem::operator=(SecretPem&& other) noexcept {
  if (this != &other) {
    Wipe();
    text_ = other.text_;
    other.Wipe();
  }
  return *this;
}

SecretPem::~SecretPem() { Wipe(); }

void SecretPem::Wipe() {
  if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
  text_.clear();
}

namespace {

constexpr long kValidBefore = 30;              // seconds
constexpr long kValidFor = 262980L * 60 * 60;  // 30 years of 365.25 days

// The error of the failed step, with OpenSSL's reason when it gave one.
errors::Error Failed(const char* step) {
  std::string text = std::string("generating the certificate: ") + step;
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return errors::Error(text);
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool SetName(X509_NAME* name, const std::string& host) {
  auto add = [&](const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
  };
  return add("O", "Merrowin") && add("CN", host.c_str());
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

errors::Result<CertAndKey> GenerateCert() { return GenerateCertFor("localhost"); }

errors::Result<CertAndKey> GenerateCertFor(const std::string& host) {
  KeyPtr key(EVP_EC_gen("P-521"));
  if (!key) return Failed("key");

  unsigned char serialBytes[16];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) return Failed("serial number");
  BnPtr serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
  if (!serial) return Failed("serial number");

  CertPtr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return Failed("certificate");
  if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return Failed("serial number");
  }
  const std::time_t now = std::time(nullptr);
  if (ASN1_TIME_set(X509_getm_notBefore(cert.get()), now - kValidBefore) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + kValidFor) == nullptr) {
    return Failed("validity");
  }
  if (!SetName(X509_get_subject_name(cert.get()), host) ||
      !SetName(X509_get_issuer_name(cert.get()), host)) {
    return Failed("names");
  }
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return Failed("public key");
  if (!AddExtension(cert.get(), NID_key_usage,
                    "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth") ||
      !AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_subject_alt_name, ("DNS:" + host).c_str())) {
    return Failed("extensions");
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) == 0) return Failed("signature");

  BioPtr certBio(BIO_new(BIO_s_mem()));
  if (!certBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1) return Failed("PEM encoding");
  // The key stays in OpenSSL's secure heap while it is encoded.
  BioPtr keyBio(BIO_new(BIO_s_secmem()));
  if (!keyBio || PEM_write_bio_PrivateKey_traditional(keyBio.get(), key.get(), nullptr, nullptr, 0,
                                                      nullptr, nullptr) != 1) {
    return Failed("PEM encoding");
  }
  CertAndKey out;
  out.CertPem = BioText(certBio.get());
  out.KeyPem = SecretPem(BioText(keyBio.get()));
  return out;
}

}  // namespace ovpolicy::plugrine
