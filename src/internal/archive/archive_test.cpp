/*
 * Runs the archive functions on real files: WriteZip builds a zip from a list of entries inside
 * the test's own temporary directory, and the tests then compare directory listings, file
 * contents, digests and exact error texts. The unzip and hash tests feed hostile or damaged
 * entries, the executable search works on a hand-made directory, and the release test takes a zip
 * through unpacking, record, rename and reuse. Listings are compared whole, so a stray temporary
 * directory or a file written outside the target fails the test too.
 */
#include "internal/archive/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "digest/sha256.h"
#include "internal/archive/testhelper/install_fixtures.h"
#include "strings/hex.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::internal::archive {
namespace {

using testing::ReadFile;
using testing::Tree;
using testing::WriteFile;
using testing::ZipBytes;
using testing::ZipEntry;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

// Gives the path of the written archive. The default name yields the same path on each call in one
// test, so archives that must exist side by side need names of their own.
std::string WriteZip(const TempDir& t, const std::vector<ZipEntry>& entries,
                     const std::string& name = "a.zip") {
  const std::string path = t.Path() + "/" + name;
  WriteFile(path, ZipBytes(entries));
  return path;
}

// Of the ten entries three are directories, marked in three ways: a trailing slash, the DOS
// attribute 0x10 and the Unix mode 040755. Seven files remain, and two of them share the base name
// "same", which leaves six names on disk.
TEST(UnzipTest, FlattensSkipsDirectoriesAndConfinesNames) {
  TempDir t;
  const std::string zip = WriteZip(t, {
                                          {"d/", ""},
                                          {"d/orvane-provider-x", "exe"},
                                          {"../up", "climbs"},
                                          {"/abs", "absolute"},
                                          {"win\\back", "backslash"},
                                          {"dosdir", "", 0, 0x10},
                                          {"unixdir", "", 040755},
                                          {"link", "/etc/passwd", 0120777},
                                          {"a/same", "first"},
                                          {"b/same", "second"},
                                      });
  auto files = Unzip(zip, t.Path() + "/out");
  ASSERT_TRUE(files.ok()) << files.error().Message();
  EXPECT_EQ(Tree(t.Path() + "/out"),
            (Strings{"abs", "back", "link", "orvane-provider-x", "same", "up"}));
  EXPECT_EQ(ReadFile(t.Path() + "/out/link"), "/etc/passwd");  // a plain file holding the target
  // Flattening makes "a/same" and "b/same" collide; the later entry wins, and its digest is the
  // one reported below.
  EXPECT_EQ(ReadFile(t.Path() + "/out/same"), "second");
  // Listing the parent as well shows that "../up" did not climb out: only the archive and the
  // output directory are there.
  EXPECT_EQ(Tree(t.Path()), (Strings{"a.zip", "out/", "out/abs", "out/back", "out/link",
                                     "out/orvane-provider-x", "out/same", "out/up"}));
  // lstat, unlike stat, does not follow a link, so a symbolic link created from the entry would be
  // seen as one. The expected mode 0755 also differs from the 0777 the entry carries.
  struct stat st {};
  ASSERT_EQ(::lstat((t.Path() + "/out/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const auto second = digest::Sha256Of("second");
  EXPECT_EQ(files.value().at("same"), strings::HexEncode(second));
  EXPECT_EQ(files.value().size(), 6u);
}

// The loop covers names whose last component is "." or ".."; the error quotes the whole entry
// name, not just that component.
TEST(UnzipTest, RefusesEntriesWithoutAFileNameAndPlantedLinks) {
  for (const std::string name : {"x/..", "x/.", ".."}) {
    TempDir t;
    auto r = Unzip(WriteZip(t, {{name, "data"}}), t.Path() + "/out");
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().Message(), "zip entry \"" + name + "\" has no file name");
  }
  TempDir t;
  std::filesystem::create_directories(t.Path() + "/out");
  // The link dangles on purpose: writing through it would create "victim", so the absence of that
  // file afterwards shows the link was not followed.
  ASSERT_EQ(::symlink((t.Path() + "/victim").c_str(), (t.Path() + "/out/f").c_str()), 0);
  auto r = Unzip(WriteZip(t, {{"f", "data"}}), t.Path() + "/out");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(std::filesystem::exists(t.Path() + "/victim"));
}

TEST(UnzipTest, CrcErrorsAndBounds) {
  TempDir t;
  auto crc =
      Unzip(WriteZip(t, {{"orvane-provider-x", "data", 0100755, 0, true}}), t.Path() + "/crc");
  ASSERT_FALSE(crc.ok());
  EXPECT_NE(crc.error().Message().find("CRC"), std::string::npos) << crc.error().Message();

  // The contents are 5 + 3 = 8 bytes in two entries. A limit of 7 bytes or of 1 entry must fail,
  // while the last check passes with exactly 8 and 2, so both limits are inclusive.
  const std::string zip = WriteZip(t, {{"a", "12345"}, {"b", "678"}});
  struct Case {
    ArchiveBounds bounds;
    std::string want;
  } cases[] = {
      {{1 << 20, 7, 10}, "archive " + zip + " expands to more than 7 bytes"},
      {{1 << 20, 100, 1}, "archive " + zip + " has more than 1 entries"},
  };
  // Unpacking and hashing must enforce the same bounds with the same message.
  for (const Case& c : cases) {
    auto u = Unzip(zip, t.Path() + "/b", c.bounds);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().Message(), c.want);
    auto h = ContentHash(zip, c.bounds);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().Message(), c.want);
  }
  EXPECT_TRUE(Unzip(zip, t.Path() + "/ok", {1 << 20, 8, 2}).ok());
}

TEST(ContentHashTest, PinnedValues) {
  TempDir t;
  // Values computed independently from the entry names and contents.
  auto plain = ContentHash(WriteZip(
      t, {{"orvane-provider-x", "#!/bin/sh\necho hi\n"}, {"README", "read me\n"}, {"d/", ""}}));
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  EXPECT_EQ(plain.value(), "h1:r4SOui7HqHuTsI6Sazp8jJ0dUuKaTekoqW4KwX9tRhA=");
  // A repeated name is accepted here, and the pinned value fixes how both entries enter the hash.
  auto dup = ContentHash(WriteZip(t, {{"a", "first"}, {"a", "second"}}, "dup.zip"));
  ASSERT_TRUE(dup.ok()) << dup.error().Message();
  EXPECT_EQ(dup.value(), "h1:BnpP5bKe64Ixhjl/wjpUeHeWY2w6pecwSzyz5SQUg98=");

  auto newline = ContentHash(WriteZip(t, {{"a\nb", "x"}}, "nl.zip"));
  ASSERT_FALSE(newline.ok());
  EXPECT_NE(newline.error().Message().find("file names with newlines are not supported"),
            std::string::npos);
  // A file that is no zip at all and an entry with a wrong CRC must both give an error rather than
  // a hash.
  WriteFile(t.Path() + "/not.zip", "not a zip");
  EXPECT_FALSE(ContentHash(t.Path() + "/not.zip").ok());
  EXPECT_FALSE(ContentHash(WriteZip(t, {{"a", "x", 0100644, 0, true}}, "crc.zip")).ok());
}

TEST(FindExecutableTest, FirstMatchInByteOrderThatIsNotADirectory) {
  TempDir t;
  const std::string d = t.Path();
  // A missing directory gives the same error as one without a match, so callers need not tell the
  // two apart.
  EXPECT_EQ(FindExecutable(d + "/missing").error().Message(),
            "no provider executable in " + d + "/missing");
  std::filesystem::create_directories(d + "/orvane-provider-a");
  EXPECT_EQ(FindExecutable(d).error().Message(), "no provider executable in " + d);
  // Candidates in byte order are "orvane-provider-", then "-0" (a dangling link), "-a" (a
  // directory) and "-c". The capitalised name does not match the prefix, and the bare prefix does,
  // since the part after it may be empty. Once the bare one is removed, the search must pass over
  // "-0" and "-a" to reach "-c".
  WriteFile(d + "/Orvane-provider-b", "");
  WriteFile(d + "/orvane-provider-", "");
  ASSERT_EQ(::symlink("nowhere", (d + "/orvane-provider-0").c_str()), 0);
  WriteFile(d + "/orvane-provider-c", "");
  auto r = FindExecutable(d);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), d + "/orvane-provider-");
  std::filesystem::remove(d + "/orvane-provider-");
  EXPECT_EQ(FindExecutable(d).value(), d + "/orvane-provider-c");
}

