/*
 * Runs whole installations against a scripted local HTTPS server and checks the returned error or
 * path, the requests made and the files left in the plugin cache. Each Rig bundles a server, a
 * Registry with a short retry step and a temporary cache root; Script loads it with metadata,
 * archive answers, a checksum list and a signature, and Install then drives the client. The
 * signing keys are shared by the whole suite and must exist before Script is called. Request
 * counts matter throughout: one clean installation makes four, so more or fewer show a retry, an
 * early stop or a reused release.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "digest/sha256.h"
#include "http/testserver/fixture_ca.h"
#include "http/testserver/scoped_env.h"
#include "http/testserver/scripted.h"
#include "internal/archive/testhelper/install_fixtures.h"
#include "internal/registry/registry.h"
#include "platform/platform.h"
#include "strings/hex.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::internal::registry {
namespace {

using namespace std::chrono_literals;
using archive::testing::ReadFile;
using archive::testing::Tree;
using archive::testing::WriteFile;
using archive::testing::ZipBytes;
using http::testserver::ScriptedResponse;
using http::testserver::ScriptedServer;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

// Quotes a string for the hand-built metadata. Armored keys span several lines, so line breaks
// have to be escaped; other control characters pass through unchanged and must not be used here.
std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

// Set for the time of the suite only; Rig::Script reads it for the default key and for signing.
archive::testing::Gpg* gpg_ = nullptr;

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    http::GlobalInit();
    // The first key is the one the scripted metadata offers by default. The second signs lists
    // that the offered key must then fail to verify.
    gpg_ = new archive::testing::Gpg();
    gpg_->GenKey("registry@example.test");
    gpg_->GenKey("stranger@example.test");
  }
  static void TearDownTestSuite() {
    delete gpg_;
    gpg_ = nullptr;
  }
};

// One registry server with one scripted release, and a plugin cache.
struct Rig {
  Rig() {
    env_ = http::testserver::IsolatedHttpEnvironment(http::testserver::FixtureCa::Get().CaFile);
    server_.Start();
    registry_ =
        std::make_unique<Registry>(std::make_shared<const http::Client>(RegistryClientOptions()));
    // Answers the base URL directly, so no discovery request is made and the host example.test is
    // never contacted. That is why the request log starts with the package metadata.
    registry_->ProvidersBaseFunc = [this](std::string_view) {
      return server_.Url("/v1/providers/");
    };
    // Keeps failing cases quick: three attempts wait 20 and 40 ms, 60 ms in all.
    registry_->RetryStep = 20ms;
    root_ = tmp_.Path() + "/plugins";
    // The executable sits in a subdirectory of the archive, while Installed() expects it directly
    // in the release directory, so each successful installation also checks that unpacking drops
    // the folder.
    zip_ = ZipBytes({{"d/", ""}, {"d/orvane-provider-w_v1.0.0", "#!/bin/sh\n"}, {"README", "hi"}});
    const auto d = digest::Sha256Of(zip_);
    shasum_ = strings::HexEncode(d);
  }
  // Scripts a release: its metadata (`shasum`, `keys`), the archive answers, the list and its
  // signature by `signer`.
  void Script(std::vector<ScriptedResponse> archive, std::string shasum = "",
              std::vector<std::string> keys = {}, std::string list = "",
              const std::string& signer = "registry@example.test") {
    // An empty argument stands for the value that makes the installation succeed, so an empty
    // checksum cannot be scripted this way. A blank key can: {""} is a list with one element and
    // is kept.
    if (shasum.empty()) shasum = shasum_;
    if (keys.empty()) keys = {gpg_->Armor("registry@example.test")};
    // Uses the real digest and not the shasum argument, so a test can let the metadata and the
    // list disagree.
    if (list.empty()) list = shasum_ + "  w_1.0.0.zip\n";
    std::string keyJson;
    for (const std::string& k : keys)
      keyJson += std::string(keyJson.empty() ? "" : ",") + "{\"ascii_armor\":" + JsonText(k) + "}";
    const std::string meta = "{\"download_url\":\"" + server_.Url("/w.zip") + "\",\"shasum\":\"" +
                             shasum + "\",\"filename\":\"w_1.0.0.zip\",\"shasums_url\":\"" +
                             server_.Url("/SHASUMS") + "\",\"shasums_signature_url\":\"" +
                             server_.Url("/SHASUMS.sig") +
                             "\",\"signing_keys\":{\"gpg_public_keys\":[" + keyJson + "]}}";
    // The path has to match what FindPackage builds from the base URL, the provider, the version
    // and the platform.
    server_.Add("/v1/providers/acme/w/1.0.0/download/" + std::string(platform::kOS) + "/" +
                    std::string(platform::kArch),
                {{200, "", -1, 0ms, meta}});
    server_.Add("/w.zip", std::move(archive));
    server_.Add("/SHASUMS", {{200, "", -1, 0ms, list}});
    // Signs whatever list was scripted, even one with a wrong entry. Such cases get past the
    // signature check and fail at the later comparison, which is the step they are after.
    server_.Add("/SHASUMS.sig", {{200, "", -1, 0ms, gpg_->Sign(signer, list)}});
  }
  errors::Result<std::string> Install() {
    return registry_->Install({}, "example.test", "acme", "w", "1.0.0", root_);
  }
  std::string ReleaseDir() const {
    return root_ + "/example.test/acme/w/1.0.0/" + std::string(platform::kPlatform);
  }
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Log()) out.push_back(r.Target);
    return out;
  }
  // The complete tree after a success, in the order Tree reports it, with directories ending in a
  // slash. Comparing all of it also catches a temporary archive left in the root.
  Strings Installed() const {
    const std::string p = "example.test/acme/w/1.0.0/" + std::string(platform::kPlatform);
    return {"example.test/",
            "example.test/acme/",
            "example.test/acme/w/",
            "example.test/acme/w/1.0.0/",
            p + "/",
            p + "/.ovpolicy-release.json",
            p + "/README",
            p + "/orvane-provider-w_v1.0.0"};
  }

  // Members are destroyed in reverse order, so the client and the server are gone before the
  // environment variables are restored.
  std::vector<std::unique_ptr<http::testserver::ScopedEnv>> env_;
  ScriptedServer server_{true};
  std::unique_ptr<Registry> registry_;
  TempDir tmp_;
  std::string root_, zip_, shasum_;
};

const std::string kMeta = "/v1/providers/acme/w/1.0.0/download/" + std::string(platform::kOS) +
                          "/" + std::string(platform::kArch);

TEST_F(InstallTest, InstallsOnceThenReusesWithoutRequests) {
  Rig r;
  r.Script({{200, "", -1, 0ms, r.zip_}});
  auto exe = r.Install();
  ASSERT_TRUE(exe.ok()) << exe.error().Message();
  EXPECT_EQ(exe.value(), r.ReleaseDir() + "/orvane-provider-w_v1.0.0");
  // The order matters as well as the number: the archive is fetched before the checksum list and
  // its signature.
  EXPECT_EQ(r.Targets(), (Strings{kMeta, "/w.zip", "/SHASUMS", "/SHASUMS.sig"}));
  EXPECT_EQ(Tree(r.root_), r.Installed());
  struct stat st {};
  ASSERT_EQ(::stat(exe.value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  auto again = r.Install();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), exe.value());
  EXPECT_EQ(r.Targets().size(), 4u);  // no request
}

TEST_F(InstallTest, OurChangedReleaseIsInstalledAgainOneMadeByHandIsUsedAsFound) {
  Rig r;
  r.Script({{200, "", -1, 0ms, r.zip_}});
  ASSERT_TRUE(r.Install().ok());
  // The record from our installation stays in place but no longer agrees with the file, so the
  // release has to be fetched again: four requests become eight.
  WriteFile(r.ReleaseDir() + "/orvane-provider-w_v1.0.0", "#!/bin/sh\nevil\n");
  auto exe = r.Install();
  ASSERT_TRUE(exe.ok()) << exe.error().Message();
  EXPECT_EQ(ReadFile(exe.value()), "#!/bin/sh\n");
  EXPECT_EQ(r.Targets().size(), 8u);
  EXPECT_EQ(Tree(r.root_), r.Installed());
  // Our record with the executable gone: installed again as well.
  std::filesystem::remove(exe.value());
  ASSERT_TRUE(r.Install().ok());
  EXPECT_EQ(r.Targets().size(), 12u);
  EXPECT_EQ(Tree(r.root_), r.Installed());

  // Removing the whole directory takes our record with it. What is written next has none and so
  // counts as made by someone else, which is used unchecked and without a request.
  std::filesystem::remove_all(r.ReleaseDir());
  WriteFile(r.ReleaseDir() + "/orvane-provider-by-hand", "x");
  auto byHand = r.Install();
  ASSERT_TRUE(byHand.ok()) << byHand.error().Message();
  EXPECT_EQ(byHand.value(), r.ReleaseDir() + "/orvane-provider-by-hand");
  EXPECT_EQ(ReadFile(byHand.value()), "x");
  EXPECT_EQ(r.Targets().size(), 12u) << "no request";
}

TEST_F(InstallTest, ADirectoryNamedLikeTheExecutableDoesNotCount) {
  Rig r;
  // The name has the prefix of an executable, but it belongs to a directory. Four requests below
  // show that it was not taken for a release in place.
  std::filesystem::create_directories(r.ReleaseDir() + "/orvane-provider-dir");
  r.Script({{200, "", -1, 0ms, r.zip_}});
  auto exe = r.Install();
  ASSERT_TRUE(exe.ok()) << exe.error().Message();
  EXPECT_EQ(r.Targets().size(), 4u);
}

TEST_F(InstallTest, RetriesWaitAndSucceed) {
  Rig r;
  // The answers are given in turn, one for each request, so the third attempt is the first to
  // receive the archive.
  r.Script({{502, "", -1, 0ms, "bad"}, {502, "", -1, 0ms, "bad"}, {200, "", -1, 0ms, r.zip_}});
  // A longer step than the rig's, so that the waits stand out clearly from the time the requests
  // take.
  r.registry_->RetryStep = 250ms;
  auto exe = r.Install();
  ASSERT_TRUE(exe.ok()) << exe.error().Message();
  const auto log = r.server_.Log();
  // One metadata request, three for the archive and two for the list and its signature.
  ASSERT_EQ(log.size(), 6u);
  // Entry 0 is the metadata, so entries 1 to 3 are the archive attempts. The waits are one step
  // and then two, 250 and 500 ms; only lower bounds are checked, since a busy machine can make the
  // gaps longer.
  EXPECT_GE(log[2].At - log[1].At, 250ms);
  EXPECT_GE(log[3].At - log[2].At, 500ms);
  EXPECT_EQ(Tree(r.root_), r.Installed());
}

TEST_F(InstallTest, FailuresLeaveNothingBehind) {
  // Supplies the archive and its digest for the table, which is built before the rigs of its
  // cases. This relies on ZipBytes giving the same bytes each time.
  Rig probe;
  const std::string zip = probe.zip_, sum = probe.shasum_;
  const std::string key = gpg_->Armor("registry@example.test");
  const std::string release = "acme/w 1.0.0";
  // Empty strings and lists select the defaults of Rig::Script, so a row spells out only what
  // differs from a good release.
  struct Case {
    std::string name;
    std::vector<ScriptedResponse> archive;
    std::string shasum;
    std::vector<std::string> keys;
    std::string list;
    std::string signer;
    // Counts requests for the archive alone: 1 shows a failure that is not retried, 3 one that
    // used up the attempts.
    std::size_t archiveRequests;
    std::string want;  // the message, up to its end or to a variable part
    bool installed = false;
  };
  // The two truncated rows differ in how the cut shows. With a declared length the transport
  // notices that bytes are missing, and a second attempt succeeds. Without one, the first 10 bytes
  // look like a complete body, so only the checksum reveals the cut, and that failure is final.
  // The single 503 answer serves all three attempts.
  const Case cases[] = {
      {"digest mismatch",
       {{200, "", -1, 0ms, zip + "x"}},
       "",
       {},
       "",
       "",
       1,
       "checksum mismatch for w_1.0.0.zip: got "},
      {"padded registry value",
       {{200, "", -1, 0ms, zip}},
       sum + " ",
       {},
       "",
       "",
       1,
       "checksum mismatch for w_1.0.0.zip: got " + sum + ", want " + sum + " "},
      {"truncated with a length",
       {{200, "", 10, 0ms, zip}, {200, "", -1, 0ms, zip}},
       "",
       {},
       "",
       "",
       2,
       "",
       true},
      {"truncated without a length",
       {{200, "", 10, 0ms, zip, true}},
       "",
       {},
       "",
       "",
       1,
       "checksum mismatch for w_1.0.0.zip: got " +
           strings::HexEncode(digest::Sha256Of(zip.substr(0, 10))) + ", want " + sum},
      {"always 503",
       {{503, "", -1, 0ms, ""}},
       "",
       {},
       "",
       "",
       3,
       "downloading w_1.0.0.zip failed after 3 attempts: downloading https://"},
      {"404", {{404, "", -1, 0ms, ""}}, "", {}, "", "", 1, "downloading https://"},
      {"no signing keys",
       {{200, "", -1, 0ms, zip}},
       "",
       {""},
       "",
       "",
       1,
       "verifying " + release + ": no signing keys provided"},
      {"garbage first armor",
       {{200, "", -1, 0ms, zip}},
       "",
       {"garbage", key},
       "",
       "",
       1,
       "verifying " + release + ": reading signing key: "},
      {"foreign key",
       {{200, "", -1, 0ms, zip}},
       "",
       {},
       "",
       "stranger@example.test",
       1,
       "verifying " + release + ": SHASUMS signature verification failed: "},
      {"third field",
       {{200, "", -1, 0ms, zip}},
       "",
       {},
       sum + "  w_1.0.0.zip x\n",
       "",
       1,
       "verifying " + release + ": package w_1.0.0.zip is not listed in the signed SHASUMS"},
      {"listed differently",
       {{200, "", -1, 0ms, zip}},
       "",
       {},
       std::string(64, 'a') + "  w_1.0.0.zip\n",
       "",
       1,
       "verifying " + release + ": package checksum " + sum +
           " does not match signed SHASUMS entry " + std::string(64, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.Script(c.archive, c.shasum, c.keys, c.list,
             c.signer.empty() ? "registry@example.test" : c.signer);
    auto exe = r.Install();
    std::size_t archiveRequests = 0;
    // The comparison adds 1 for each request of the archive and 0 for the others.
    for (const std::string& t : r.Targets()) archiveRequests += t == "/w.zip";
    EXPECT_EQ(archiveRequests, c.archiveRequests);
    if (c.installed) {
      ASSERT_TRUE(exe.ok()) << exe.error().Message();
      EXPECT_EQ(Tree(r.root_), r.Installed());
      continue;
    }
    ASSERT_FALSE(exe.ok());
    EXPECT_TRUE(exe.error().Message().starts_with(c.want)) << exe.error().Message();
    // These failures come before unpacking, so not even the parent directories of the release have
    // been created.
    EXPECT_EQ(Tree(r.root_), Strings{});  // no temporary archive, no release
  }
}

TEST_F(InstallTest, OneDownloadSaysWhetherItsFailureIsRetryable) {
  struct Case {
    std::string name;
    ScriptedResponse answer;
    std::size_t maxArchiveBytes;
    bool retryable;
    std::string want;  // the start of the message
  };
  // The rows cover both sides of the mark. The last one sends 64 bytes against a bound of 16,
  // while the others have 1 MiB to spare and fail for another reason.
  const Case cases[] = {
      {"503", {503, "", -1, 0ms, ""}, 1u << 20, true, "downloading https://"},
      {"429", {429, "", -1, 0ms, ""}, 1u << 20, true, "downloading https://"},
      {"404", {404, "", -1, 0ms, ""}, 1u << 20, false, "downloading https://"},
      {"body cut short", {200, "", 10, 0ms, std::string(64, 'z')}, 1u << 20, true, ""},
      {"archive past its bound",
       {200, "", -1, 0ms, std::string(64, 'z')},
       16,
       false,
       "archive w_1.0.0.zip is larger than 16 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.registry_->Bounds.MaxArchiveBytes = c.maxArchiveBytes;
    r.server_.Add("/w.zip", {c.answer});
    std::filesystem::create_directories(r.root_);
    // Only the URL, the checksum and the file name are filled in; the signature URLs and keys stay
    // empty because DownloadOnce does not read them.
    const PackageMeta meta{r.server_.Url("/w.zip"), r.shasum_, "w_1.0.0.zip", "", "", {}};
    auto got = r.registry_->DownloadOnce({}, meta, r.root_);
    ASSERT_FALSE(got.ok());
    const errors::Error& err = got.error();
    EXPECT_TRUE(err.Message().starts_with(c.want)) << err.Message();
    EXPECT_EQ(err.Kind() == errors::Kind::Retryable, c.retryable) << err.Message();
    if (c.retryable) {
      // The mark wraps the failure itself, message unchanged.
      ASSERT_NE(err.Cause(), nullptr);
      EXPECT_EQ(err.Cause()->Message(), err.Message());
      // The cause must not carry the mark itself, or Download would hand a retryable error to its
      // caller after the last attempt.
      EXPECT_NE(err.Cause()->Kind(), errors::Kind::Retryable);
    }
    EXPECT_EQ(Tree(r.root_), Strings{});
  }
  Rig r;
  const PackageMeta unsummed{r.server_.Url("/w.zip"), "", "w_1.0.0.zip", "", "", {}};
  auto got = r.registry_->DownloadOnce({}, unsummed, r.root_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "package w_1.0.0.zip has no checksum");
  EXPECT_EQ(got.error().Kind(), errors::Kind::Other);
  // The missing checksum is noticed before the request is built, so the server sees nothing.
  EXPECT_TRUE(r.Targets().empty());
}

TEST_F(InstallTest, GivingUpAfterTheLastAttemptIsNotRetryable) {
  Rig r;
  r.Script({{503, "", -1, 0ms, ""}});
  auto exe = r.Install();
  ASSERT_FALSE(exe.ok());
  EXPECT_TRUE(
      exe.error().Message().starts_with("downloading w_1.0.0.zip failed after 3 attempts: "))
      << exe.error().Message();
  // Download has to unwrap the last failure before it wraps it in its own message. Otherwise a
  // caller with a retry loop of its own could start the three attempts over again.
  EXPECT_FALSE(errors::Is(exe.error(), errors::Kind::Retryable)) << exe.error().Message();
  ASSERT_NE(exe.error().Cause(), nullptr);
  EXPECT_TRUE(exe.error().Cause()->Message().ends_with(": 503 Service Unavailable"))
      << exe.error().Cause()->Message();
}

TEST_F(InstallTest, ArchiveSizeBoundIsNotRetried) {
  Rig r;
  r.registry_->Bounds.MaxArchiveBytes = 16;
  r.Script({{200, "", -1, 0ms, r.zip_}});
  auto exe = r.Install();
  ASSERT_FALSE(exe.ok());
  EXPECT_EQ(exe.error().Message(), "archive w_1.0.0.zip is larger than 16 bytes");
  // The metadata and one archive request. A retry would add to this, and so would going on to the
  // checksum list.
  EXPECT_EQ(r.Targets().size(), 2u);
  EXPECT_EQ(Tree(r.root_), Strings{});
}

TEST_F(InstallTest, ExpansionBoundFailsTheUnpacking) {
  Rig r;
  // The executable's text alone has 10 bytes, so the bound is passed although the archive itself
  // downloads and verifies normally.
  r.registry_->Bounds.MaxExpandedBytes = 4;
  r.Script({{200, "", -1, 0ms, r.zip_}});
  auto exe = r.Install();
  ASSERT_FALSE(exe.ok());
  EXPECT_TRUE(exe.error().Message().starts_with("unpacking acme/w 1.0.0: archive "))
      << exe.error().Message();
  EXPECT_TRUE(exe.error().Message().ends_with(" expands to more than 4 bytes"))
      << exe.error().Message();
  // Unpacking had begun, so the directories above the release remain. The platform directory
  // itself must be missing, because a later Install would look there for a release to reuse, and
  // the temporary archive is gone too.
  EXPECT_EQ(Tree(r.root_), (Strings{"example.test/", "example.test/acme/", "example.test/acme/w/",
                                    "example.test/acme/w/1.0.0/"}));
}

}  // namespace
}  // namespace ovpolicy::internal::registry
