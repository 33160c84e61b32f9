// The public-key check of one OpenPGP signature over a document, done with OpenSSL: the case
// the OpenPGP library refuses unchecked, a signature made after its key's expiry date.
#pragma once

#include <string_view>

// Thread-safety: stateless.
namespace ovpolicy::internal::archive {

/// Whether `sigPacket`, the body of a version 4 signature packet of type 0 (binary document)
/// with a SHA-2 hash, is a valid signature over `data` by the version 4 public key whose key
/// packet body is `keyPacket` (RSA, ECDSA on P-256/P-384/P-521, or Ed25519). Creation times,
/// expiry and the key's other signatures are not looked at; anything unreadable or
/// unsupported is false.
bool SignatureMathVerifies(std::string_view data, std::string_view sigPacket,
                           std::string_view keyPacket);

}  // namespace ovpolicy::internal::archive