// Follows one release through its life, then checks that failed unpackings leave nothing behind.
TEST(UnpackReleaseTest, RecordRenameAndCleanup) {
  TempDir t;
  const std::string rel = t.Path() + "/v/linux_amd64";
  const std::string zip = WriteZip(t, {{"orvane-provider-x", "exe"}, {"LICENSE", "text"}});
  auto exe = UnpackRelease(zip, rel, {}, "unpacking: ");
  ASSERT_TRUE(exe.ok()) << exe.error().Message();
  EXPECT_EQ(exe.value(), rel + "/orvane-provider-x");
  EXPECT_TRUE(ReleaseVerified(rel, exe.value()));
  EXPECT_EQ(Tree(t.Path() + "/v"),
            (Strings{"linux_amd64/", "linux_amd64/.ovpolicy-release.json", "linux_amd64/LICENSE",
                     "linux_amd64/orvane-provider-x"}));
  // A second unpacking finds the release in place and uses it.
  auto again = UnpackRelease(zip, rel, {}, "unpacking: ");
  ASSERT_TRUE(again.ok()) << again.error().Message();
  // Still four paths: the second unpacking's temporary directory is gone.
  EXPECT_EQ(Tree(t.Path() + "/v").size(), 4u);
  // The record keeps the digest from unpacking, so changing the file's bytes is enough to make
  // verification fail.
  WriteFile(exe.value(), "changed");
  EXPECT_FALSE(ReleaseVerified(rel, exe.value()));

  // The good entry comes before the bad one, so a file may already be written when the error
  // arises; the empty listing shows that it was cleaned up.
  const std::string bad = WriteZip(t, {{"orvane-provider-x", "exe"}, {"x/..", ""}}, "bad.zip");
  auto failed = UnpackRelease(bad, t.Path() + "/w/linux_amd64", {}, "unpacking: ");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "unpacking: zip entry \"x/..\" has no file name");
  EXPECT_EQ(Tree(t.Path() + "/w"), Strings{});
  const std::string none = WriteZip(t, {{"README", ""}}, "none.zip");
  auto noExe = UnpackRelease(none, t.Path() + "/n/linux_amd64", {}, "unpacking: ");
  ASSERT_FALSE(noExe.ok());
  // The message names the final directory, not the temporary one that was searched, and lacks the
  // "unpacking: " prefix.
  EXPECT_EQ(noExe.error().Message(), "no provider executable in " + t.Path() + "/n/linux_amd64");
  EXPECT_EQ(Tree(t.Path() + "/n"), Strings{});
}

}  // namespace
}  // namespace ovpolicy::internal::archive
