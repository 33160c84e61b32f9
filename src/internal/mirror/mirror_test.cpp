/*
 * Exercises mirrors end to end: listing versions, matching hashes, failing installs and serving
 * over HTTP from a scripted server. MirrorRig builds a small filesystem mirror and an empty plugin
 * root in a temporary directory; a test adds the version file with Version and then calls Install.
 * The network test keeps the rig's registry and root but points its mirror at the server. Failures
 * are checked by message, and for filesystem mirrors also by the plugin tree, which has to stay
 * empty.
 */
#include "internal/mirror/mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "digest/sha256.h"
#include "http/testserver/fixture_ca.h"
#include "http/testserver/scoped_env.h"
#include "http/testserver/scripted.h"
#include "internal/archive/testhelper/install_fixtures.h"
#include "platform/platform.h"
#include "strings/hex.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::internal::mirror {
namespace {

using namespace std::chrono_literals;
using archive::testing::Tree;
using archive::testing::WriteFile;
using archive::testing::ZipBytes;
using http::testserver::ScriptedServer;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

const std::string kPlat(platform::kPlatform);
const std::string kProvider = "example.test/acme/w";

std::string Sha(const std::string& data) {
  const auto d = digest::Sha256Of(data);
  return strings::HexEncode(d);
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// A filesystem mirror with one release, its archive at "w.zip".
struct MirrorRig {
  // Writes the index alone, so Install fails on a fresh rig until Version has added the version
  // file and the archive.
  MirrorRig() : registry(std::make_shared<const http::Client>(registry::RegistryClientOptions())) {
    mirror.Location = tmp.Path() + "/mirror";
    root = tmp.Path() + "/plugins";
    zip = ZipBytes({{"orvane-provider-w", "#!/bin/sh\n"}});
    // The key is spelt "Versions" while the reader asks for "versions", and the listing test still
    // expects both entries, so names must match without regard to case. The null covers the other
    // accepted value.
    WriteFile(mirror.Location + "/" + kProvider + "/index.json",
              R"({"Versions":{"1.0.0":{},"2.0.0":null}})");
  }
  // `hashes` is raw JSON, so the caller supplies the quotes: "\"zh:00\"" becomes ["zh:00"]. The
  // archive is written as w.zip whatever `url` says, which lets a test point the entry at a file
  // that does not exist.
  void Version(const std::string& hashes, const std::string& url = "w.zip",
               const std::string& plat = kPlat) {
    WriteFile(
        mirror.Location + "/" + kProvider + "/1.0.0.json",
        "{\"archives\":{\"" + plat + "\":{\"url\":\"" + url + "\",\"hashes\":[" + hashes + "]}}}");
    WriteFile(mirror.Location + "/" + kProvider + "/w.zip", zip);
  }
  errors::Result<std::string> Install() {
    return InstallFromMirror({}, registry, mirror, "example.test", "acme", "w", "1.0.0", root);
  }
  TempDir tmp;
  registry::Registry registry;
  cliconfig::Mirror mirror;
  std::string root, zip;
};

TEST(MirrorTest, ListsVersionsAndInstalls) {
  MirrorRig m;
  auto versions = MirrorVersions({}, m.registry, m.mirror, "example.test", "acme", "w");
  ASSERT_TRUE(versions.ok()) << versions.error().Message();
  Strings got;
  for (const registry::ProviderVersion& v : versions.value()) {
    got.push_back(v.Version);
    EXPECT_TRUE(v.Platforms.empty());
  }
  // The order of the listing is not promised, so it is sorted before the comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Strings{"1.0.0", "2.0.0"}));
  // No index exists for this type, so the read itself fails and the message has to name the
  // provider.
  auto missing = MirrorVersions({}, m.registry, m.mirror, "example.test", "acme", "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Message().starts_with("reading mirror index for acme/none: open "))
      << missing.error().Message();

  m.Version("\"zh:" + Sha(m.zip) + "\"");
  auto exe = m.Install();
  ASSERT_TRUE(exe.ok()) << exe.error().Message();
  const std::string rel = "example.test/acme/w/1.0.0/" + kPlat;
  EXPECT_EQ(exe.value(), m.root + "/" + rel + "/orvane-provider-w");
  EXPECT_EQ(Tree(m.root), (Strings{"example.test/", "example.test/acme/", "example.test/acme/w/",
                                   "example.test/acme/w/1.0.0/", rel + "/",
                                   rel + "/.ovpolicy-release.json", rel + "/orvane-provider-w"}));
}

TEST(MirrorTest, HashRules) {
  MirrorRig m;
  const std::string sha = Sha(m.zip);
  WriteFile(m.tmp.Path() + "/w.zip", m.zip);
  // The expected content hash comes from the same function the check uses, so the cases test how
  // entries are compared and not the hash itself.
  auto h1 = archive::ContentHash(m.tmp.Path() + "/w.zip");
  ASSERT_TRUE(h1.ok());
  WriteFile(m.tmp.Path() + "/plain.txt", "not a zip");
  const std::string noMatch =
      "archive checksum does not match any checksum published by the mirror";
  const std::string unsupported = "mirror published no supported checksum";
  // `sha` is handed to the check as if it came from the download, and `want` is only a prefix of
  // the message. "zh:00" is a supported entry that can never match, being two digits against 64.
  // The two cases on plain.txt differ only in entry order: "h1:" first tries to read the text as a
  // zip and fails, "zh:" first matches without opening the file.
  struct Case {
    std::string name;
    std::string file;
    std::string sha;
    Strings hashes;
    std::string want;  // "" for success
  } cases[] = {
      {"zh", "w.zip", sha, {"zh:" + sha}, ""},
      {"zh upper-case digest", "w.zip", sha, {"zh:" + Upper(sha)}, ""},
      {"ZH prefix skipped", "w.zip", sha, {"ZH:" + sha}, unsupported},
      {"other schemes", "w.zip", sha, {"md5:x", "h2:y"}, unsupported},
      {"none", "w.zip", sha, {}, unsupported},
      {"h1", "w.zip", sha, {"zh:00", h1.value()}, ""},
      {"h1 compared exactly",
       "w.zip",
       sha,
       {"H1:" + h1.value().substr(3), "h1:" + Upper(h1.value().substr(3))},
       noMatch},
      {"no match", "w.zip", sha, {"zh:00", "h1:AAAA"}, noMatch},
      {"h1 before zh on a non-zip",
       "plain.txt",
       Sha("not a zip"),
       {"h1:x", "zh:" + Sha("not a zip")},
       "zip "},
      {"zh before h1 on a non-zip",
       "plain.txt",
       Sha("not a zip"),
       {"zh:" + Sha("not a zip"), "h1:x"},
       ""},
  };
  for (const Case& c : cases) {
    auto err = VerifyMirrorHashes(m.tmp.Path() + "/" + c.file, c.sha, c.hashes);
    if (c.want.empty()) {
      // The streamed message is evaluated only when the comparison fails, and then `err` holds a
      // value.
      EXPECT_EQ(err, std::nullopt) << c.name << ": " << err->Message();
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_TRUE(err->Message().starts_with(c.want)) << c.name << ": " << err->Message();
    }
  }
}

TEST(MirrorTest, InstallFailures) {
  // The provider path has three segments, so four ".." leave the mirror, while "../other/w.zip"
  // becomes example.test/acme/other/w.zip, passes the path check and fails only on opening. "no
  // match" gets furthest: the archive is copied and then rejected, so its empty tree shows that
  // the temporary copy was removed.
  struct Case {
    std::string name;
    std::string hashes;
    std::string url;
    std::string plat;
    std::string want;
  } cases[] = {
      {"no platform build", "\"zh:00\"", "w.zip", "other_arch",
       "mirror has no " + kPlat + " build of acme/w 1.0.0"},
      {"no match", "\"zh:00\"", "w.zip", kPlat,
       "verifying mirror archive: archive checksum does not match any checksum published by the "
       "mirror"},
      {"url leaves the mirror", "\"zh:00\"", "../../../../x.zip", kPlat,
       "downloading mirror archive: archive url \"../../../../x.zip\" leaves the mirror"},
      {"url stays in the mirror", "\"zh:00\"", "../other/w.zip", kPlat,
       "downloading mirror archive: open "},
      {"missing archive", "\"zh:00\"", "gone.zip", kPlat, "downloading mirror archive: open "},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps files of one case out of the next one's tree.
    MirrorRig m;
    m.Version(c.hashes, c.url, c.plat);
    auto exe = m.Install();
    ASSERT_FALSE(exe.ok()) << c.name;
    EXPECT_TRUE(exe.error().Message().starts_with(c.want))
        << c.name << ": " << exe.error().Message();
    EXPECT_EQ(Tree(m.root), Strings{}) << c.name;  // no temporary copy, no release
  }
  // Version has not been called yet, so there is no 1.0.0.json to read.
  MirrorRig m;
  auto noVersion = m.Install();
  ASSERT_FALSE(noVersion.ok());
  EXPECT_TRUE(noVersion.error().Message().starts_with("reading mirror archive index: open "));
  // A zip's closing record alone takes 22 bytes, so a bound of 8 stops any archive during the
  // copy. The hash published next is right, which leaves size as the only reason to fail.
  m.registry.Bounds.MaxArchiveBytes = 8;
  m.Version("\"zh:" + Sha(m.zip) + "\"");
  auto big = m.Install();
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(),
            "downloading mirror archive: archive " + kProvider + "/w.zip is larger than 8 bytes");
  EXPECT_EQ(Tree(m.root), Strings{});
}

TEST(MirrorTest, NetworkMirrorWithAndWithoutTrailingSlash) {
  http::GlobalInit();
  auto env = http::testserver::IsolatedHttpEnvironment(http::testserver::FixtureCa::Get().CaFile);
  // Both spellings of the base must lead to the same request targets; a doubled slash would show
  // in the log below.
  for (const std::string suffix : {"", "/"}) {
    MirrorRig m;
    ScriptedServer s(true);
    s.Start();
    const std::string base = "/m/" + kProvider;
    // "./sub/../w.zip" has to be cleaned before the request, since the server has an answer only
    // for the plain w.zip path.
    s.Add(base + "/1.0.0.json",
          {{200, "", -1, 0ms,
            "{\"archives\":{\"" + kPlat +
                "\":{\"url\":\"./sub/../w.zip\",\"hashes\":[\"zh:" + Sha(m.zip) + "\"]}}}"}});
    s.Add(base + "/w.zip", {{200, "", -1, 0ms, m.zip}});
    s.Add(base + "/index.json", {{200, "", -1, 0ms, "{\"versions\":{\"1.0.0\":{}}}"}});
    m.mirror.Network = true;
    m.mirror.Location = s.Url("/m") + suffix;
    auto versions = MirrorVersions({}, m.registry, m.mirror, "example.test", "acme", "w");
    ASSERT_TRUE(versions.ok()) << versions.error().Message();
    auto exe = m.Install();
    ASSERT_TRUE(exe.ok()) << exe.error().Message();
    std::vector<std::string> targets;
    for (const auto& r : s.Log()) targets.push_back(r.Target);
    // The root starts empty, so nothing is reused and the log shows one request for each document,
    // in the order they are needed.
    EXPECT_EQ(targets, (Strings{base + "/index.json", base + "/1.0.0.json", base + "/w.zip"}))
        << suffix;
  }
  MirrorRig m;
  ScriptedServer s(true);
  s.Start();
  s.Add("/m/" + kProvider + "/1.0.0.json",
        {{200, "", -1, 0ms,
          "{\"archives\":{\"" + kPlat + "\":{\"url\":\"w.zip\",\"hashes\":[\"zh:00\"]}}}"}});
  // The published "zh:00" could not match either, but the status is checked before the hashes, so
  // the error must speak of the download.
  s.Add("/m/" + kProvider + "/w.zip", {{502, "", -1, 0ms, ""}});
  m.mirror.Network = true;
  m.mirror.Location = s.Url("/m");
  auto exe = m.Install();
  ASSERT_FALSE(exe.ok());
  EXPECT_EQ(exe.error().Message(), "downloading mirror archive: GET " +
                                       s.Url("/m/" + kProvider + "/w.zip") + ": 502 Bad Gateway");
  EXPECT_EQ(s.Log().size(), 2u);  // the archive is fetched once, never retried
}

}  // namespace
}  // namespace ovpolicy::internal::mirror
