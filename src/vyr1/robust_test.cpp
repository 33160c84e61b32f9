// Bounded-time robustness: random bytes and mutations of small configuration files go through
// the entry parser in both forms and the decoder; every run must end with a tree or an error,
// the same one each time.
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vyr1/decode.h"
#include "vyr1/parse.h"

namespace ovpolicy::vyr1 {
namespace {

struct Helper {
  std::optional<std::vector<std::string>> args;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Field("Args", "args", &Helper::args)};
  }
};

struct Mirror {
  std::string path;
  std::optional<std::vector<std::string>> include;
  std::optional<std::vector<std::string>> exclude;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Field("Path", "path", &Mirror::path), Field("Include", "include", &Mirror::include),
            Field("Exclude", "exclude", &Mirror::exclude)};
  }
};

struct Config {
  std::string token;
  std::optional<std::map<std::string, std::string>> services;
  std::optional<std::map<std::string, Helper>> helpers;
  std::vector<Mirror> mirrors;
  std::optional<std::vector<std::string>> decoded;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Field("Token", "token", &Config::token),
            Field("Services", "services", &Config::services),
            Field("Helpers", "credentials_helper", &Config::helpers),
            Field("Mirrors", "filesystem_mirror", &Config::mirrors),
            Field("Decoded", ",decodedFields", &Config::decoded)};
  }
};

const std::vector<std::string> kCorpus = {
    "credentials \"app.example.com\" {\n  token = \"abc\"\n}\n",
    "credentials_helper \"h\" {\n  args = [\"--a\", \"b\"]\n}\n# a comment\n",
    "provider_installation {\n  filesystem_mirror {\n    path = \"/p\"\n    include = [\"a/*\"]\n  "
    "}\n"
    "  direct {\n    exclude = [\"b/*\"]\n  }\n}\n",
    "host \"example.com\" {\n  services = {\n    \"providers.v1\" = \"/p/\"\n  }\n}\n",
    "token = <<EOF\nsecret\nEOF\nservices { a = \"1\" }\nx = [1, 2.5, true, \"s\", [3]]\n",
    "/* block */ filesystem_mirror m { path = \"${x}\" include = [] } // end\n",
    "{\"credentials\": {\"app.example.com\": {\"token\": \"abc\"}}}",
    "{\"credentials_helper\": {\"h\": {\"args\": [\"--a\", \"b\"]}}, \"token\": null}",
    "{\"filesystem_mirror\": [{\"path\": \"/p\", \"include\": [\"a/*\"]}, {\"path\": \"/q\"}]}",
    "{\"services\": {\"providers.v1\": \"/p/\", \"n\": 1.5e3}, \"x\": [1, true, {\"a\": "
    "\"\\u00e9\"}]}",
};

// Bytes that make mutations hit the syntax rather than plain text.
using std::literals::string_view_literals::operator""sv;
constexpr std::string_view kAlphabet = "{}[]=,:.\"\\#/*<-+ \n\t\r\x00\xff\xc3\xa9$eE0x1aTU"sv;

std::string Mutate(std::string s, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 5);
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < steps; ++k) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (op(rng)) {
      case 0:  // replace a byte
        if (!s.empty()) s[at % s.size()] = kAlphabet[rng() % kAlphabet.size()];
        break;
      case 1:  // insert a byte
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), kAlphabet[rng() % kAlphabet.size()]);
        break;
      case 2:  // delete a range
        s.erase(at, rng() % 8);
        break;
      case 3:  // duplicate a range
        s.insert(at, s.substr(at, rng() % 32));
        break;
      case 4:  // a random byte
        if (!s.empty()) s[at % s.size()] = static_cast<char>(rng());
        break;
      default:  // splice in part of another file
        s.insert(at, kCorpus[rng() % kCorpus.size()].substr(0, rng() % 40));
        break;
    }
  }
  return s;
}

// Parses and decodes `src` into both targets; returns a summary of the outcome.
std::string Outcome(const std::string& src) {
  auto file = parse(src);
  if (!file.ok()) {
    EXPECT_FALSE(file.error().Message().empty()) << src;
    return "parse: " + file.error().Message();
  }
  Config config;
  auto err = DecodeObject(&config, file.value());
  std::string out = err ? "decode: " + err->Message() : "ok";
  // The decoder shortens two-key list items in place, so decode a fresh tree the second time.
  auto again = parse(src);
  EXPECT_TRUE(again.ok()) << src;
  Dynamic dyn;
  auto dynErr = again.ok() ? DecodeObject(&dyn, again.value()) : std::nullopt;
  if (err) {
    EXPECT_FALSE(err->Message().empty()) << src;
  }
  if (dynErr) {
    EXPECT_FALSE(dynErr->Message().empty()) << src;
  }
  return out + (dynErr ? " / dynamic: " + dynErr->Message() : " / dynamic ok");
}

TEST(LegacyRobustness, CorpusParsesAndDecodes) {
  for (const std::string& src : kCorpus) {
    auto file = parse(src);
    ASSERT_TRUE(file.ok()) << src << ": " << file.error().Message();
  }
}

TEST(LegacyRobustness, MutationsAndRandomBytes) {
  // A fixed number of inputs, so the test checks the same inputs however busy the machine is.
  const int kRuns = 20000;
  std::mt19937 rng(20261216);
  int parsed = 0;
  for (int runs = 0; runs < kRuns; ++runs) {
    std::string src;
    if (runs % 5 == 0) {
      src.resize(rng() % 64);
      for (char& c : src) c = static_cast<char>(rng());
      if (runs % 10 == 0 && !src.empty()) src[0] = '{';
    } else {
      src = Mutate(kCorpus[rng() % kCorpus.size()], rng);
    }
    const std::string first = Outcome(src);
    if (first.rfind("parse: ", 0) != 0) ++parsed;
    if (runs % 97 == 0) {
      EXPECT_EQ(Outcome(src), first) << src;  // the outcome is deterministic
    }
  }
  RecordProperty("parsed", parsed);
  EXPECT_GT(parsed, kRuns / 20) << "mutations should still parse now and then";
}

}  // namespace
}  // namespace ovpolicy::vyr1
