/*
 * Pins down the cache's exact record text and its behaviour on disk. Most tests write or encode a
 * small schema, compare the bytes with a literal and read them back. The others cover failures,
 * namely schemas that can't be cached, unreadable records and a blocked directory, and many
 * writers racing for one path. Directory listings are compared whole, so a leftover temporary file
 * fails a test.
 */
#include "internal/schemacache/schema_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "internal/archive/testhelper/install_fixtures.h"
#include "testsupport/temp_dir.h"
#include "value/type.h"

namespace ovpolicy::internal::schemacache {
namespace {

using archive::testing::ReadFile;
using archive::testing::Tree;
using archive::testing::WriteFile;
using testsupport::TempDir;
using value::Attribute;
using value::ValueType;

// Builds a new schema on each call and returns it mutable, so a test can spoil its copy without
// touching another's. DataSources stays empty, which also covers the empty-map form of the record.
std::shared_ptr<schemaconvert::ProviderSchema> Sample() {
  auto s = std::make_shared<schemaconvert::ProviderSchema>();
  // Attributes given out of order: the record is in byte order whatever the build order.
  s->Provider =
      ValueType::Object({{"zone", ValueType::String()}, {"api_key", ValueType::String()}});
  s->Resources["thing_b"] = ValueType::Object({{"ports", ValueType::List(ValueType::Number())}});
  s->Resources["thing_a"] = ValueType::Object(
      {{"tags", ValueType::Map(ValueType::String())}, {"id", ValueType::Dynamic()}});
  return s;
}

// Compared byte for byte, so added whitespace or another key order fails. Simple types are plain
// strings; compound ones are arrays that start with their kind, as in ["list","number"].
constexpr const char* kSampleRecord =
    R"({"provider":["object",{"api_key":"string","zone":"string"}],"resources":{"thing_a":["object",{"id":"dynamic","tags":["map","string"]}],"thing_b":["object",{"ports":["list","number"]}]},"data_sources":{}})";

TEST(SchemaCacheTest, WritesCompactSortedRecordAndReadsItBack) {
  TempDir t;
  // None of these directories exist yet, so the write must create the whole chain.
  const std::string path = t.Path() + "/v1/h/ns/t/1.0.0/x.json";
  ASSERT_EQ(WriteCachedProviderSchema(path, Sample()), std::nullopt);
  EXPECT_EQ(ReadFile(path), kSampleRecord);
  auto back = ReadCachedProviderSchema(path);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // Compared with a freshly built sample, so equality has to go by structure and not by identity.
  EXPECT_EQ(back.value()->Provider, Sample()->Provider);
  EXPECT_EQ(back.value()->Resources, Sample()->Resources);
  EXPECT_TRUE(back.value()->DataSources.empty());
  EXPECT_EQ(Tree(t.Path() + "/v1/h/ns/t/1.0.0"),
            std::vector<std::string>{"x.json"});  // no temporary left
}

// A caller may take NotFound to mean "not cached yet", so a truncated record and a directory at
// the path must each fail with some other kind.
TEST(SchemaCacheTest, OnlyAnAbsentRecordIsNotFound) {
  TempDir t;
  auto none = ReadCachedProviderSchema(t.Path() + "/none.json");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Kind(), errors::Kind::NotFound) << none.error().Message();
  WriteFile(t.Path() + "/bad.json", "{");
  auto bad = ReadCachedProviderSchema(t.Path() + "/bad.json");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(errors::Is(bad.error(), errors::Kind::NotFound)) << bad.error().Message();
  std::filesystem::create_directory(t.Path() + "/dir.json");
  auto dir = ReadCachedProviderSchema(t.Path() + "/dir.json");
  ASSERT_FALSE(dir.ok());
  EXPECT_FALSE(errors::Is(dir.error(), errors::Kind::NotFound)) << dir.error().Message();
}

// The optional names appear as a third element after the attributes, here ["b"]; without it the
// type would read back with b required. The attributes are given as b, a and come out as a, b.
TEST(SchemaCacheTest, OptionalAttributesAreWrittenBack) {
  // Provider is left at its default, which is encoded as an object without attributes and not
  // refused as a Nil type.
  auto s = std::make_shared<schemaconvert::ProviderSchema>();
  auto obj = ValueType::ObjectWithOptional({{"b", ValueType::Number()}, {"a", ValueType::String()}},
                                           {"b"});
  ASSERT_TRUE(obj);
  s->DataSources["d"] = ValueType::Object({{"cfg", obj.value()}});
  auto record = EncodeCachedRecord(s);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(
      record.value(),
      R"({"provider":["object",{}],"resources":{},"data_sources":{"d":["object",{"cfg":["object",{"a":"string","b":"number"},["b"]]}]}})");
  auto back = DecodeCachedRecord(record.value());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back.value()->DataSources, s->DataSources);
}

