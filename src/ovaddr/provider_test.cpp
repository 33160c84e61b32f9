/*
 * Checks provider addresses from both sides: tables of source texts with the fields, display text
 * or exact error they must give, and direct calls to the part check and NewProvider. Sources
 * without a host are expected to get the default registry host, which is read at run time because
 * the build sets it. Death tests cover the calls that end the process. Error texts are compared in
 * full, so a change of wording in the parser must be made in the tables too.
 */
#include "ovaddr/provider.h"

#include <gtest/gtest.h>

namespace ovpolicy::ovaddr {
namespace {

// Display text of the build's default host, used to put together expected strings without fixing a
// host name here.
std::string DefaultHost() { return DefaultProviderRegistryHost().ForDisplay(); }

TEST(ProviderTest, DefaultRegistryHostIsNormalised) {
  const svchost::Hostname& h = DefaultProviderRegistryHost();
  ASSERT_FALSE(h.empty());
  // The display form must parse back to the same host, since other tests feed it to the parser as
  // part of a source.
  auto again = svchost::ForComparison(h.ForDisplay());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), h);
}

// Each source is checked in its parsed fields and in both output texts, as a host can differ
// between comparison and display form.
TEST(ProviderTest, ParsesSources) {
  struct Case {
    std::string in;
    std::string host;  // comparison form; empty means the default registry host
    std::string ns, type, display, string;
  };
  // Holds the host text that String() puts in front, even where ForDisplay() leaves it out.
  const std::string d = DefaultHost();
  // Port 443 is dropped, also when written "0443", while 8080 stays. The snowman host is expected
  // in punycode for comparison but in Unicode for display. The case that spells out the default
  // host must display without it, like a source that had none.
  const Case cases[] = {
      {"avo", "", "?", "avo", "?/avo", d + "/?/avo"},
      {"AVO", "", "?", "avo", "?/avo", d + "/?/avo"},
      {"merrowin/avo", "", "merrowin", "avo", "merrowin/avo", d + "/merrowin/avo"},
      {"Merrowin/AvO", "", "merrowin", "avo", "merrowin/avo", d + "/merrowin/avo"},
      {"-/avo", "", "-", "avo", "-/avo", d + "/-/avo"},
      {d + "/-/avo", "", "-", "avo", "-/avo", d + "/-/avo"},
      {d + "/acme/widget", "", "acme", "widget", "acme/widget", d + "/acme/widget"},
      {"example.com/acme/widget", "example.com", "acme", "widget", "example.com/acme/widget",
       "example.com/acme/widget"},
      {"Example.COM:443/acme/widget", "example.com", "acme", "widget", "example.com/acme/widget",
       "example.com/acme/widget"},
      {"example.com:8080/acme/widget", "example.com:8080", "acme", "widget",
       "example.com:8080/acme/widget", "example.com:8080/acme/widget"},
      {"example.com:0443/acme/widget", "example.com", "acme", "widget", "example.com/acme/widget",
       "example.com/acme/widget"},
      {"\xE2\x98\x83.example:8443/a-b/c1", "xn--n3h.example:8443", "a-b", "c1",
       "\xE2\x98\x83.example:8443/a-b/c1", "\xE2\x98\x83.example:8443/a-b/c1"},
      {"example.com/\xC3\x9C"
       "ber/T\xC3\xBDpe",
       "example.com",
       "\xC3\xBC"
       "ber",
       "t\xC3\xBDpe",
       "example.com/\xC3\xBC"
       "ber/t\xC3\xBDpe",
       "example.com/\xC3\xBC"
       "ber/t\xC3\xBDpe"},
      // A bare type is not checked for the "orvane-" prefix.
      {"orvane-avo", "", "?", "orvane-avo", "?/orvane-avo", d + "/?/orvane-avo"},
  };
  for (const Case& c : cases) {
    // Adds the source text to a failure message, which otherwise would not tell which row failed.
    SCOPED_TRACE(c.in);
    auto p = ParseProviderSource(c.in);
    // ASSERT leaves the test at a failed parse, so value() below is not reached without a value.
    ASSERT_TRUE(p.ok()) << p.error().Error();
    const Provider& got = p.value();
    // Hostname.String() gives the comparison form, unlike the ForDisplay() text checked through
    // the address below.
    EXPECT_EQ(got.Hostname.String(),
              c.host.empty() ? DefaultProviderRegistryHost().String() : c.host);
    EXPECT_EQ(got.Namespace, c.ns);
    EXPECT_EQ(got.Type, c.type);
    EXPECT_EQ(got.ForDisplay(), c.display);
    EXPECT_EQ(got.String(), c.string);
    EXPECT_FALSE(got.IsZero());
  }
}

