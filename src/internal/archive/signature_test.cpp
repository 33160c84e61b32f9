/*
 * Checks three functions: looking a file name up in a checksum list, reading the creation time out
 * of a hand-built signature packet, and verifying a detached signature against armored keys. The
 * first two work on literal bytes. The verification tests run real gpg through one home that the
 * whole suite shares, so an expiry change or a revocation stays in its keyring for what runs
 * afterwards. Each test that alters a key therefore uses a user id that no other test relies on.
 */
#include "internal/archive/signature.h"

#include <gtest/gtest.h>

#include <ctime>

#include "internal/archive/testhelper/install_fixtures.h"

namespace ovpolicy::internal::archive {
namespace {

TEST(ShasumForTest, ExactlyTwoFieldsAndAnExactName) {
  // Two lines name p.zip and the first wins, so ccc is wanted and not ddd; that line also shows
  // that a tab and a CRLF ending are accepted. three.zip has a third field and so counts as no
  // entry.
  const std::string list =
      "aaa  other.zip\n"
      "bbb  three.zip extra\n"
      "ccc\tp.zip\r\n"
      "ddd  p.zip\n"
      "  eee   spaced.zip  \n"
      "fff  P.ZIP\n";
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"other.zip", "aaa"}, {"three.zip", std::nullopt}, {"p.zip", "ccc"},   {"spaced.zip", "eee"},
      {"P.ZIP", "fff"},     {"p", std::nullopt},         {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ShasumFor(list, c.name), c.want) << c.name;
  // The entry for after.zip is well formed, but the 70000-byte line before it ends the lookup with
  // no result.
  const std::string longLine = std::string(70000, 'x') + "\nabc  after.zip\n";
  EXPECT_EQ(ShasumFor(longLine, "after.zip"), std::nullopt);
  EXPECT_EQ(ShasumFor("abc  last.zip", "last.zip"), "abc");
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

TEST(SignatureCreationTimeTest, HeadersAndVersions) {
  // A v4 body: version, type, algorithms, hashed area holding an issuer-like filler and the
  // creation time subpacket (0x5e0be100 = 2020-01-01).
  const std::string v4 = Bytes({4, 0, 22, 8, 0, 10, 3, 16, 1, 2, 5, 2, 0x5e, 0x0b, 0xe1, 0x00});
  // Version 3 has no subpackets: the time sits at a fixed place, after the version, the length 5
  // and the type.
  const std::string v3 = Bytes({3, 5, 0, 0x5e, 0x0b, 0xe1, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 17, 8});
  // Bodies of 16 and 17 bytes stay below 192, so one octet holds the length in either header
  // format.
  const auto len = [](const std::string& body) { return static_cast<int>(body.size()); };
  // 0xc2 is the new header format with tag 2; 0x88, 0x89 and 0x8b are the old one with the same
  // tag and length types 0, 1 and 3. In "length past the end" the octet 200 opens a two-octet
  // length: with the 4 after it that is (200 - 192) * 256 + 4 + 192 = 2244 bytes, far more than
  // follow. The truncated case keeps 10 of 16 body bytes, cutting just before the time subpacket.
  struct Case {
    std::string name;
    std::string sig;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"new header v4", Bytes({0xc2, len(v4)}) + v4, 0x5e0be100},
      {"old header 1-byte v4", Bytes({0x88, len(v4)}) + v4, 0x5e0be100},
      {"old header 2-byte v3", Bytes({0x89, 0, len(v3)}) + v3, 0x5e0be100},
      {"old header indeterminate", Bytes({0x8b}) + v4, 0x5e0be100},
      {"new header 5-byte length", Bytes({0xc2, 255, 0, 0, 0, len(v4)}) + v4, 0x5e0be100},
      {"critical bit",
       Bytes({0xc2, len(v4)}) + Bytes({4, 0, 22, 8, 0, 6, 5, 0x82, 0x5e, 0x0b, 0xe1, 0x00}),
       0x5e0be100},
      {"not a signature packet", Bytes({0xc6, len(v4)}) + v4, std::nullopt},
      {"no packet tag bit", Bytes({0x42, len(v4)}) + v4, std::nullopt},
      {"no creation subpacket", Bytes({0xc2, 9, 4, 0, 22, 8, 0, 3, 2, 16, 1}), std::nullopt},
      {"truncated", (Bytes({0xc2, len(v4)}) + v4).substr(0, 12), std::nullopt},
      {"length past the end", Bytes({0xc2, 200, 4, 0, 22, 8, 0, 6, 5, 2, 0x5e}), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SignatureCreationTime(c.sig), c.want) << c.name;
}

class VerifyShasumsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gpg_ = new testing::Gpg();
    gpg_->GenKey("signer@example.test");
    gpg_->GenKey("other@example.test");
    // Expires at noon on 2 January 2020, long past by the real clock but still open to signatures
    // made under a faked date.
    gpg_->GenKey("dated@example.test", "20200101", "1d");
    gpg_->GenKey("revoked@example.test", "20200101");
  }
  static void TearDownTestSuite() {
    delete gpg_;
    gpg_ = nullptr;
  }
  static testing::Gpg* gpg_;
};
testing::Gpg* VerifyShasumsTest::gpg_ = nullptr;

