/*
 * Checks the escaping functions against fixed byte strings, then the range and diagnostic
 * printers. The escape tests cover each escape form, the round trip through Unescape and its error
 * texts. The print tests build ranges and diagnostics by hand, so they need no parser.
 */
#include "casetest/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "casetest/print.h"

namespace ovpolicy::casetest {
namespace {

TEST(EscapeTest, EscapeBytes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"abc = 1", "abc = 1"},
      {"\"\\\n\r\t", R"(\"\\\n\r\t)"},
      {std::string("\0\x01\x7f", 3), R"(\u0000\u0001\u007f)"},
      {"caf\xC3\xA9", R"(caf\u00e9)"},
      {"\xE2\x82\xAC", R"(\u20ac)"},
      {"\xF0\x9F\x98\x80", R"(\U0001f600)"},
      {"\xEF\xBB\xBF", R"(\ufeff)"},
      {"a\xFF\xC3", R"(a\xff\xc3)"},
      {"\xED\xA0\x80", R"(\xed\xa0\x80)"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeBytes(c.in), c.want) << c.in;
  EXPECT_EQ(QuoteBytes("a\"b"), R"("a\"b")");
}

TEST(EscapeTest, UnescapeInvertsEscapeBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  all += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80";
  const UnescapeResult r = Unescape(EscapeBytes(all));
  ASSERT_FALSE(r.Error.has_value()) << *r.Error;
  EXPECT_EQ(r.Bytes, all);
  // 0x110000 is one above the last code point.
  EXPECT_EQ(Unescape("\\U00110000").Error.value_or(""), "\\U names no Unicode scalar value");
  EXPECT_EQ(Unescape("\\u12").Error.value_or(""), "\\u needs 4 hex digits");
  // The escape letter is case-sensitive: \x is known, \X is not.
  EXPECT_EQ(Unescape("\\XAB").Error.value_or(""), "unknown escape \\X");
}

TEST(EscapeTest, EscapeTextLineKeepsUtf8) {
  EXPECT_EQ(EscapeTextLine("Did you mean \"caf\xC3\xA9\"?\tok"),
            "Did you mean \"caf\xC3\xA9\"?\tok");
  EXPECT_EQ(EscapeTextLine("a\rb\x01\xFF\xC2\x85"), R"(a\x0db\x01\xff\xc2\x85)");
}

TEST(PrintTest, Ranges) {
  EXPECT_EQ(FormatRange(vyr::Range{"t.vyr", {1, 1, 0}, {1, 4, 3}}), "t.vyr:1,1-4 [0,3)");
  EXPECT_EQ(FormatRange(vyr::Range{"t.vyr", {1, 5, 4}, {3, 2, 20}}), "t.vyr:1,5-3,2 [4,20)");
}

TEST(PrintTest, Diagnostics) {
  vyr::Diagnostics diags;
  diags.Append(vyr::MakeDiagnostic(
      vyr::DiagError, "Invalid character", "This character is not used within the language.",
      vyr::Range{"t.vyr", {1, 3, 2}, {1, 4, 3}}, vyr::Range{"t.vyr", {1, 1, 0}, {2, 1, 6}}));
  // Without ranges both print as none. The detail's blank line and the lines after it are printed
  // behind a bar, so they stay apart from the next entry.
  diags.Append(vyr::MakeDiagnostic(vyr::DiagWarning, "Two lines", "First.\n\nThird \xC3\xA9."));
  // A default-constructed diagnostic shows how an unset severity and empty texts are printed.
  diags.Append(std::make_shared<vyr::Diagnostic>());
  EXPECT_EQ(FormatDiagnostics(diags),
            (std::vector<std::string>{
                "1. error subject=t.vyr:1,3-4 [2,3) context=t.vyr:1,1-2,1 [0,6)",
                "summary: Invalid character",
                "detail: This character is not used within the language.",
                "2. warning subject=none context=none",
                "summary: Two lines",
                "detail: First.",
                "  |",
                "  | Third \xC3\xA9.",
                "3. invalid(0) subject=none context=none",
                "summary:",
                "detail:",
            }));
}

}  // namespace
}  // namespace ovpolicy::casetest
