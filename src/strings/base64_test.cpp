/*
 * Tests the encoders against fixed vectors and against OpenSSL, then feeds the encoded text back
 * through both decoders. Separate tables cover what each decoder accepts and refuses, since they
 * differ on purpose: the raw one ignores nonzero leftover bits and names the offset of the bad
 * byte, while the spaced one refuses such bits and gives no reason.
 */
#include "strings/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <optional>
#include <string>

namespace ovpolicy::strings {
namespace {

// The bytes 255, 254, ... 0, as a source of test inputs of every length.
std::string Descending() {
  // Starting at 255 puts bytes with the high bit set into even the shortest inputs, where a
  // sign-extended char would spoil the result.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(255 - i));
  return bytes;
}

// Standard padded base64 as OpenSSL writes it, the reference of the encoders.
std::string Reference(std::string_view in) {
  // EVP_EncodeBlock ends its output with a NUL, which needs the one extra byte; the length it
  // returns leaves the NUL out, so the resize below cuts it off.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

TEST(Base64Test, PaddedEncoderKnownVectors) {
  // RFC 4648.
  const std::pair<std::string, std::string> rows[] = {{"", ""},
                                                      {"f", "Zg=="},
                                                      {"fo", "Zm8="},
                                                      {"foo", "Zm9v"},
                                                      {"foob", "Zm9vYg=="},
                                                      {"fooba", "Zm9vYmE="},
                                                      {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, want] : rows) EXPECT_EQ(EncodeBase64(in), want) << in;
  // The first three bytes split into 62, 63, 62, 63, the two alphabet characters that are neither
  // letters nor digits. The zero byte then makes a last group of its own with two "=".
  const std::array<std::uint8_t, 4> raw = {0xfb, 0xff, 0xbf, 0x00};
  EXPECT_EQ(EncodeBase64(raw), "+/+/AA==");
}

TEST(Base64Test, EncodersMatchOpenSslAndRoundTrip) {
  const std::string bytes = Descending();
  // Takes lengths 0 to 8 one by one, then 45, 82 and so on up to 230. As 37 leaves 1 when divided
  // by 3, the long inputs also go through the three possible tail lengths.
  for (std::size_t n = 0; n <= bytes.size(); n += (n < 8 ? 1 : 37)) {
    const std::string in = bytes.substr(0, n);
    const std::string padded = Reference(in);
    EXPECT_EQ(EncodeBase64(in), padded) << n << " bytes";
    std::string raw = padded;
    while (!raw.empty() && raw.back() == '=') raw.pop_back();
    EXPECT_EQ(EncodeRawBase64(in), raw) << n << " bytes";

    auto back = DecodeRawBase64(raw);
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(back.value(), in) << n;
    EXPECT_EQ(DecodeSpacedBase64(padded), in) << n;
    EXPECT_EQ(DecodeSpacedBase64(raw), in) << n;
  }
}

TEST(Base64Test, RawDecoder) {
  struct Row {
    std::string text;
    std::string bytes;
  };
  // In the last row 'h' is 33, binary 100001: its top two bits complete the byte "f" and the low
  // four, 0001, are dropped.
  const Row rows[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg", "foob"},
      {"Zm9vYmE", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
      {"Zh", "f"},  // unused low bits are ignored
  };
  for (const Row& r : rows) {
    auto got = DecodeRawBase64(r.text);
    ASSERT_TRUE(got.ok()) << r.text << ": " << got.error().Message();
    EXPECT_EQ(got.value(), r.bytes) << r.text;
  }
}

TEST(Base64Test, RawDecoderRefusesPaddingAndForeignBytes) {
  struct Row {
    std::string text;
    const char* error;
  };
  // The offset is that of the first refused byte, so "\r\n" is reported at the "\r" and a two-byte
  // UTF-8 character at its first byte. The row with a NUL gives its length explicitly, because a
  // plain literal would end there.
  const Row rows[] = {
      {"Zg==", "invalid base64 data at offset 2"},
      {"Zm8=", "invalid base64 data at offset 3"},
      {"Zm9v\nYmFy", "invalid base64 data at offset 4"},
      {"Zm9v\r\n", "invalid base64 data at offset 4"},
      {" Zm9v", "invalid base64 data at offset 0"},
      {"Zm-_", "invalid base64 data at offset 2"},  // the URL alphabet is not ours
      {std::string("Zm\0v", 4), "invalid base64 data at offset 2"},
      {"Zm9v\xc3\xa9", "invalid base64 data at offset 4"},
      {"Z", "invalid base64 data at offset 0"},  // a lone character is no byte
      {"Zm9vY", "invalid base64 data at offset 4"},
  };
  for (const Row& r : rows) {
    auto got = DecodeRawBase64(r.text);
    ASSERT_FALSE(got.ok()) << r.text;
    EXPECT_EQ(got.error().Message(), r.error) << r.text;
  }
}

TEST(Base64Test, SpacedDecoder) {
  struct Row {
    std::string text;
    std::optional<std::string> bytes;
  };
  // White space does not count towards a group. In "aB==" the 'B' is 1, so the four bits left over
  // are 0001 and the text is refused, while "aA==" leaves 0000 and passes.
  const Row rows[] = {
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", "hello"},
      {"aGVs\n  bG8=\n", "hello"},
      {"\taGVs\r\nbG8", "hello"},
      {"", ""},
      {"  \n", ""},
      {"aGk=", "hi"},
      {"aA==", "h"},
      {"aA= =", "h"},               // white space inside the padding too
      {"aGVsbG8==", std::nullopt},  // more padding than the group lacks
      {"a", std::nullopt},
      {"aG=k", std::nullopt},  // a character after padding
      {"aGV*", std::nullopt},
      {"aB==", std::nullopt},  // unused low bits not zero
      {"====", std::nullopt},
      {"aGk\v=", std::nullopt},  // \v is not among the white space skipped
      {"Zm-_", std::nullopt},
  };
  // Whole optionals are compared, so an empty result for blank input is told apart from a refusal.
  for (const Row& r : rows) EXPECT_EQ(DecodeSpacedBase64(r.text), r.bytes) << "input: " << r.text;
}

}  // namespace
}  // namespace ovpolicy::strings