TEST_F(VerifyShasumsTest, GoodTamperedForeignAndGarbage) {
  const std::string list = "abc  p.zip\n";
  const std::string sig = gpg_->Sign("signer@example.test", list);
  const std::string key = gpg_->Armor("signer@example.test"),
                    other = gpg_->Armor("other@example.test");
  // Stops the test when no time was read, since the next check dereferences it.
  ASSERT_TRUE(SignatureCreationTime(sig).has_value());
  EXPECT_NEAR(static_cast<double>(*SignatureCreationTime(sig)),
              static_cast<double>(std::time(nullptr)), 600);
  EXPECT_EQ(VerifyShasums(list, sig, {key}), std::nullopt);
  EXPECT_EQ(VerifyShasums(list, sig, {other, key}), std::nullopt);  // one ring from every text

  const auto failed = [](const std::optional<errors::Error>& e) {
    return e && e->Message().starts_with("SHASUMS signature verification failed: ");
  };
  EXPECT_TRUE(failed(VerifyShasums("abd  p.zip\n", sig, {key})));
  EXPECT_TRUE(failed(VerifyShasums(list, sig, {other})));
  EXPECT_TRUE(failed(VerifyShasums(list, "garbage", {key})));
  EXPECT_TRUE(failed(VerifyShasums(list, "", {key})));

  auto none = VerifyShasums(list, sig, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Message(), "no signing keys provided");
  // One unreadable text fails the whole call, although a good key follows it in the list.
  for (const std::string bad : {"not armor", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nbroken\n"}) {
    auto garbage = VerifyShasums(list, sig, {bad, key});
    ASSERT_TRUE(garbage) << bad;
    EXPECT_TRUE(garbage->Message().starts_with("reading signing key: ")) << garbage->Message();
  }
}

TEST_F(VerifyShasumsTest, ExpiredKeysAndRevokedKeys) {
  const std::string list = "abc  p.zip\n";
  // Made while the key was valid; the key has long expired since.
  const std::string old = gpg_->Sign("dated@example.test", list, "20200101");
  EXPECT_EQ(VerifyShasums(list, old, {gpg_->Armor("dated@example.test")}), std::nullopt);
  EXPECT_EQ(*SignatureCreationTime(old), 1577880000);  // 2020-01-01T12:00:00Z

  // Signed after the expiry date that the published key now carries.
  gpg_->SetExpire("dated@example.test", "20200102T000000", "30d");
  const std::string late = gpg_->Sign("dated@example.test", list, "20200110");
  // Dates must rise from call to call, because the newest self-signature sets the expiry: 2
  // January plus 30 days allowed signing on the 10th, and this one moves the end back to the 4th.
  gpg_->SetExpire("dated@example.test", "20200103T000000", "1d");
  const std::string lapsed = gpg_->Armor("dated@example.test");
  // Dated after the key's published expiry, it still verifies: an expired key is no failure.
  EXPECT_EQ(VerifyShasums(list, late, {lapsed}), std::nullopt);
  // The same signature verifies against the key as it stood when it was made.
  gpg_->SetExpire("dated@example.test", "20200104T000000", "60d");
  EXPECT_EQ(VerifyShasums(list, late, {gpg_->Armor("dated@example.test")}), std::nullopt);

  // Made a day after the key and its revocation certificate (explicit dates: a signature of
  // the same second as the certificate would count as made before it), then the revocation
  // is published.
  const std::string bySoonRevoked = gpg_->Sign("revoked@example.test", list, "20200102");
  // This key was made without an expiry, so the revocation alone can turn the signature down.
  gpg_->Revoke("revoked@example.test");
  auto revoked = VerifyShasums(list, bySoonRevoked, {gpg_->Armor("revoked@example.test")});
  ASSERT_TRUE(revoked);
  EXPECT_TRUE(revoked->Message().starts_with("SHASUMS signature verification failed: "))
      << revoked->Message();
}

TEST_F(VerifyShasumsTest, SignaturesAfterTheKeyExpiredAreCheckedInFull) {
  const auto failed = [](const std::optional<errors::Error>& e) {
    return e && e->Message().starts_with("SHASUMS signature verification failed: ");
  };
  const std::string list = "abc  p.zip\n";
  for (const std::string algo : {"ed25519", "rsa2048", "nistp256"}) {
    // Valid on the 10th while its expiry was extended; published after it was cut to the 4th.
    const std::string uid = "lapsed-" + algo + "@example.test";
    gpg_->GenKey(uid, "20200101", "1d", algo);
    gpg_->SetExpire(uid, "20200102T000000", "30d");
    const std::string late = gpg_->Sign(uid, list, "20200110");
    gpg_->SetExpire(uid, "20200103T000000", "1d");
    const std::string key = gpg_->Armor(uid);
    // An empty signature would make size() - 3 below wrap round to a huge index.
    ASSERT_FALSE(late.empty()) << algo;
    EXPECT_EQ(VerifyShasums(list, late, {key}), std::nullopt) << algo;
    EXPECT_TRUE(failed(VerifyShasums("abd  p.zip\n", late, {key}))) << algo;
    std::string flipped = late;
    flipped[flipped.size() - 3] ^= 0x01;  // inside the signature's last number
    EXPECT_TRUE(failed(VerifyShasums(list, flipped, {key}))) << algo;
    EXPECT_TRUE(failed(VerifyShasums(list, late, {gpg_->Armor("other@example.test")}))) << algo;
    if (algo == "ed25519") {
      // Comes last, as the revocation stays in the keyring; the key is exported afresh to carry
      // it.
      gpg_->Revoke(uid);
      EXPECT_TRUE(failed(VerifyShasums(list, late, {gpg_->Armor(uid)})));
    }
  }
}

}  // namespace
}  // namespace ovpolicy::internal::archive
