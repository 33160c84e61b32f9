/*
 * Compares SHA-256 digests with known hex values, first hashing each input whole and then feeding
 * the same input in pieces, so both ways are held to one table.
 */
#include "digest/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "strings/hex.h"

namespace ovpolicy::digest {
namespace {

// `in` is a std::string because its length counts: one input is a single zero byte.
struct Vector {
  std::string in;
  const char* hex;
};

// FIPS 180-2 and the usual extra vectors.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {std::string(1, '\0'), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
};

TEST(Sha256Test, KnownVectorsWhole) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(strings::HexEncode(Sha256Of(v.in)), v.hex) << v.in.size() << " bytes";
  }
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  for (const Vector& v : kVectors) {
    // The hash works on 64-byte blocks: 63 makes pieces straddle blocks, 64 fits exactly and 1000
    // spans several.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1000}}) {
      Sha256 sha;
      // An empty update must leave the digest unchanged.
      sha.Update("");
      for (std::size_t at = 0; at < v.in.size(); at += piece)
        sha.Update(std::string_view(v.in).substr(at, piece));
      EXPECT_EQ(strings::HexEncode(sha.Final()), v.hex)
          << v.in.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace ovpolicy::digest
