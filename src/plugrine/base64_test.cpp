/*
 * Checks the decoder against fixed rows of good and bad text, and the encoder against OpenSSL's.
 * The encoder's output is also decoded again, so the two directions are tested against each other
 * as well as against an outside reference.
 */
#include "plugrine/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace {

using ovpolicy::plugrine::DecodeRawBase64;

TEST(RawBase64, Decodes) {
  struct Row {
    // A std::string and not a C string, because one row holds a NUL byte in its middle and gives
    // its length explicitly.
    std::string text;
    std::string bytes;
  };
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

TEST(RawBase64, RefusesPaddingAndForeignBytes) {
  struct Row {
    std::string text;
    const char* error;
  };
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

TEST(RawBase64, EncoderMatchesOpenSslWithoutPaddingAndRoundTrips) {
  std::string bytes;
  // Counting down from 255 puts bytes with the high bit set into even the shortest inputs, where a
  // sign-extended char would spoil the result.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(255 - i));
  // Gives the lengths 0 to 8, then 45, 82 and so on up to 230, which covers each remainder modulo
  // 3 and so each form of the last group.
  for (std::size_t n = 0; n <= bytes.size(); n += (n < 8 ? 1 : 37)) {
    const std::string in = bytes.substr(0, n);
    // Four characters for each started group of three bytes, and one more for the NUL that
    // EVP_EncodeBlock appends; the returned length leaves that NUL out. One byte needs 5: "/w=="
    // and the NUL, cut down to "/w" below.
    std::string reference(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(reference.data()),
                                    reinterpret_cast<const unsigned char*>(in.data()),
                                    static_cast<int>(n));
    reference.resize(static_cast<std::size_t>(len));
    while (!reference.empty() && reference.back() == '=') reference.pop_back();
    const std::string text = ovpolicy::plugrine::EncodeRawBase64(in);
    EXPECT_EQ(text, reference) << n << " bytes";
    auto back = DecodeRawBase64(text);
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(back.value(), in) << n;
  }
}

}  // namespace
