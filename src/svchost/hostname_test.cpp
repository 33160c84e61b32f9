/*
 * Checks ForComparison together with the UTS #46 conversion behind it, and the Hostname values it
 * returns. Accepted inputs are compared in both their comparison and display forms, refused ones
 * by their exact error text. A last table probes the length limits from both sides, with inputs
 * built to meet either the byte limit before conversion or the character limit after it.
 */
#include "svchost/hostname.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ovpolicy::svchost {
namespace {

TEST(HostnameTest, ForComparisonNormalises) {
  struct Case {
    std::string_view in, comparison, display;
  };
  // Leading zeros of a port are cut before it is compared with 443, so ":0443" vanishes and
  // ":008080" becomes ":8080", while ":0" keeps its single digit. A final dot on the host stays in
  // the comparison form, so "example.com." and "example.com" are different names.
  const Case cases[] = {
      {"example.com", "example.com", "example.com"},
      {"Example.COM", "example.com", "example.com"},
      {"example.com:443", "example.com", "example.com"},
      {"Example.COM:0443", "example.com", "example.com"},
      {"example.com:8080", "example.com:8080", "example.com:8080"},
      {"example.com:008080", "example.com:8080", "example.com:8080"},
      {"example.com:0", "example.com:0", "example.com:0"},
      {"example.com:65535", "example.com:65535", "example.com:65535"},
      {"example.com.", "example.com.", "example.com."},
      {"localhost", "localhost", "localhost"},
      {"127.0.0.1:80", "127.0.0.1:80", "127.0.0.1:80"},
      // UTS #46 keeps symbols that IDNA2008 alone would refuse.
      {"\xE2\x98\x83.example", "xn--n3h.example", "\xE2\x98\x83.example"},
      // Non-transitional: ß stays ß rather than becoming "ss".
      {"fa\xC3\x9F.de", "xn--fa-hia.de", "fa\xC3\x9F.de"},
      // Mapping lower-cases non-ASCII letters too.
      {"\xC3\x84"
       "BC.Example",
       "xn--bc-uia.example",
       "\xC3\xA4"
       "bc.example"},
      {"m\xC3\xBCnchen.de:8443", "xn--mnchen-3ya.de:8443", "m\xC3\xBCnchen.de:8443"},
      // A full-width ideographic full stop separates labels.
      {"example\xE3\x80\x82"
       "com",
       "example.com", "example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    auto h = ForComparison(c.in);
    ASSERT_TRUE(h.ok()) << h.error().Message();
    EXPECT_EQ(h.value().String(), c.comparison);
    // The display form is converted back from the stored ASCII form, not remembered from the
    // input, so lower-casing and other mappings show in it too.
    EXPECT_EQ(h.value().ForDisplay(), c.display);
  }
}

TEST(HostnameTest, SpellingsOfOneHostCompareEqual) {
  auto a = ForComparison("Example.COM:443");
  auto b = ForComparison("example.com");
  auto c = ForComparison("example.com:444");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a.value(), b.value());
  // Port 443 is dropped but 444 stays in the text, so c holds "example.com:444" and differs from
  // a.
  EXPECT_NE(a.value(), c.value());
  EXPECT_TRUE(Hostname().empty());
  // Empty text returns early from ForDisplay, before the conversion whose failure would be fatal.
  EXPECT_EQ(Hostname().ForDisplay(), "");
}

TEST(HostnameTest, RejectsInvalidNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "empty string is not a valid hostname"},
      {":8080", "empty string is not a valid hostname"},
      {"example.com:", "port portion contains non-digit characters"},
      {"example.com:+80", "port portion contains non-digit characters"},
      {"example.com:-1", "port portion contains non-digit characters"},
      {"example.com:8a", "port portion contains non-digit characters"},
      {"example.com:80:90", "port portion contains non-digit characters"},
      {"example.com:65536", "port number is greater than 65535"},
      {"example.com:123456789012345678901234", "port number is greater than 65535"},
      {"https://example.com/", "need just a hostname and optional port number, not a full URL"},
      {"HTTP://example.com", "need just a hostname and optional port number, not a full URL"},
      {"a..b", "hostname contains empty label (two consecutive periods)"},
      {".example.com", "hostname contains empty label (two consecutive periods)"},
      {"example.com..", "hostname contains empty label (two consecutive periods)"},
      {".", "hostname contains empty label (two consecutive periods)"},
      {"xn--n3h.example",
       "hostname label \"xn--n3h\" specified in punycode format; service hostnames must be given "
       "in unicode"},
      {"www.XN--fa-hia.de",
       "hostname label \"XN--fa-hia\" specified in punycode format; service hostnames must be "
       "given in unicode"},
      // STD3 rules: "_" and spaces are not host-name characters (never silently dropped).
      {"a_b.example", "hostname contains a character that is not allowed"},
      {"_service.example", "hostname contains a character that is not allowed"},
      {"exa mple.com", "hostname contains a character that is not allowed"},
      {"\xFF.example", "hostname contains a character that is not allowed"},
      {"-abc.example", "hostname label begins with a hyphen"},
      {"abc-.example", "hostname label ends with a hyphen"},
      {"ab--c.example", "hostname label has hyphens in its third and fourth positions"},
      {"a\xD7\x90.example", "hostname does not meet the rule for right-to-left text"},
      {"a\xE2\x80\x8D"
       "b.example",
       "hostname has a joiner character where none is allowed"},
      {"\xCC\x81"
       "a.example",
       "hostname label begins with a combining mark"},
  };
  for (const auto& [in, want] : cases) {
    auto h = ForComparison(in);
    // The streamed value() is evaluated only when the assertion fails, which is when h does hold a
    // value.
    ASSERT_FALSE(h.ok()) << in << " gave " << h.value().String();
    EXPECT_EQ(h.error().Message(), want) << in;
  }
}

