/*
 * Drives an Acquirer against a filesystem mirror in a temporary directory, with only the provider
 * launch faked. Rig writes the mirror, and its Fetch counts starts, records versions, and fails or
 * waits as the test has set up, so the start count tells a cache hit from a fetch. A test must
 * fill the Rig's failure settings and latch before it calls SchemasForRange, because worker
 * threads read them without a lock. The cases cover caching, pinning, the choice of reported
 * failure, cancellation, damaged caches, overrides and default directories.
 */
#include "internal/providerschema/acquirer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>

#include "digest/sha256.h"
#include "http/testserver/scoped_env.h"
#include "internal/archive/testhelper/install_fixtures.h"
#include "internal/schemacache/schema_cache.h"
#include "ovaddr/provider.h"
#include "platform/platform.h"
#include "strings/hex.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::internal::providerschema {
namespace {

using archive::testing::ReadFile;
using archive::testing::Tree;
using archive::testing::WriteFile;
using archive::testing::ZipBytes;
using http::testserver::ScopedEnv;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

const std::string kPlat(platform::kPlatform);

// A filesystem mirror holding releases of example.test/acme/w, and an acquirer whose provider
// launch is replaced by a fake that reads the version out of the executable it is given.
struct Rig {
  // The mirror holds an index.json listing the versions and, for each release, a VERSION.json that
  // points at w-VERSION.zip. An empty version list still gives an index, with nothing in it.
  explicit Rig(const Strings& versions, const std::string& provider = "example.test/acme/w")
      : dir(provider) {
    auto cfg = std::make_shared<cliconfig::CLIConfig>();
    cliconfig::Mirror m;
    m.Location = tmp.Path() + "/mirror";
    cfg->Mirrors.push_back(m);
    config = cfg;
    std::string index;
    for (const std::string& v : versions) {
      index += std::string(index.empty() ? "" : ",") + "\"" + v + "\":{}";
      // The script's second line carries the version, so the installed executable alone tells
      // Fetch which release it was given.
      const std::string zip = ZipBytes({{"orvane-provider-w", "#!/bin/sh\n# " + v + "\n"}});
      WriteFile(m.Location + "/" + dir + "/w-" + v + ".zip", zip);
      WriteFile(m.Location + "/" + dir + "/" + v + ".json",
                "{\"archives\":{\"" + kPlat + "\":{\"url\":\"w-" + v + ".zip\",\"hashes\":[\"zh:" +
                    strings::HexEncode(digest::Sha256Of(zip)) + "\"]}}}");
    }
    WriteFile(m.Location + "/" + dir + "/index.json", "{\"versions\":{" + index + "}}");
    // The callback captures this, so a Rig must stay where it was built.
    acq = NewAcquirer(
        tmp.Path() + "/plugins", config,
        [this](const trace::Context& ctx, const std::string& exe) { return Fetch(ctx, exe); });
    // Placed outside the plugin cache, so that a test can delete one cache and keep the other.
    acq.SchemaCacheDir = tmp.Path() + "/schemas";
  }

