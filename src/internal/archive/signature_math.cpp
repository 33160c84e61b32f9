/*
 * Checks a version 4 OpenPGP signature over a document directly with OpenSSL, given the bodies of
 * the signature and public key packets. SignatureMathVerifies parses both, rebuilds the digest
 * that was signed and passes it to the RSA, ECDSA or Ed25519 check that fits the key. Those checks
 * continue on the same PacketReader, which must by then stand at the first signature integer.
 * Expiry, revocation and the choice of key are not looked at here, so the caller has to settle
 * them. Parsed keys are views into the caller's packets.
 */
#include "internal/archive/signature_math.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <optional>
#include <string>

#include "internal/archive/openpgp_packet.h"

namespace ovpolicy::internal::archive {
namespace {

// ReadKey accepts only these three algorithm numbers, so the default branch of the last switch in
// SignatureMathVerifies can only mean kEddsaLegacy.
constexpr std::uint32_t kRsa = 1, kEcdsa = 19, kEddsaLegacy = 22;

// Curve object identifiers as written in key packets.
constexpr std::string_view kOidEd25519("\x2b\x06\x01\x04\x01\xda\x47\x0f\x01", 9);
constexpr std::string_view kOidP256("\x2a\x86\x48\xce\x3d\x03\x01\x07", 8);
// The explicit length matters: the fourth byte is zero, and a view built from the bare literal
// would end before it, making this identifier equal to the one for P-521.
constexpr std::string_view kOidP384("\x2b\x81\x04\x00\x22", 5);
constexpr std::string_view kOidP521("\x2b\x81\x04\x00\x23", 5);

// One deleter for the OpenSSL types used here, so that every early return frees what was built so
// far.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Maps the packet's hash number to OpenSSL's digest; a null result makes the whole check fail.
const EVP_MD* HashFor(std::uint32_t algo) {
  switch (algo) {
    case 8: return EVP_sha256();
    case 9: return EVP_sha384();
    case 10: return EVP_sha512();
    case 11: return EVP_sha224();
    default: return nullptr;  // MD5, SHA-1 and others are not accepted
  }
}

// The parts of a version 4 public key packet that a check needs.
struct PublicKey {
  std::uint32_t algo = 0;
  std::string_view oid;    // ECDSA and EdDSA
  std::string_view n, e;   // RSA
  std::string_view point;  // ECDSA and EdDSA
};

// Reads the fields in packet order: version, four bytes of creation time (skipped), algorithm,
// then the key material.
std::optional<PublicKey> ReadKey(std::string_view body) {
  PacketReader r(body);
  auto version = r.Be(1);
  if (!version || *version != 4 || !r.Skip(4)) return std::nullopt;
  auto algo = r.Be(1);
  if (!algo) return std::nullopt;
  PublicKey k;
  k.algo = *algo;
  if (k.algo == kRsa) {
    // Declarators in one declaration are evaluated left to right, so the modulus is read before
    // the exponent, as the packet stores them. The other paired reads in this file rely on the
    // same rule.
    auto n = r.Mpi(), e = r.Mpi();
    if (!n || !e) return std::nullopt;
    k.n = *n;
    k.e = *e;
    return k;
  }
  if (k.algo != kEcdsa && k.algo != kEddsaLegacy) return std::nullopt;
  auto oidLen = r.Be(1);
  // Lengths 0 and 0xff are reserved in the format and do not introduce an identifier.
  if (!oidLen || *oidLen == 0 || *oidLen == 0xff || r.Left() < *oidLen) return std::nullopt;
  k.oid = r.Take(*oidLen);
  auto point = r.Mpi();
  if (!point) return std::nullopt;
  k.point = *point;
  return k;
}

Owned<BIGNUM> Bn(std::string_view bytes) {
  return Owned<BIGNUM>(BN_bin2bn(Bytes(bytes), static_cast<int>(bytes.size()), nullptr));
}

// A big-endian integer as exactly `n` bytes, or none when it does not fit.
std::optional<std::string> Padded(std::string_view v, std::size_t n) {
  while (!v.empty() && v.front() == '\0') v.remove_prefix(1);
  // OpenPGP integers drop leading zero bytes, while the callers need a fixed width: a 31-byte
  // value with n = 32 gets one zero in front, and a 33-byte value is refused.
  if (v.size() > n) return std::nullopt;
  return std::string(n - v.size(), '\0') + std::string(v);
}

// Builds a public key from the collected parameters, or gives null on failure. The builder stays
// the caller's, and so do the numbers pushed into it, which must live until this call has
// converted them.
Owned<EVP_PKEY> FromParams(const char* type, OSSL_PARAM_BLD* bld) {
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return Owned<EVP_PKEY>(key);
}

// Checks a signature over a digest that is already computed; nothing is hashed again. `md` is used
// only for RSA, where the PKCS #1 v1.5 padding names the hash.
bool VerifyDigest(EVP_PKEY* key, const std::string& sig, const std::string& digest,
                  const EVP_MD* md, bool rsa) {
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  if (rsa && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
              EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)) {
    return false;
  }
  // A mismatch gives 0 and an error can give a negative number, so only exactly 1 counts as
  // verified.
  return EVP_PKEY_verify(ctx.get(), Bytes(sig), sig.size(), Bytes(digest), digest.size()) == 1;
}

bool VerifyRsa(const PublicKey& k, PacketReader& mpis, const std::string& digest,
               const EVP_MD* md) {
  auto s = mpis.Mpi();
  if (!s) return false;
  Owned<BIGNUM> n = Bn(k.n), e = Bn(k.e);
  Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!n || !e || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return false;
  }
  Owned<EVP_PKEY> key = FromParams("RSA", bld.get());
  if (!key) return false;
  // RSA verification expects a signature as long as the modulus: with a 2048-bit key that is 256
  // bytes, so a 255-byte integer gets one leading zero.
  auto sig = Padded(*s, static_cast<std::size_t>(EVP_PKEY_get_size(key.get())));
  return sig && VerifyDigest(key.get(), *sig, digest, md, true);
}