// `n` labels of `label`, joined by dots.
std::string Labels(std::string_view label, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    // The dot goes before each label but the first, so n labels of k bytes give n * k + n - 1
    // bytes and no final dot.
    if (i > 0) out += '.';
    out += label;
  }
  return out;
}

TEST(HostnameTest, LengthLimits) {
  const std::string softHyphen = "\xC2\xAD";  // mapped away by UTS #46
  std::string mappedAway;
  // 501 soft hyphens of two bytes make 1,002; "exa" and "mple.co" add 10, which gives exactly the
  // 1,012 bytes allowed. "mple.com" adds the one byte too many.
  for (int i = 0; i < 501; ++i) mappedAway += softHyphen;
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters.
  const std::string longest = Labels(std::string(63, 'a'), 3) + "." + std::string(61, 'b');
  // The rows below reach 254 by adding one character, so they test the limit only while this base
  // is exactly 253.
  ASSERT_EQ(longest.size(), 253u);
  // The input itself is 40 * 2 + 39 = 119 bytes, so it passes the byte limit and is refused only
  // once its converted form, 40 * 7 + 39, is measured.
  const std::string nonAscii = Labels("\xC3\xBC", 40);  // 40 labels "xn--tda": 319 characters

  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> want;  // the comparison form; none for the length error
  };
  const Case cases[] = {
      {"253 characters", longest, longest},
      {"253 characters and a final dot", longest + ".", longest + "."},
      {"253 characters and a port", longest + ":8080", longest + ":8080"},
      {"254 characters", longest + "b", std::nullopt},
      {"254 characters and a final dot", longest + "b.", std::nullopt},
      {"1,012 bytes mapped to a short name", "exa" + mappedAway + "mple.co", "example.co"},
      {"1,013 bytes, refused before mapping", "exa" + mappedAway + "mple.com", std::nullopt},
      {"short input, long ASCII form", nonAscii, std::nullopt},
      {"200 KB of non-ASCII labels", Labels("\xC3\xBC", 66000), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = ForComparison(c.in);
    if (c.want) {
      ASSERT_TRUE(h.ok()) << h.error().Message();
      EXPECT_EQ(h.value().String(), *c.want);
    } else {
      ASSERT_FALSE(h.ok()) << h.value().String();
      // Both length checks give this same text, so a row shows that the name was refused for its
      // length, not by which check.
      EXPECT_EQ(h.error().Message(), "hostname is longer than 253 characters");
    }
  }
}

}  // namespace
}  // namespace ovpolicy::svchost
