/*
 * Computes SHA-256 through OpenSSL's EVP functions, either in pieces over a context the object
 * owns or in one call without an object.
 */
#include "digest/sha256.h"

#include <openssl/evp.h>

#include "errors/fatal.h"

namespace ovpolicy::digest {

// Defined here so that the header needs no OpenSSL types.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // The null test comes first, so initialisation never gets a null context.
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

}  // namespace ovpolicy::digest