// Puts an uninitialized type in each section in turn, after the null schema. The wanted texts show
// that entries are named and the provider is not.
TEST(SchemaCacheTest, WhatCannotBeCached) {
  auto nilProvider = std::make_shared<schemaconvert::ProviderSchema>();
  nilProvider->Provider = ValueType();
  auto nilResource = Sample();
  nilResource->Resources["broken"] = ValueType();
  auto nilData = Sample();
  nilData->DataSources["gone"] = ValueType();
  const std::pair<schemaconvert::SharedSchema, std::string> cases[] = {
      {nullptr, "cannot cache an empty provider schema"},
      {nilProvider, "cannot cache an uninitialized type"},
      {nilResource, "broken: cannot cache an uninitialized type"},
      {nilData, "gone: cannot cache an uninitialized type"},
  };
  TempDir t;
  for (const auto& [schema, want] : cases) {
    // The directory s doesn't exist, so the empty listing at the end proves that it wasn't created
    // either.
    auto err = WriteCachedProviderSchema(t.Path() + "/s/x.json", schema);
    ASSERT_TRUE(err.has_value()) << want;
    EXPECT_EQ(err->Message(), want);
  }
  EXPECT_EQ(Tree(t.Path()), std::vector<std::string>{});  // checked before anything is made
}

// A regular file stands where a parent directory is needed, so mkdir fails whatever the user's
// permissions, and its error comes back without a prefix.
TEST(SchemaCacheTest, UnmakeableDirectoryFailsTheWrite) {
  TempDir t;
  WriteFile(t.Path() + "/file", "x");
  auto err = WriteCachedProviderSchema(t.Path() + "/file/v1/x.json", Sample());
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Message().starts_with("mkdir " + t.Path() + "/file")) << err->Message();
}

// In the first round eight writers race to create the directories and the file; in the four later
// rounds they replace a file that is already there. Every writer must report success, whichever
// rename came last.
TEST(SchemaCacheTest, ConcurrentWritersLeaveOneCompleteFile) {
  TempDir t;
  const std::string dir = t.Path() + "/v1/h/ns/t/1.0.0";
  const std::string path = dir + "/x.json";
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> writers;
    // Sized up front: each thread assigns only its own element and the vector never reallocates
    // while they run. The results are read after all the joins.
    std::vector<std::optional<errors::Error>> results(8);
    for (int i = 0; i < 8; ++i) {
      // `i` is captured by value because the loop changes it while the threads are starting.
      writers.emplace_back([&, i] { results[i] = WriteCachedProviderSchema(path, Sample()); });
    }
    for (std::thread& w : writers) w.join();
    // gtest evaluates the streamed message only when the check fails, so an empty result is never
    // dereferenced.
    for (const auto& r : results) EXPECT_EQ(r, std::nullopt) << r->Message();
    EXPECT_EQ(ReadFile(path), kSampleRecord);
    EXPECT_EQ(Tree(dir), std::vector<std::string>{"x.json"});  // no .schema-*.tmp
  }
}

}  // namespace
}  // namespace ovpolicy::internal::schemacache