// Equality compares the normalised fields, so letter case, port 443 and a spelled-out default host
// make no difference, whereas port 444 does.
TEST(ProviderTest, SpellingsOfOneSourceAreEqual) {
  auto a = ParseProviderSource("Example.COM:443/Acme/Widget");
  auto b = ParseProviderSource("example.com/acme/widget");
  auto c = ParseProviderSource("example.com:444/acme/widget");
  auto d = ParseProviderSource("merrowin/avo");
  auto e = ParseProviderSource(DefaultHost() + "/merrowin/avo");
  // All five parses must succeed before their values are read in the comparisons.
  ASSERT_TRUE(a.ok() && b.ok() && c.ok() && d.ok() && e.ok());
  EXPECT_EQ(a.value(), b.value());
  EXPECT_NE(a.value(), c.value());
  EXPECT_EQ(d.value(), e.value());
}

// Pins summary and detail for each way a source can fail, including which check wins when the text
// could be read in more than one way.
TEST(ProviderTest, SourceErrors) {
  struct Case {
    std::string in;
    std::string_view summary;
    std::string detail;
  };
  // Shared by the rows that fail on the number of parts or on an empty part, before a single part
  // is examined.
  const std::string bad_string =
      "The \"source\" attribute must be in the format \"[hostname/][namespace/]name\"";
  // The message of the general label check, given when neither the dot nor the double-dash check
  // applied.
  const std::string letters =
      "must contain only letters, digits, and dashes, and may not use leading or trailing dashes";
  // "http:/acme/widget" has one slash after the colon, so it splits into three non-empty parts and
  // reaches the host check; a second slash would make an empty part and fail earlier. "--" is
  // refused as a namespace because just the single dash is let through. Part and host errors quote
  // the source as typed, while prefix errors quote the normalised address, so
  // "Orvane-Provider-AVO" appears in lower case.
  const Case cases[] = {
      {"", "Invalid provider source string", bad_string},
      {"a/b/c/d", "Invalid provider source string", bad_string},
      {"acme//widget", "Invalid provider source string", bad_string},
      {"/acme/widget", "Invalid provider source string", bad_string},
      {"acme/widget/", "Invalid provider source string", bad_string},
      {"acme/wid.get", "Invalid provider type",
       "Invalid provider type \"wid.get\" in source \"acme/wid.get\": dots are not allowed\""},
      {"acme/wid--get", "Invalid provider type",
       "Invalid provider type \"wid--get\" in source \"acme/wid--get\": cannot use multiple "
       "consecutive dashes\""},
      {"acme/widget-", "Invalid provider type",
       "Invalid provider type \"widget-\" in source \"acme/widget-\": " + letters + "\""},
      {"-widget", "Invalid provider type",
       "Invalid provider type \"-widget\" in source \"-widget\": " + letters + "\""},
      {"acme/wid get", "Invalid provider type",
       "Invalid provider type \"wid get\" in source \"acme/wid get\": " + letters + "\""},
      {"acme/wid_get", "Invalid provider type",
       "Invalid provider type \"wid_get\" in source \"acme/wid_get\": " + letters + "\""},
      {"ac.me/widget", "Invalid provider namespace",
       "Invalid provider namespace \"ac.me\" in source \"ac.me/widget\": dots are not allowed\""},
      {"ac_me/widget", "Invalid provider namespace",
       "Invalid provider namespace \"ac_me\" in source \"ac_me/widget\": " + letters + "\""},
      {"example.com/--/widget", "Invalid provider namespace",
       "Invalid provider namespace \"--\" in source \"example.com/--/widget\": cannot use "
       "multiple consecutive dashes\""},
      {"example.com:65536/acme/widget", "Invalid provider source hostname",
       "Invalid provider source hostname namespace \"example.com:65536\" in source "
       "\"example.com:65536/acme/widget\": port number is greater than 65535\""},
      {"example.com:+1/acme/widget", "Invalid provider source hostname",
       "Invalid provider source hostname namespace \"example.com:+1\" in source "
       "\"example.com:+1/acme/widget\": port portion contains non-digit characters\""},
      {"example.com:x/acme/widget", "Invalid provider source hostname",
       "Invalid provider source hostname namespace \"example.com:x\" in source "
       "\"example.com:x/acme/widget\": port portion contains non-digit characters\""},
      {"http:/acme/widget", "Invalid provider source hostname",
       "Invalid provider source hostname namespace \"http:\" in source \"http:/acme/widget\": "
       "need just a hostname and optional port number, not a full URL\""},
      {"xn--n3h.example/acme/widget", "Invalid provider source hostname",
       "Invalid provider source hostname namespace \"xn--n3h.example\" in source "
       "\"xn--n3h.example/acme/widget\": hostname label \"xn--n3h\" specified in punycode "
       "format; service hostnames must be given in unicode\""},
      {"a..b/acme/widget", "Invalid provider source hostname",
       "Invalid provider source hostname namespace \"a..b\" in source \"a..b/acme/widget\": "
       "hostname contains empty label (two consecutive periods)\""},
      {"a_b.example/acme/widget", "Invalid provider source hostname",
       "Invalid provider source hostname namespace \"a_b.example\" in source "
       "\"a_b.example/acme/widget\": hostname contains a character that is not allowed\""},
      {"example.com/-/widget", "Invalid provider namespace",
       "The legacy provider namespace \"-\" can be used only with hostname " + DefaultHost() + "."},
      {"acme/orvane-provider-avo", "Invalid provider type",
       "Provider source \"acme/orvane-provider-avo\" has a type with the prefix "
       "\"orvane-provider-\", which isn't valid. Although that prefix is often used in the names "
       "of version control repositories for Orvane providers, provider source strings should "
       "not include it.\n\nDid you mean \"acme/avo\"?"},
      {"example.com/acme/Orvane-Provider-AVO", "Invalid provider type",
       "Provider source \"example.com/acme/orvane-provider-avo\" has a type with the prefix "
       "\"orvane-provider-\", which isn't valid. Although that prefix is often used in the names "
       "of version control repositories for Orvane providers, provider source strings should "
       "not include it.\n\nDid you mean \"example.com/acme/avo\"?"},
      {"acme/orvane-avo", "Invalid provider type",
       "Provider source \"" + DefaultHost() +
           "/acme/orvane-avo\" has a type with the prefix \"orvane-\", which isn't allowed "
           "because it would be redundant to name a Orvane provider with that prefix. If you are "
           "the author of this provider, rename it to not include the prefix."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto p = ParseProviderSource(c.in);
    // If a source parses against expectation, the message prints the address it gave.
    ASSERT_FALSE(p.ok()) << p.value().String();
    EXPECT_EQ(p.error().Summary, c.summary);
    EXPECT_EQ(p.error().Detail, c.detail);
    // Error() must join the two fields with a colon and a space.
    EXPECT_EQ(p.error().Error(), std::string(c.summary) + ": " + c.detail);
  }
}

// Calls the part check directly, which also reaches inputs that a source cannot pass on.
TEST(ProviderTest, ParsesParts) {
  // The literals are split after the escapes because a hex escape takes in each hex digit that
  // follows: the "be" of "ber" would otherwise become part of it.
  const std::pair<std::string_view, std::string_view> ok[] = {
      {"avo", "avo"},
      {"AVO", "avo"},
      {"a-b-c", "a-b-c"},
      {"x1", "x1"},
      {"\xC3\x9C"
       "ber",
       "\xC3\xBC"
       "ber"},
  };
  for (const auto& [in, want] : ok) {
    auto r = ParseProviderPart(in);
    ASSERT_TRUE(r.ok()) << in;
    EXPECT_EQ(r.value(), want);
    // For a valid part the aborting variant must give the same text as the checking one.
    EXPECT_EQ(MustParseProviderPart(in), want);
  }
  // "a/b" can be tried here alone, since a source is cut at the slash before its parts are
  // checked.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"", "must have at least one character"},
      {"a.b", "dots are not allowed"},
      {"a--b", "cannot use multiple consecutive dashes"},
      {"-ab",
       "must contain only letters, digits, and dashes, and may not use leading or "
       "trailing dashes"},
      {"a/b",
       "must contain only letters, digits, and dashes, and may not use leading or "
       "trailing dashes"},
  };
  for (const auto& [in, want] : bad) {
    auto r = ParseProviderPart(in);
    ASSERT_FALSE(r.ok()) << in;
    // Compares the message alone; the general label error is also given an underlying error, which
    // is not looked at here.
    EXPECT_EQ(r.error().Message(), want);
  }
}

