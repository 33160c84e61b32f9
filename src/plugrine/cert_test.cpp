#include "plugrine/cert.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plugrine/tls.h"

namespace {

using ovpolicy::plugrine::CertAndKey;
using ovpolicy::plugrine::GenerateCert;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::unique_ptr<X509, X509Free> ReadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return std::unique_ptr<X509, X509Free>(x);
}

std::unique_ptr<EVP_PKEY, KeyFree> ReadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return std::unique_ptr<EVP_PKEY, KeyFree>(k);
}

std::string NameEntry(X509_NAME* name, int nid) {
  const int i = X509_NAME_get_index_by_NID(name, nid, -1);
  if (i < 0) return "<none>";
  if (X509_NAME_get_index_by_NID(name, nid, i) >= 0) return "<twice>";
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<std::size_t>(ASN1_STRING_length(s)));
}

// Checks the PEM framing: the begin line, base64 lines of 64 characters (the last may be
// shorter), the end line, each ending in a newline.
void ExpectPem(const std::string& pem, const std::string& type) {
  std::istringstream in(pem);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(pem.back(), '\n');
  EXPECT_EQ(lines.front(), "-----BEGIN " + type + "-----");
  EXPECT_EQ(lines.back(), "-----END " + type + "-----");
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (i + 2 < lines.size()) {
      EXPECT_EQ(lines[i].size(), 64u) << type << " line " << i;
    } else {
      EXPECT_LE(lines[i].size(), 64u);
      EXPECT_GT(lines[i].size(), 0u);
    }
  }
}

TEST(GenerateCert, EveryRowOfTheCertificate) {
  const std::time_t before = std::time(nullptr);
  auto made = GenerateCert();
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  const CertAndKey& ck = made.value();
  ExpectPem(ck.CertPem, "CERTIFICATE");
  ExpectPem(ck.KeyPem.Text(), "EC PRIVATE KEY");

  auto cert = ReadCert(ck.CertPem);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);

  // Key: ECDSA on P-521, the certificate's public key matching the private key.
  auto key = ReadKey(ck.KeyPem.Text());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_EC);
  char curve[64] = {};
  size_t curveLen = 0;
  ASSERT_EQ(EVP_PKEY_get_utf8_string_param(key.get(), "group", curve, sizeof curve, &curveLen), 1);
  EXPECT_STREQ(curve, "secp521r1");
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

  // Serial: a non-negative integer below 2^128.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  ASSERT_NE(serial, nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);

  // Subject and issuer.
  for (X509_NAME* name : {X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())}) {
    EXPECT_EQ(X509_NAME_entry_count(name), 2);
    EXPECT_EQ(NameEntry(name, NID_commonName), "localhost");
    EXPECT_EQ(NameEntry(name, NID_organizationName), "Merrowin");
  }
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);

  // Self-signed with its own key, ECDSA over SHA-512.
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA512);
  EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);

  // Subject alternative names: one DNS name.
  auto* sans = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(sans, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(sans), 1);
  const GENERAL_NAME* san = sk_GENERAL_NAME_value(sans, 0);
  ASSERT_EQ(san->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(san->d.dNSName))),
            "localhost");
  GENERAL_NAMES_free(sans);
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);

  // Validity: from 30 s before generation, for 262980 hours.
  const ASN1_TIME* nb = X509_get0_notBefore(cert.get());
  const ASN1_TIME* na = X509_get0_notAfter(cert.get());
  std::tm nbTm{}, naTm{};
  ASSERT_EQ(ASN1_TIME_to_tm(nb, &nbTm), 1);
  ASSERT_EQ(ASN1_TIME_to_tm(na, &naTm), 1);
  const std::time_t nbT = timegm(&nbTm), naT = timegm(&naTm);
  EXPECT_GE(nbT, before - 30);
  EXPECT_LE(nbT, after - 30);
  EXPECT_EQ(naT - nbT, 262980L * 3600 + 30);

  // Key usage 53 (bits 0, 2, 4, 5 in the certificate's bit order): digital signature, key
  // encipherment, key agreement, certificate signing.
  ASSERT_NE(X509_get_extension_flags(cert.get()) & EXFLAG_KUSAGE, 0u);
  EXPECT_EQ(X509_get_key_usage(cert.get()),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT |
                                  KU_KEY_CERT_SIGN));

  // Extended key usage: client authentication, then server authentication.
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert.get(), NID_ext_key_usage, nullptr, nullptr));
  ASSERT_NE(eku, nullptr);
  ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 2);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_client_auth);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 1)), NID_server_auth);
  EXTENDED_KEY_USAGE_free(eku);

  // Basic constraints: a certificate authority without a path length limit.
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(cert.get(), NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(bc, nullptr);
  EXPECT_NE(bc->ca, 0);
  EXPECT_EQ(bc->pathlen, nullptr);
  BASIC_CONSTRAINTS_free(bc);

  // It verifies as its own trust anchor, for both client and server use.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, cert.get());
  for (int purpose : {X509_PURPOSE_SSL_CLIENT, X509_PURPOSE_SSL_SERVER}) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, cert.get(), nullptr);
    X509_STORE_CTX_set_purpose(ctx, purpose);
    EXPECT_EQ(X509_verify_cert(ctx), 1)
        << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
  }
  X509_STORE_free(store);

  EXPECT_FALSE(ovpolicy::plugrine::ParseKeyPair(ck.CertPem, ck.KeyPem).has_value());
}

TEST(GenerateCert, TwoLaunchesDiffer) {
  auto a = GenerateCert();
  auto b = GenerateCert();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a.value().CertPem, b.value().CertPem);
  EXPECT_NE(a.value().KeyPem.Text(), b.value().KeyPem.Text());
  auto ca = ReadCert(a.value().CertPem), cb = ReadCert(b.value().CertPem);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(ca.get()), X509_get0_serialNumber(cb.get())),
            0);
  // One launch's key does not fit the other's certificate.
  auto err = ovpolicy::plugrine::ParseKeyPair(a.value().CertPem, b.value().KeyPem);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "tls: private key does not match public key");
}

TEST(SecretPem, MovedFromIsEmpty) {
  ovpolicy::plugrine::SecretPem a(std::string("-----BEGIN EC PRIVATE KEY-----\nAA\n"));
  ovpolicy::plugrine::SecretPem b(std::move(a));
  EXPECT_EQ(a.Text(), "");  // NOLINT: reading the moved-from value is the point
  EXPECT_EQ(b.Text(), "-----BEGIN EC PRIVATE KEY-----\nAA\n");
  ovpolicy::plugrine::SecretPem c;
  c = b;
  EXPECT_EQ(c.Text(), b.Text());
}

}  // namespace
