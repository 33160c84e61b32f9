#include "unicode/nfc.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ovpolicy::unicode {
namespace {

TEST(NfcTest, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain ascii", "plain ascii"},
      {"e\xCC\x81", "\xC3\xA9"},                     // e + combining acute -> é
      {"\xC3\xA9", "\xC3\xA9"},                      // already composed
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},  // Hangul jamo compose
      {"\xE2\x84\xAB", "\xC3\x85"},                  // ANGSTROM SIGN -> Å (singleton)
      {"a\xFF"
       "e\xCC\x81",
       "a\xFF\xC3\xA9"},                   // invalid byte kept, rest normalised
      {"e\xFF\xCC\x81", "e\xFF\xCC\x81"},  // an invalid byte is a barrier
      {"\xE2\x82", "\xE2\x82"},            // truncated sequence passes through
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(Nfc(in), want) << testing::PrintToString(std::string(in));
  }
}

TEST(NfcTest, FastPathOnlyForLowBytes) {
  EXPECT_FALSE(MayNeedNfc("abc\xC3\xA9"));  // é: every byte is below 0xCC
  EXPECT_TRUE(MayNeedNfc("e\xCC\x81"));
}

TEST(NfcTest, FastPathFindsAHighByteAtEveryPositionAndLength) {
  // Lengths and positions cross the 256-byte blocks, the 8-byte words and the short tail.
  for (std::size_t len = 1; len <= 530; len += len < 80 ? 1 : 37) {
    for (std::size_t at = 0; at < len; ++at) {
      std::string text(len, 'a');
      text[at] = '\xC3';  // below 0xCC: NFC cannot change it
      EXPECT_FALSE(MayNeedNfc(text)) << len << " " << at;
      text[at] = '\xCC';
      EXPECT_TRUE(MayNeedNfc(text)) << len << " " << at;
      text[at] = '\xFF';
      EXPECT_TRUE(MayNeedNfc(text)) << len << " " << at;
    }
  }
  EXPECT_FALSE(MayNeedNfc(""));
}

TEST(NfcTest, CopyIsAsciiCopiesAndFindsAHighByteAnywhere) {
  for (std::size_t len = 0; len <= 1100; len += len < 80 ? 1 : 31) {
    std::string text;
    for (std::size_t i = 0; i < len; ++i) text += static_cast<char>('a' + i % 26);
    std::string out(len, '\0');
    EXPECT_TRUE(CopyIsAscii(out.data(), text)) << len;
    EXPECT_EQ(out, text);
    // Every position near the start, then sparser ones, and always the last byte.
    std::vector<std::size_t> positions;
    for (std::size_t at = 0; at < len; at += 1 + at / 8) positions.push_back(at);
    if (len > 0) positions.push_back(len - 1);
    for (std::size_t at : positions) {
      std::string high = text;
      high[at] = '\x80';
      std::string copy(len, '\0');
      EXPECT_FALSE(CopyIsAscii(copy.data(), high)) << len << " " << at;
      EXPECT_EQ(copy, high);
    }
  }
}

}  // namespace
}  // namespace ovpolicy::unicode
