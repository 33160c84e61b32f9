/*
 * Races two real processes that install the same release from one filesystem mirror into one
 * plugin directory, and expects both to succeed and leave a single complete tree. Each round uses
 * a fresh temporary directory, so neither child finds a release left by an earlier round. The
 * exact listing at the end also rules out a leftover temporary copy.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "digest/sha256.h"
#include "internal/archive/testhelper/install_fixtures.h"
#include "platform/platform.h"
#include "process/processtest/sanitizer_env.h"
#include "process/spawn.h"
#include "strings/hex.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::internal::mirror {
namespace {

using archive::testing::Tree;
using archive::testing::WriteFile;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

TEST(ConcurrentInstallTest, TwoProcessesInstallingOneRelease) {
  const std::string plat(platform::kPlatform);
  for (int round = 0; round < 3; ++round) {
    TempDir t;
    const std::string provider = t.Path() + "/mirror/example.test/acme/w";
    // Large enough that the two unpackings overlap.
    const std::string zip = archive::testing::ZipBytes(
        {{"orvane-provider-w", std::string(2 << 20, 'x')}, {"README", "r"}});
    // The version file must carry the digest of these very bytes, or both children would fail at
    // the hash check before they unpack anything.
    const auto d = digest::Sha256Of(zip);
    WriteFile(provider + "/w.zip", zip);
    WriteFile(provider + "/1.0.0.json",
              "{\"archives\":{\"" + plat +
                  "\":{\"url\":\"w.zip\",\"hashes\":[\"zh:" + strings::HexEncode(d) + "\"]}}}");
    std::vector<std::shared_ptr<process::Child>> children;
    for (int i = 0; i < 2; ++i) {
      process::SpawnOptions o{MIRROR_INSTALL_HELPER,
                              {t.Path() + "/mirror", t.Path() + "/plugins"},
                              process::processtest::SanitizerEnv()};
      o.PipeStdout = false;
      o.PipeStderr = false;
      auto child = process::Spawn(o);
      ASSERT_TRUE(child.ok()) << child.error().Message();
      children.push_back(child.value());
    }
    // Waiting starts only once both children run; a Wait inside the loop above would make the
    // installs follow one another and remove the race.
    for (auto& c : children) {
      const int status = c->Wait();
      // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first and a
      // child killed by a signal fails here.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    const std::string rel = "example.test/acme/w/1.0.0/" + plat;
    EXPECT_EQ(Tree(t.Path() + "/plugins"),
              (Strings{"example.test/", "example.test/acme/", "example.test/acme/w/",
                       "example.test/acme/w/1.0.0/", rel + "/", rel + "/.ovpolicy-release.json",
                       rel + "/README", rel + "/orvane-provider-w"}))
        << "round " << round;
  }
}

}  // namespace
}  // namespace ovpolicy::internal::mirror