  errors::Result<schemaconvert::SharedSchema> Fetch(const trace::Context& ctx,
                                                    const std::string& exe) {
    ++starts;
    const std::string text = ReadFile(exe);
    // For version 1.0.0 the text has 18 characters and the marker is at 10, so 18 - 10 - 3 = 5
    // characters are taken from position 12, leaving out the final newline.
    const std::string version = text.substr(text.find("# ") + 2, text.size() - text.find("# ") - 3);
    {
      std::lock_guard<std::mutex> lock(mu);
      fetched.push_back(version);
    }
    // The latch waits for two arrivals, so it may be set only where two releases are fetched; a
    // lone fetch would wait for ever.
    if (both) both->arrive_and_wait();  // both releases are being fetched before either ends
    auto it = failures.find(version);
    if (it != failures.end()) {
      failed = true;
      return errors::Error(it->second);
    }
    // Ends only by cancellation: if the failing release did not cancel this one, the test would
    // hang.
    if (waitForCancel.count(version)) {
      while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return *ctx.Err();
    }
    if (failLate.count(version)) {
      // Fails on its own after another release failed, unless that failure cancelled it.
      while (!failed && !ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (auto err = ctx.Err()) return *err;
      return errors::Error("late " + version);
    }
    auto s = std::make_shared<schemaconvert::ProviderSchema>();
    s->Resources["w_" + version] = value::ValueType::Object({{"id", value::ValueType::String()}});
    return schemaconvert::SharedSchema(s);
  }

  Strings Versions(const std::vector<VersionedSchema>& got) const {
    Strings out;
    for (const VersionedSchema& v : got) {
      out.push_back(v.Version);
      EXPECT_NE(v.Schema, nullptr);
    }
    return out;
  }
  std::string CacheFile(const std::string& v) const {
    return tmp.Path() + "/schemas/v1/" + dir + "/" + v + "/" + kPlat + ".json";
  }

  TempDir tmp;
  std::string dir;
  std::shared_ptr<const cliconfig::CLIConfig> config;
  Acquirer acq;
  std::atomic<int> starts{0};
  std::mutex mu;
  Strings fetched;
  std::map<std::string, std::string> failures;
  std::set<std::string> waitForCancel;
  std::set<std::string> failLate;
  std::atomic<bool> failed{false};
  std::unique_ptr<std::latch> both;
};

TEST(AcquirerTest, RangeGivesLowestAndHighestThenComesFromTheCache) {
  Rig r({"1.0.0", "1.5.0", "2.0.0", "3.0.0-beta"});
  auto got = r.acq.SchemasForRange({}, "example.test/acme/w", ">= 1.0");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(r.Versions(got.value()), (Strings{"1.0.0", "2.0.0"}));
  EXPECT_TRUE(got.value()[1].Schema->Resources.count("w_2.0.0"));
  // Two starts for four releases: 1.5.0 lies between the lowest and the highest match, and the
  // range does not select the pre-release 3.0.0-beta.
  EXPECT_EQ(r.starts, 2);
  EXPECT_EQ(
      ReadFile(r.CacheFile("2.0.0")),
      R"({"provider":["object",{}],"resources":{"w_2.0.0":["object",{"id":"string"}]},"data_sources":{}})");

  // Without its mirror record and the installed plugins, 1.0.0 could not be installed again, so
  // success shows that the schema cache was used. The index stays because a range still needs the
  // listing.
  std::filesystem::remove_all(r.tmp.Path() + "/mirror/" + r.dir + "/1.0.0.json");
  std::filesystem::remove_all(r.tmp.Path() + "/plugins");
  auto again = r.acq.SchemasForRange({}, "example.test/acme/w", ">= 1.0");
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(r.Versions(again.value()), (Strings{"1.0.0", "2.0.0"}));
  EXPECT_EQ(r.starts, 2);  // neither installed nor started

  // With the whole mirror gone, only a pin can succeed: "1.0" stands for exactly 1.0.0, which is
  // already cached.
  std::filesystem::remove_all(r.tmp.Path() + "/mirror");
  auto pinned = r.acq.SchemasForRange({}, "example.test/acme/w", "1.0");  // no listing needed
  ASSERT_TRUE(pinned.ok()) << pinned.error().Message();
  EXPECT_EQ(r.Versions(pinned.value()), Strings{"1.0.0"});
  EXPECT_EQ(r.starts, 2);
}

TEST(AcquirerTest, PinnedReleaseNeedsNoListing) {
  Rig r({"1.2.0", "1.3.0"});
  // Listing versions fails without the index, so each success below shows that the constraint was
  // recognised as a pin.
  std::filesystem::remove(r.tmp.Path() + "/mirror/" + r.dir + "/index.json");
  for (const char* c : {"1.2", ">= 1.0, 1.2.0", " =1.2.0 "}) {
    auto got = r.acq.SchemasForRange({}, "example.test/acme/w", c);
    ASSERT_TRUE(got.ok()) << c << ": " << got.error().Message();
    EXPECT_EQ(r.Versions(got.value()), Strings{"1.2.0"}) << c;
  }
  EXPECT_EQ(r.starts, 1);  // the later calls read the cache
  // Two different exact versions do not make a pin, so this call goes to the listing and fails on
  // the missing index.
  auto unpinned = r.acq.SchemasForRange({}, "example.test/acme/w", "1.2.0, 1.3.0");
  ASSERT_FALSE(unpinned.ok());
  EXPECT_TRUE(unpinned.error().Message().starts_with("reading mirror index for acme/w: "))
      << unpinned.error().Message();
}

// Both releases run at once in each case, and the error must name the lowest one that failed,
// whichever failure came first.
TEST(AcquirerTest, FailuresNameTheLowestFailingRelease) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> failures;
    std::set<std::string> waitForCancel;
    std::set<std::string> failLate;
    std::string want;
  };
  const Case cases[] = {
      {"upper fails",
       {{"2.0.0", "boom 2"}},
       {},
       {},
       "acquiring example.test/acme/w v2.0.0: boom 2"},
      {"both fail",
       {{"1.0.0", "boom 1"}, {"2.0.0", "boom 2"}},
       {},
       {},
       "acquiring example.test/acme/w v1.0.0: boom 1"},
      {"upper cancelled by lower",
       {{"1.0.0", "boom 1"}},
       {"2.0.0"},
       {},
       "acquiring example.test/acme/w v1.0.0: boom 1"},
      // The upper failure comes first and leaves the lower fetch running to its own end.
      {"lower fails after upper",
       {{"2.0.0", "boom 2"}},
       {},
       {"1.0.0"},
       "acquiring example.test/acme/w v1.0.0: late 1.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r({"1.0.0", "2.0.0"});
    r.failures = c.failures;
    r.waitForCancel = c.waitForCancel;
    r.failLate = c.failLate;
    // Holds both fetches until each has started; otherwise a quick failure of 1.0.0 could stop
    // 2.0.0 before it ran, and its wait for cancellation would go untested.
    r.both = std::make_unique<std::latch>(2);
    auto got = r.acq.SchemasForRange({}, "example.test/acme/w", "");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
    // 2.0.0 fails or is cancelled in each case, so its schema must not reach the cache.
    EXPECT_FALSE(std::filesystem::exists(r.CacheFile("2.0.0")));
  }
}

TEST(AcquirerTest, CallerCancellationIsReportedForTheSource) {
  Rig r({"1.0.0"});
  std::stop_source stop;
  // Stopped before the call, so nothing starts and no release fails; the message therefore names
  // the source without a version.
  stop.request_stop();
  auto got = r.acq.SchemasForRange(trace::Context().WithStopToken(stop.get_token()),
                                   "example.test/acme/w", "1.0.0");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "acquiring example.test/acme/w: context cancelled");
  EXPECT_TRUE(errors::Is(got.error(), errors::Kind::Cancelled));
  EXPECT_EQ(r.starts, 0);
}

