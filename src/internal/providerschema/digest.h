// SHA-256 digests with their lower-case hexadecimal and standard Base64 forms.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Thread-safety: a Sha256 belongs to one thread; the free functions are stateless.
namespace ovpolicy::internal::providerschema {

/// A SHA-256 fed in pieces.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  /// Adds `data` to the hashed bytes.
  void Update(std::string_view data);
  /// The digest of everything added; the object is spent afterwards.
  Digest Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The SHA-256 of `data`.
Sha256::Digest Sha256Of(std::string_view data);
/// Lower-case hexadecimal digits of `bytes`.
std::string Hex(std::span<const std::uint8_t> bytes);
/// Standard Base64 with "=" padding.
std::string Base64(std::span<const std::uint8_t> bytes);

}  // namespace ovpolicy::internal::providerschema
