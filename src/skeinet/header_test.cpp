/*
 * Pins the header's wire layout, the identity and texts of the shared errors, and the address
 * text. Decoding and encoding are each checked against bytes written out by hand rather than
 * against each other, so the same mistake in both directions would still show.
 */
#include "skeinet/header.h"

#include <gtest/gtest.h>

#include <vector>

#include "skeinet/conn.h"
#include "skeinet/error.h"

namespace ovpolicy::skeinet {
namespace {

TEST(HeaderTest, ReadsFieldsAndText) {
  struct Case {
    std::array<uint8_t, 12> bytes;
    uint8_t version, type;
    uint16_t flags;
    uint32_t id, length;
    const char* text;
  };
  // In the second case the id bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258, and the length bytes 0, 4,
  // 0, 0 give 4 * 65536 = 262144. The third has a version and a type outside the protocol, which
  // decoding must report unchanged, and high bytes that would expose sign extension.
  const std::vector<Case> cases = {
      {{0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},
       0,
       1,
       1,
       1,
       0,
       "Vsn:0 Type:1 Flags:1 StreamID:1 Length:0"},
      {{0, 0, 0, 6, 0, 0, 1, 2, 0, 4, 0, 0},
       0,
       0,
       6,
       258,
       262144,
       "Vsn:0 Type:0 Flags:6 StreamID:258 Length:262144"},
      {{1, 4, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xff, 0xff},
       1,
       4,
       65535,
       4294967294u,
       4294967295u,
       "Vsn:1 Type:4 Flags:65535 StreamID:4294967294 Length:4294967295"},
  };
  for (const Case& c : cases) {
    const Header h = Header::FromBytes(c.bytes);
    EXPECT_EQ(h.Version(), c.version);
    EXPECT_EQ(h.MsgType(), c.type);
    EXPECT_EQ(h.Flags(), c.flags);
    EXPECT_EQ(h.StreamID(), c.id);
    EXPECT_EQ(h.Length(), c.length);
    EXPECT_EQ(h.String(), c.text);
  }
}

TEST(HeaderTest, EncodesBigEndianWithVersionZero) {
  // Starting from nines makes a byte that `Encode` failed to set visible, the version included.
  Header h = Header::FromBytes(std::array<uint8_t, 12>{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  h.Encode(typePing, flagACK | flagFIN, 0x01020304, 0xa0b0c0d0);
  // The flags are 2 | 4 = 6, in the low byte of their pair.
  const std::array<uint8_t, 12> want = {0, 2, 0, 6, 1, 2, 3, 4, 0xa0, 0xb0, 0xc0, 0xd0};
  EXPECT_EQ(h.Bytes(), want);
}

TEST(ErrorTest, SharedValuesCompareByIdentity) {
  EXPECT_EQ(ErrSessionShutdown, ErrSessionShutdown);
  // Same text, but a new record, so the two differ.
  EXPECT_FALSE(ErrSessionShutdown == Error::New("session shutdown"));
  EXPECT_FALSE(ErrStreamClosed == ErrConnectionReset);
  // Two null handles are equal, which is how "no error" compares.
  EXPECT_EQ(Error(), Error());
  EXPECT_FALSE(static_cast<bool>(Error()));
  // The texts are spelled out again so that a change to one of them fails here.
  const std::vector<std::pair<Error, const char*>> texts = {
      {ErrInvalidProtocolVersion, "invalid protocol version"},
      {ErrInvalidMsgType, "invalid msg type"},
      {ErrSessionShutdown, "session shutdown"},
      {ErrStreamsExhausted, "streams exhausted"},
      {ErrDuplicateStreamInitiated, "duplicate stream initiated"},
      {ErrRecvWindowExceeded, "recv window exceeded"},
      {ErrDeadlineReached, "i/o deadline reached"},
      {ErrStreamClosed, "stream closed"},
      {ErrUnexpectedFlag, "unexpected flag"},
      {ErrRemoteNotAccepting, "remote end is not accepting connections"},
      {ErrConnectionReset, "connection reset"},
      {ErrConnectionWriteTimeout, "connection write timeout"},
      {ErrKeepaliveTimeout, "keepalive timeout"},
  };
  for (const auto& [err, text] : texts) EXPECT_EQ(err.Message(), text);
}

TEST(ErrorTest, DeadlineReachedIsATimeout) {
  EXPECT_TRUE(ErrDeadlineReached.IsNetError());
  EXPECT_TRUE(ErrDeadlineReached.Timeout());
  EXPECT_FALSE(ErrDeadlineReached.Temporary());
  EXPECT_FALSE(ErrSessionShutdown.Timeout());
  // The time-out flag is what selects this kind.
  EXPECT_EQ(ErrDeadlineReached.ToError().Kind(), errors::Kind::DeadlineExceeded);
}

TEST(AddrTest, SkeinetAddress) {
  SkeinetAddr a("local");
  EXPECT_EQ(a.Network(), "skeinet");
  EXPECT_EQ(a.String(), "skeinet:local");
}

}  // namespace
}  // namespace ovpolicy::skeinet