TEST(AcquirerTest, DamagedOrUnwritableCacheOnlyCostsAFetch) {
  // Records that do not read, and records that read but hold types no provider gives.
  for (const char* damaged : {
           R"({})",
           R"({"provider":"string","resources":{},"data_sources":{}})",
           R"({"provider":["object",{}],"resources":{"w_a":["object",{}],"w_b":"string"}})",
           R"({"provider":["object",{}],"data_sources":{"w_d":["list","string"]}})",
       }) {
    SCOPED_TRACE(damaged);
    Rig r({"1.0.0"});
    WriteFile(r.CacheFile("1.0.0"), damaged);
    auto got = r.acq.SchemasForRange({}, "example.test/acme/w", "1.0.0");
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(r.starts, 1);
    EXPECT_TRUE(got.value()[0].Schema->Resources.count("w_1.0.0"));
    EXPECT_TRUE(schemacache::ReadCachedProviderSchema(r.CacheFile("1.0.0"))
                    .ok());  // replaced by a valid record
    // Some damaged records read without an error, so the check above could pass on the old file;
    // the content must have changed too.
    EXPECT_NE(ReadFile(r.CacheFile("1.0.0")), damaged);
  }
  {
    Rig r({"1.0.0"});
    // A regular file stands where a directory is needed, so no cache file can be read or written
    // below it.
    WriteFile(r.tmp.Path() + "/blocker", "x");
    r.acq.SchemaCacheDir = r.tmp.Path() + "/blocker/schemas";
    auto got = r.acq.SchemasForRange({}, "example.test/acme/w", "1.0.0");
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(r.Versions(got.value()), Strings{"1.0.0"});
  }
  {
    Rig r({"1.0.0"});
    r.acq.SchemaCacheDir.clear();
    EXPECT_EQ(r.acq.SchemaCachePath("example.test", "acme", "w", "1.0.0"), "");
    // Both rounds ask the provider: an installed executable may be reused, but nothing keeps its
    // schema.
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(r.acq.SchemasForRange({}, "example.test/acme/w", "1.0.0").ok());
    EXPECT_EQ(r.starts, 2);
    EXPECT_FALSE(std::filesystem::exists(r.tmp.Path() + "/schemas"));
  }
}

TEST(AcquirerTest, DevOverrideIgnoresConstraintAndCaches) {
  Rig r({});
  auto cfg = std::make_shared<cliconfig::CLIConfig>();
  cfg->DevOverrides["example.test/acme/w"] = r.tmp.Path() + "/dev";
  WriteFile(r.tmp.Path() + "/dev/orvane-provider-w", "#!/bin/sh\n# dev\n");
  // The acquirer shares cfg, so the later edit of DevOverrides takes effect without setting Config
  // again.
  r.acq.Config = cfg;
  // This text does not parse as a constraint, so success shows that an override returns before
  // parsing it.
  auto got = r.acq.SchemasForRange({}, "example.test/acme/w", "not a constraint");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(r.Versions(got.value()), Strings{""});
  EXPECT_EQ(r.fetched, Strings{"dev"});
  EXPECT_FALSE(std::filesystem::exists(r.tmp.Path() + "/schemas"));
  EXPECT_FALSE(std::filesystem::exists(r.tmp.Path() + "/plugins"));

  cfg->DevOverrides["example.test/acme/w"] = r.tmp.Path() + "/empty";
  std::filesystem::create_directories(r.tmp.Path() + "/empty");
  auto none = r.acq.SchemasForRange({}, "example.test/acme/w", "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(
      none.error().Message(),
      "dev override for example.test/acme/w: no provider executable in " + r.tmp.Path() + "/empty");
}

