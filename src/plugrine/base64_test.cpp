#include "plugrine/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ovpolicy::plugrine::DecodeRawBase64;

TEST(RawBase64, Decodes) {
  struct Row {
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

TEST(RawBase64, EveryByteValueRoundTrips) {
  // Encode 0..255 with a reference encoder written here in the plainest way, then decode.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    if (n > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    for (std::size_t k = 0; k < n + 1; ++k) text.push_back(alphabet[(v >> (18 - 6 * k)) & 63]);
  }
  auto got = DecodeRawBase64(text);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), bytes);
}

}  // namespace
