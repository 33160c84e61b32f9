/*
 * Hashes bytes with SHA-256 through OpenSSL's EVP interface, in pieces with Sha256 or in one call
 * with Sha256Of, and turns bytes into hexadecimal or Base64 text. A Sha256 holds one EVP context
 * from construction to destruction, and Final ends its use.
 */
#include "internal/providerschema/digest.h"

#include <openssl/evp.h>

#include "errors/fatal.h"

namespace ovpolicy::internal::providerschema {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    errors::Fatal("sha256: out of memory or no SHA-256 in the crypto library");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::Update(std::string_view data) {
  if (!data.empty()) EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

Sha256::Digest Sha256::Final() {
  Sha256::Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(state_->ctx, d.data(), &n);
  return d;
}

Sha256::Digest Sha256Of(std::string_view data) {
  Sha256::Digest d{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High half first: 0xaf gives 'a', then 'f'.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

std::string Base64(std::span<const std::uint8_t> bytes) {
  // Four characters for every three bytes, rounded up: a 32-byte digest takes 4 * 11 = 44.
  // EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator and is not in
  // the returned count.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace ovpolicy::internal::providerschema