TEST(AcquirerTest, OnePartSourceUsesTheDefaultHostAndNamespace) {
  const std::string host = ovaddr::DefaultProviderRegistryHost().String();
  // The mirror directory is the full address that the short source "w" must expand to; a wrong
  // default host or namespace would find no release.
  Rig r({"1.0.0"}, host + "/merrowin/w");
  auto got = r.acq.SchemasForRange({}, "w", "");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(r.Versions(got.value()), Strings{"1.0.0"});
  EXPECT_TRUE(std::filesystem::exists(r.CacheFile("1.0.0")));
}

TEST(AcquirerTest, SourceConstraintAndSelectionErrors) {
  Rig r({"1.0.0", "2.0.0-rc1"});
  // An empty first field marks the case with the malformed source; the others use the good source
  // with that constraint. For "> 1.0.0", 2.0.0-rc1 is higher but a pre-release, so nothing
  // matches.
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid provider source \"a/b/c/d\": "},
      {">>1", "example.test/acme/w: invalid version constraint \">>1\": Malformed constraint: >>1"},
      {"> 1.0.0", "example.test/acme/w: no released version matches \"> 1.0.0\" for " + kPlat},
  };
  for (const auto& [constraint, want] : cases) {
    auto got = r.acq.SchemasForRange({}, constraint.empty() ? "a/b/c/d" : "example.test/acme/w",
                                     constraint);
    ASSERT_FALSE(got.ok()) << want;
    EXPECT_TRUE(got.error().Message().starts_with(want)) << got.error().Message();
  }
  EXPECT_EQ(r.starts, 0);
  auto rc = r.acq.SchemasForRange({}, "example.test/acme/w",
                                  "2.0.0-rc1");  // pinning reaches pre-releases
  ASSERT_TRUE(rc.ok()) << rc.error().Message();
  EXPECT_EQ(r.Versions(rc.value()), Strings{"2.0.0-rc1"});
}

TEST(AcquirerTest, DefaultDirectories) {
  TempDir t;
  ScopedEnv xdg("XDG_CACHE_HOME", t.Path() + "/xdg");
  {
    ScopedEnv dir("OV_PLUGIN_CACHE_DIR", "");
    EXPECT_EQ(DefaultCacheDir(), t.Path() + "/xdg/ovpolicy/plugin-cache");
    EXPECT_EQ(PrivateCacheBase(), "");
  }
  {
    // A relative path with a trailing slash must come back unchanged, and this variable must not
    // move the schema cache.
    ScopedEnv dir("OV_PLUGIN_CACHE_DIR", "rel/../plugins/");
    EXPECT_EQ(DefaultCacheDir(), "rel/../plugins/");
    EXPECT_EQ(DefaultSchemaCacheDir(), t.Path() + "/xdg/ovpolicy/schema-cache");
  }
  ScopedEnv noXdg("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv noHome("HOME", std::nullopt);
  ScopedEnv tmp("TMPDIR", t.Path() + "/tmp");
  // Without a cache directory of the user's, the caches lie in a directory of the user's own.
  const std::string own = t.Path() + "/tmp/ovpolicy-" + std::to_string(::geteuid());
  EXPECT_EQ(PrivateCacheBase(), own);
  EXPECT_EQ(DefaultCacheDir(), own + "/ovpolicy/plugin-cache");
  EXPECT_EQ(DefaultSchemaCacheDir(), own + "/ovpolicy/schema-cache");
  // The null configuration and the omitted fetcher are both replaced by defaults, so the fields
  // can be used without a check.
  const Acquirer a = NewAcquirer("/p", nullptr);
  EXPECT_EQ(a.SchemaCacheDir, "/p/.ovpolicy-schema-cache");
  EXPECT_EQ(a.CacheDir, "/p");
  ASSERT_TRUE(a.Fetch);  // the provider launch
  ASSERT_NE(a.Config, nullptr);
  EXPECT_TRUE(a.Config->Mirrors.empty());
}

}  // namespace
}  // namespace ovpolicy::internal::providerschema
