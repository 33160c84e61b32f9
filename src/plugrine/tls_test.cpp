/*
 * Checks how the plugin's certificate field becomes trusted roots, and what the automatic TLS
 * settings and key pair check give back. The fixture makes a real certificate, and the tests
 * encode its DER form, whole or damaged, and pass it to LoadServerCert or ApplyServerCertField.
 * After each refused field they also check that the config still has no roots, so an error never
 * leaves half a result.
 */
#include "plugrine/tls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "plugrine/cert.h"
#include "strings/base64.h"

namespace {

using namespace ovpolicy::plugrine;

// Turns certificate PEM into DER. `pem` must hold a real certificate, as the parse result is used
// directly.
std::string Der(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char* out = nullptr;
  // Given a null `out`, i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free.
  const int n = i2d_X509(x, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  X509_free(x);
  return der;
}

using ovpolicy::strings::EncodeBase64;
using ovpolicy::strings::EncodeRawBase64;

class LoadServerCertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A certificate whose DER needs padding in base64, so the padded row tests something (the
    // signature's length varies by a byte or two from one certificate to the next).
    for (int i = 0; i < 100 && der_.size() % 3 == 0; ++i) {
      // `der_` starts empty and 0 % 3 is 0, so at least one certificate is made.
      auto made = GenerateCert();
      ASSERT_TRUE(made.ok());
      pem_ = made.value().CertPem;
      der_ = Der(pem_);
    }
    ASSERT_NE(der_.size() % 3, 0u);
  }
  std::string pem_, der_;
};

TEST_F(LoadServerCertTest, TrustsExactlyThePluginCertificate) {
  TLSConfig config;
  ASSERT_FALSE(LoadServerCert(EncodeRawBase64(der_), config).has_value());
  // Equal text shows that the trip from PEM to DER to base64 and back to PEM changes nothing.
  EXPECT_EQ(config.RootCAsPem, pem_);
  EXPECT_EQ(config.ClientCAsPem, pem_);
  // A second certificate replaces the pool; it is not added to it.
  auto other = GenerateCert();
  ASSERT_TRUE(other.ok());
  ASSERT_FALSE(LoadServerCert(EncodeRawBase64(Der(other.value().CertPem)), config).has_value());
  EXPECT_EQ(config.RootCAsPem, other.value().CertPem);
}

TEST_F(LoadServerCertTest, RefusesBrokenFields) {
  const std::string padded = EncodeBase64(der_);
  const std::string raw = EncodeRawBase64(der_);
  // Some base64 decoders skip line breaks; this one must stop at the newline, which sits at offset
  // 64.
  const std::string broken = raw.substr(0, 64) + "\n" + raw.substr(64);
  struct Row {
    const char* what;
    std::string field;
    std::string error;
  };
  // In the padded row the first '=' is the offending character. For example, 400 bytes of DER
  // encode to 534 characters and two '=', so the error names offset 534.
  const Row rows[] = {
      {"padded", padded, "invalid base64 data at offset " + std::to_string(padded.find('='))},
      {"trailing DER bytes", EncodeRawBase64(der_ + "\x05\x00"),
       "malformed certificate: trailing data after the certificate"},
      {"line break", broken, "invalid base64 data at offset 64"},
      {"not a certificate", EncodeRawBase64(std::string(60, 'x')), "malformed certificate: "},
      {"cut short", EncodeRawBase64(der_.substr(0, der_.size() - 10)), "malformed certificate: "},
  };
  for (const Row& r : rows) {
    TLSConfig config;
    auto err = LoadServerCert(r.field, config);
    ASSERT_TRUE(err.has_value()) << r.what;
    // Only the beginning is compared, since rows ending in ": " are followed by OpenSSL's own
    // reason.
    EXPECT_EQ(err->Message().substr(0, r.error.size()), r.error)
        << r.what << ": " << err->Message();
    EXPECT_EQ(config.RootCAsPem, "") << r.what;
  }
}

TEST_F(LoadServerCertTest, FieldsOfFiftyCharactersOrFewerAreIgnored) {
  struct Row {
    std::string field;
    bool refused;
  };
  // The character '!' is not base64, so 50 of them passing shows that a short field is not even
  // decoded. For the valid rows, 37 bytes are 12 groups of three and one byte over, 48 + 2 = 50
  // characters; 38 bytes give 48 + 3 = 51.
  const Row rows[] = {
      {std::string(50, '!'), false},
      {std::string(51, '!'), true},
      {"", false},
      {EncodeRawBase64(std::string(37, 'x')),
       false},  // 50 characters of valid base64, no certificate
      {EncodeRawBase64(std::string(38, 'x')), true},  // 51 characters
  };
  for (const Row& r : rows) {
    TLSConfig config;
    auto err = ApplyServerCertField(r.field, config);
    EXPECT_EQ(err.has_value(), r.refused) << r.field.size() << " characters";
    if (err) {
      EXPECT_EQ(err->Message().rfind("error parsing server cert: ", 0), 0u) << err->Message();
      // The added prefix must not hide the original error, which stays reachable as the cause.
      ASSERT_NE(err->Cause(), nullptr);
    }
    EXPECT_EQ(config.RootCAsPem, "");
  }
  // Guards the length the table relies on, so that the row really sits on the limit.
  EXPECT_EQ(EncodeRawBase64(std::string(37, 'x')).size(), 50u);
  TLSConfig config;
  ASSERT_FALSE(ApplyServerCertField(EncodeRawBase64(der_), config).has_value());
  EXPECT_EQ(config.RootCAsPem, pem_);
}

TEST(AutoTLS, SettingsAroundTheHostPair) {
  auto made = GenerateCert();
  ASSERT_TRUE(made.ok());
  const std::string pem = made.value().CertPem;
  TLSConfig config = NewAutoTLSConfig(made.value());
  EXPECT_EQ(config.Own.CertPem, pem);
  EXPECT_TRUE(config.RequireClientCert);
  EXPECT_EQ(config.MinVersion, TLSVersion::TLS12);
  EXPECT_EQ(config.ServerName, "localhost");
  // Both pools start empty; they are filled once the plugin's certificate is loaded.
  EXPECT_EQ(config.RootCAsPem, "");
  EXPECT_EQ(config.ClientCAsPem, "");
}

TEST(AutoTLS, KeyPairThatIsNoPem) {
  auto err = ParseKeyPair("junk", SecretPem("junk"));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message().rfind("tls: failed to find certificate PEM data", 0), 0u);
  auto made = GenerateCert();
  ASSERT_TRUE(made.ok());
  // The certificate is checked before the key, so a real one is needed to reach the key's error.
  err = ParseKeyPair(made.value().CertPem, SecretPem("junk"));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message().rfind("tls: failed to find private key PEM data", 0), 0u);
}

}  // namespace