// The packet holds r and s as two separate integers, but OpenSSL's verify call takes them as one
// DER structure, so they are re-encoded first.
bool VerifyEcdsa(const PublicKey& k, PacketReader& mpis, const std::string& digest) {
  const char* group = k.oid == kOidP256   ? "prime256v1"
                      : k.oid == kOidP384 ? "secp384r1"
                      : k.oid == kOidP521 ? "secp521r1"
                                          : nullptr;
  auto r = mpis.Mpi(), s = mpis.Mpi();
  if (group == nullptr || !r || !s) return false;
  Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, k.point.data(),
                                       k.point.size()) != 1) {
    return false;
  }
  Owned<EVP_PKEY> key = FromParams("EC", bld.get());
  Owned<ECDSA_SIG> sig(ECDSA_SIG_new());
  BIGNUM* br = BN_bin2bn(Bytes(*r), static_cast<int>(r->size()), nullptr);
  BIGNUM* bs = BN_bin2bn(Bytes(*s), static_cast<int>(s->size()), nullptr);
  // ECDSA_SIG_set0 takes ownership of both numbers only when it succeeds. On every failing path
  // they still belong to this function and are freed by hand; BN_free accepts null.
  if (!key || !sig || br == nullptr || bs == nullptr || ECDSA_SIG_set0(sig.get(), br, bs) != 1) {
    BN_free(br);
    BN_free(bs);
    return false;
  }
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return false;
  const std::string encoded(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  // i2d_ECDSA_SIG allocated this buffer, so it is released with OpenSSL's own function once
  // copied.
  OPENSSL_free(der);
  return VerifyDigest(key.get(), encoded, digest, nullptr, false);
}

