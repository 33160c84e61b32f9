// SHA-256 digests, fed whole or in pieces.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

// Thread-safety: a Sha256 belongs to one thread; Sha256Of is stateless.
namespace ovpolicy::digest {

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

}  // namespace ovpolicy::digest
