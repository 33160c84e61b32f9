/*
 * Checks how JSON values are read into C++ structs through tables of fields. A small nested
 * schema, a list of entries that each hold a list of platforms, is filled by reader functions
 * handed to List, and the result is flattened into one string so that values and errors can be
 * compared as text in case tables. The last test reads a map, whose keys are data and not field
 * names.
 */
#include "jsondoc/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::jsondoc {
namespace {

struct Plat {
  std::string os, arch;
};
struct Entry {
  std::string version;
  std::vector<Plat> platforms;
};

// Has the shape List calls for an element: the value, its path for messages and the struct to
// fill. The table points into `p`, so it is built anew on each call.
std::optional<errors::Error> ReadPlat(const Value& v, const Path& path, Plat& p) {
  const Field f[] = {Text("os", &p.os), Text("arch", &p.arch)};
  return ReadObject(v, path, f);
}

std::optional<errors::Error> ReadEntry(const Value& v, const Path& path, Entry& e) {
  const Field f[] = {Text("version", &e.version), List<Plat>("platforms", &e.platforms, ReadPlat)};
  return ReadObject(v, path, f);
}

// The entries of {"versions": [...]} in a compact form, or the error.
std::string Read(const std::string& doc) {
  auto parsed = Parse(doc);
  // The prefix differs from the one below, so a case can tell a syntax error from a value of the
  // wrong type.
  if (!parsed.ok()) return "parse error: " + parsed.error().Message();
  std::vector<Entry> entries;
  const Field f[] = {List<Entry>("versions", &entries, ReadEntry)};
  if (auto err = ReadObject(parsed.value(), {}, f)) return "error: " + err->Message();
  std::string out;
  for (const Entry& e : entries) {
    out += e.version + "(";
    // Each platform is followed by a blank, hence the one before the closing parenthesis in
    // "1.0(linux_amd64 )".
    for (const Plat& p : e.platforms) out += p.os + "_" + p.arch + " ";
    out += ")";
  }
  return out;
}

TEST(RecordTest, KeysAndValues) {
  struct Case {
    std::string doc, want;
  };
  // An empty `want` means that no entries came out and no error either, since Read returns errors
  // in the same string.
  const std::vector<Case> cases = {
      {R"({"versions": [{"version": "1.0", "platforms": [{"os": "linux", "arch": "amd64"}]}]})",
       "1.0(linux_amd64 )"},
      // Keys in other case, unknown keys, and the later of two members for one field.
      {R"({"VERSIONS": [{"Version": "1", "extra": {"x": [1]}, "VERSION": "2"}], "other": 1})",
       "2()"},
      // Whether exact or folded, the later member for a field wins.
      {R"({"versions": [{"version": "a", "Version": "b"}]})", "b()"},
      {R"({"versions": [{"Version": "b", "version": "a"}]})", "a()"},
      // Simple case folding: the Kelvin sign folds to k, the long s to s.
      {"{\"ver\xc5\xbfions\": [{\"version\": \"x\"}]}", "x()"},
      // Missing and null leave fields empty.
      {R"({"versions": [{"version": null, "platforms": null}, {}]})", "()()"},
      {R"({"versions": null})", ""},
      {R"({})", ""},
      {"null", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.doc), c.want) << c.doc;
}

TEST(RecordTest, WrongTypesNameThePath) {
  struct Case {
    std::string doc, want;
  };
  // Paths repeat a key as the document spells it, capital included, and count from zero: the
  // fourth case fails in the second entry's first platform.
  const std::vector<Case> cases = {
      {R"([])", "error: cannot read the document: expected an object, found an array"},
      {R"({"versions": {}})",
       "error: cannot read \"versions\": expected an array, found an object"},
      {R"({"versions": [{"version": 1}]})",
       "error: cannot read \"versions[0].version\": expected a string, found a number"},
      {R"({"Versions": [{}, {"platforms": [{"os": true}]}]})",
       "error: cannot read \"Versions[1].platforms[0].os\": expected a string, found a boolean"},
      {R"({"versions": ["1.0"]})",
       "error: cannot read \"versions[0]\": expected an object, found a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.doc), c.want) << c.doc;
}

TEST(RecordTest, MapsTakeTheirKeysExactly) {
  struct Cred {
    std::string token;
  };
  std::map<std::string, Cred> creds;
  // The two hosts differ only in case and must stay two entries, while "Credentials" and "TOKEN"
  // are field names and still match in another case.
  auto parsed = Parse(R"({"Credentials": {"Host.A": {"TOKEN": "t1"}, "host.a": {"token": "t2"}}})");
  ASSERT_TRUE(parsed.ok());
  const Field f[] = {
      Map<Cred>("credentials", &creds, [](const Value& v, const Path& path, Cred& c) {
        const Field inner[] = {Text("token", &c.token)};
        return ReadObject(v, path, inner);
      })};
  ASSERT_FALSE(ReadObject(parsed.value(), {}, f).has_value());
  // Checked before the lookups, because operator[] inserts a key that is absent.
  ASSERT_EQ(creds.size(), 2u);
  EXPECT_EQ(creds["Host.A"].token, "t1");
  EXPECT_EQ(creds["host.a"].token, "t2");
}

}  // namespace
}  // namespace ovpolicy::jsondoc