bool VerifyEd25519(const PublicKey& k, PacketReader& mpis, const std::string& digest) {
  auto r = mpis.Mpi(), s = mpis.Mpi();
  // The point must be the marker byte 0x40 followed by the 32-byte native key; the marker is
  // stripped before the key is loaded.
  if (k.oid != kOidEd25519 || k.point.size() != 33 || k.point[0] != '\x40' || !r || !s)
    return false;
  // Both halves are widened to 32 bytes before joining, since a dropped leading zero would
  // otherwise shift the second half within the 64-byte signature.
  auto rp = Padded(*r, 32), sp = Padded(*s, 32);
  if (!rp || !sp) return false;
  const std::string sig = *rp + *sp;
  Owned<EVP_PKEY> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(k.point.substr(1)), 32));
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; OpenSSL rejects one given here.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // The signed message of an OpenPGP EdDSA signature is the document's digest.
  return EVP_DigestVerify(ctx.get(), Bytes(sig), sig.size(), Bytes(digest), digest.size()) == 1;
}

}  // namespace

// Only type 0, a signature over a binary document, is accepted, so the data is hashed byte for
// byte without line-ending conversion. The signature's algorithm must equal the key's, which keeps
// the integers from being read under the wrong scheme.
bool SignatureMathVerifies(std::string_view data, std::string_view sigPacket,
                           std::string_view keyPacket) {
  auto key = ReadKey(keyPacket);
  PacketReader r(sigPacket);
  auto version = r.Be(1), type = r.Be(1), pkAlgo = r.Be(1), hashAlgo = r.Be(1), hashedLen = r.Be(2);
  if (!key || !version || *version != 4 || !type || *type != 0 || !pkAlgo || *pkAlgo != key->algo ||
      !hashAlgo || !hashedLen || !r.Skip(*hashedLen)) {
    return false;
  }
  // The signed part runs from the version byte to the end of the hashed subpackets: six fixed
  // bytes plus hashedLen. With 20 bytes of subpackets that is 26, and the trailer becomes 4, 0xff,
  // 0, 0, 0, 26.
  const std::size_t hashedEnd = r.Pos();
  // The unhashed subpackets do not enter the digest; they are skipped only to reach the two check
  // bytes and the integers behind them.
  auto unhashedLen = r.Be(2);
  if (!unhashedLen || !r.Skip(*unhashedLen)) return false;
  const std::string_view left16 = r.Take(2);
  const EVP_MD* md = HashFor(*hashAlgo);
  if (md == nullptr || left16.size() != 2) return false;

  // The document, the hashed part of the packet, then its trailer: 4, 0xff and that length.
  const std::uint32_t n = static_cast<std::uint32_t>(hashedEnd);
  const unsigned char trailer[6] = {4,
                                    0xff,
                                    static_cast<unsigned char>(n >> 24),
                                    static_cast<unsigned char>(n >> 16),
                                    static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n)};
  Owned<EVP_MD_CTX> hash(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLen = 0;
  if (!hash || EVP_DigestInit_ex(hash.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(hash.get(), data.data(), data.size()) != 1 ||
      EVP_DigestUpdate(hash.get(), sigPacket.data(), hashedEnd) != 1 ||
      EVP_DigestUpdate(hash.get(), trailer, sizeof trailer) != 1 ||
      EVP_DigestFinal_ex(hash.get(), out, &outLen) != 1) {
    return false;
  }
  const std::string digest(reinterpret_cast<const char*>(out), outLen);
  // The packet repeats the first two digest bytes, which rejects most mismatches before any public
  // key work. A match proves nothing by itself; the checks below decide.
  if (digest.compare(0, 2, left16) != 0) return false;
  switch (key->algo) {
    case kRsa: return VerifyRsa(*key, r, digest, md);
    case kEcdsa: return VerifyEcdsa(*key, r, digest);
    default: return VerifyEd25519(*key, r, digest);
  }
}

}  // namespace ovpolicy::internal::archive
