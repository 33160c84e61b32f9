/*
 * Pins down the byte forms of values and messages. Values are encoded, compared with the expected
 * hex and decoded back; broken inputs are matched against their exact error text. The message
 * tests check the length prefix and feed ReadMessage through BytesConn, an in-memory connection,
 * so that frames can be cut short at chosen points.
 */
#include "plugrine/internal/netrpc/value.h"

#include <gtest/gtest.h>

#include "plugrine/internal/netrpc/message.h"
#include "strings/hex.h"

namespace ovpolicy::plugrine::internal::netrpc {
namespace {

TEST(ValueTest, EncodesAndDecodesEachKind) {
  // 65535 is the last integer to take two bytes after its head, 4294967295 the last to take four.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value{}, "c0"},
      {Value{true}, "c3"},
      {Value{false}, "c2"},
      {Value{uint64_t{5}}, "05"},
      {Value{uint64_t{200}}, "ccc8"},
      {Value{uint64_t{65535}}, "cdffff"},
      {Value{uint64_t{4294967295u}}, "ceffffffff"},
      {Value{uint64_t{1} << 40}, "cf0000010000000000"},
      {Value{std::string("kv")}, "a26b76"},
      {Value{std::string(40, 'x')}, "d928 (40 bytes)"},
      {Value::EmptyRecord(), "80"},
      {Value{Value::List{Value{uint64_t{1}}, Value{std::string("")}}}, "9201a0"},
      {Value{Value::Record{{"a", Value{true}}}}, "81a161c3"},
  };
  for (const auto& [v, hex] : cases) {
    std::string out;
    Encode(v, out);
    // A space marks an entry that is not full hex: only the head is compared, d9 and then 28,
    // which is 40.
    if (hex.find(' ') == std::string::npos) {
      EXPECT_EQ(strings::HexEncode(out), hex);
    } else {
      EXPECT_EQ(strings::HexEncode(out.substr(0, 2)), "d928");
    }
    auto back = Decode(out);
    ASSERT_TRUE(back.ok()) << hex;
    EXPECT_EQ(back.value(), v) << hex;
  }
}

TEST(ValueTest, RefusesBadBytes) {
  // The "ab" literal stands apart because the hex escape before it would swallow its letters. dd
  // ff ff ff ff claims 4294967295 items with no bytes left, so it must fail before room is
  // reserved for them. The forty nested 91 heads fail at the 34th, which is at depth 33.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "msgpack: truncated value"},
      {"\xa3"
       "ab",
       "msgpack: truncated text"},
      {"\x92\x01", "msgpack: truncated list"},
      {"\xdd\xff\xff\xff\xff", "msgpack: truncated list"},
      {"\x81\x01\x02", "msgpack: record key is not text"},
      {"\xd0\xff", "msgpack: negative integer"},
      {"\xc1", "msgpack: unsupported value type 193"},
      {"\x01\x02", "msgpack: bytes after the value"},
      {std::string(40, '\x91') + "\x01", "msgpack: values nest too deeply"},
  };
  for (const auto& [bytes, want] : cases) {
    auto r = Decode(bytes);
    ASSERT_FALSE(r.ok()) << want;
    EXPECT_EQ(r.error().Message(), want);
  }
}

TEST(MessageTest, FramesWithABigEndianLength) {
  const std::string framed = EncodeMessage(Message{3, "Control.Ping", "", Value{true}});
  // 0x11 is 17, the length without the prefix: list head 1, sequence number 1, name 1 + 12, empty
  // text 1, true 1.
  EXPECT_EQ(strings::HexEncode(framed.substr(0, 4)), "00000011");
  auto m = DecodeMessage(framed.substr(4));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value().Seq, 3u);
  EXPECT_EQ(m.value().Name, "Control.Ping");
  EXPECT_EQ(m.value().Body, Value{true});
  EXPECT_EQ(DecodeMessage("\x93\x01\xa0\xa0").error().Message(), "rpc: malformed message");
}

// A connection that reads from fixed bytes.
class BytesConn final : public NetConn {
 public:
  explicit BytesConn(std::string b) : b_(std::move(b)) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t n) override {
    // At the end of the bytes this gives 0, the connection's sign of end of input.
    const size_t k = std::min(n, b_.size() - pos_);
    std::copy(b_.data() + pos_, b_.data() + pos_ + k, buf);
    pos_ += k;
    return k;
  }
  std::optional<errors::Error> Write(std::string_view) override { return std::nullopt; }
  void Close() override {}

 private:
  std::string b_;
  size_t pos_ = 0;
};

TEST(MessageTest, ReadsFramesAndRefusesBadLengths) {
  const std::string a = EncodeMessage(Message{1, "A.B", "", Value{}});
  struct Case {
    std::string bytes;
    std::string want;  // "" for a message
  };
  // 01 00 00 01 is 16777217, refused on its length alone; 00 ff ff ff is 16777215, which passes
  // that check and fails for want of bytes. The explicit 4 keeps the zero bytes in the string.
  const std::vector<Case> cases = {
      {a, ""},
      {"", "EOF"},
      {a.substr(0, 2), "unexpected EOF"},
      {a.substr(0, a.size() - 1), "unexpected EOF"},
      {std::string("\x01\x00\x00\x01", 4), "rpc: message too large: 16777217 bytes"},
      {std::string("\x00\xff\xff\xff", 4) + "x", "unexpected EOF"},  // claimed, never sent
  };
  for (const Case& c : cases) {
    BytesConn conn(c.bytes);
    auto m = ReadMessage(conn);
    if (c.want.empty()) {
      ASSERT_TRUE(m.ok());
      EXPECT_EQ(m.value().Name, "A.B");
    } else {
      ASSERT_FALSE(m.ok()) << c.want;
      EXPECT_EQ(m.error().Message(), c.want);
    }
  }
}

}  // namespace
}  // namespace ovpolicy::plugrine::internal::netrpc