// NewProvider takes a finished host but normalises namespace and type, so mixed case must give the
// same address as the parsed source.
TEST(ProviderTest, NewProviderNormalises) {
  const Provider p = NewProvider(DefaultProviderRegistryHost(), "Merrowin", "AVO");
  EXPECT_EQ(p.Namespace, "merrowin");
  EXPECT_EQ(p.Type, "avo");
  EXPECT_EQ(p.ForDisplay(), "merrowin/avo");
  EXPECT_EQ(p, ParseProviderSource("merrowin/avo").value());
  // A default-constructed address has three empty fields, which is what counts as zero.
  EXPECT_TRUE(Provider{}.IsZero());
}

// EXPECT_DEATH runs the statement in a child process and matches its error output against a
// regular expression, which is why the braces in the patterns are escaped.
TEST(ProviderDeathTest, ProgrammingErrorsAbort) {
  const svchost::Hostname h = DefaultProviderRegistryHost();
  // The three NewProvider calls use a valid host and type, so the namespace alone can cause the
  // abort.
  EXPECT_DEATH(NewProvider(h, "-", "avo"),
               "attempt to create legacy provider address using NewProvider; use Provider\\{\\} "
               "instead");
  EXPECT_DEATH(NewProvider(h, "?", "avo"),
               "attempt to create provider address with unknown namespace using NewProvider; use "
               "Provider\\{\\} instead");
  EXPECT_DEATH(NewProvider(h, "", "avo"),
               "attempt to create provider address with empty namespace");
  // The abort text must carry the reason from the part check, not a general one.
  EXPECT_DEATH(MustParseProviderPart("a.b"), "dots are not allowed");
  // Both text methods must refuse the zero address, each naming itself in the message.
  EXPECT_DEATH(Provider{}.String(), "called String on zero-value addrs.Provider");
  EXPECT_DEATH(Provider{}.ForDisplay(), "called ForDisplay on zero-value addrs.Provider");
}

}  // namespace
}  // namespace ovpolicy::ovaddr
