/*
 * Runs the cache checks against real directory trees in a temporary directory and compares the
 * complete error text, with "ok" standing for no error. Each case starts from a tree that passes,
 * changes one mode, owner or link, and expects the message to name exactly that path. Cases that
 * need a second owner hand files to another uid, which takes root, so they are skipped or cut
 * short for other users.
 */
#include "internal/providerschema/cache_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/archive/testhelper/install_fixtures.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::internal::providerschema {
namespace {

using archive::testing::WriteFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string Text(const std::optional<errors::Error>& err) { return err ? err->Message() : "ok"; }

// A cache root with one release directory and one cache file, all of the running user's.
struct Tree {
  // create_directories asks for mode 0777, so the tree passes only under a umask that clears write
  // for group and others, such as 022.
  Tree() {
    fs::create_directories(root + "/h/n/t/1.0.0/p");
    WriteFile(root + "/h/n/t/1.0.0/p/orvane-provider-t", "x");
    WriteFile(root + "/s/1.0.0.json", "{}");
    ::chmod(tmp.Path().c_str(), 0755);
  }
  std::optional<errors::Error> Release() const {
    return CheckCachePath(root, root + "/h/n/t/1.0.0/p", CacheLeaf::Directory);
  }
  // Must stay declared before `root`, whose initialiser reads its path.
  TempDir tmp;
  std::string root = tmp.Path() + "/root";
};

TEST(CacheTrustTest, OwnTreePassesAndMissingPartsEndTheCheck) {
  Tree t;
  EXPECT_EQ(Text(t.Release()), "ok");
  EXPECT_EQ(Text(CheckCachePath(t.root, t.root + "/s/1.0.0.json", CacheLeaf::File)), "ok");
  // The walk stops at "/h/missing", so the parts after it are never looked at.
  EXPECT_EQ(Text(CheckCachePath(t.root, t.root + "/h/missing/t/1.0.0/p", CacheLeaf::Directory)),
            "ok");
  EXPECT_EQ(Text(CheckCachePath(t.root + "/absent", t.root + "/absent/x", CacheLeaf::File)), "ok");
}

TEST(CacheTrustTest, WritableByOthersIsRefusedWhereverItLies) {
  struct Case {
    std::string rel;  // below the root; "" is the root itself
    mode_t mode;
    std::string want;
  };
  // The rows cover the root, a directory midway, the release directory and a file in it. 0775 sets
  // only the group's write bit and 0757 only that of others, which shows that either one is
  // enough.
  const Case cases[] = {
      {"", 0777, "untrusted cache directory ROOT: writable by group or others (mode 0777)"},
      {"/h/n", 0775, "untrusted cache directory ROOT/h/n: writable by group or others (mode 0775)"},
      {"/h/n/t/1.0.0/p", 0757,
       "untrusted cache directory ROOT/h/n/t/1.0.0/p: writable by group or others (mode 0757)"},
      {"/h/n/t/1.0.0/p/orvane-provider-t", 0666,
       "untrusted cache file ROOT/h/n/t/1.0.0/p/orvane-provider-t: writable by group or others "
       "(mode 0666)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    // A fresh tree for each row, because the walk reports the first bad part and a mode left over
    // from an earlier row would hide the later one.
    Tree t;
    ASSERT_EQ(::chmod((t.root + c.rel).c_str(), c.mode), 0);
    std::string want = c.want;
    // The temporary path is known only at run time, so the expected text carries ROOT as a
    // placeholder.
    for (std::size_t at; (at = want.find("ROOT")) != std::string::npos;)
      want.replace(at, 4, t.root);
    EXPECT_EQ(Text(t.Release()), want);
  }
}

TEST(CacheTrustTest, AnotherUsersFilesDirectoriesAndLinksAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  const std::string me = std::to_string(::geteuid());
  const std::string why = "owned by uid 65534, not by the running user (uid " + me + ") or root";
  {
    Tree t;
    ASSERT_EQ(::lchown((t.root + "/h/n/t/1.0.0/p").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(Text(t.Release()), "untrusted cache directory " + t.root + "/h/n/t/1.0.0/p: " + why);
  }
  {
    Tree t;
    ASSERT_EQ(::lchown((t.root + "/s/1.0.0.json").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(Text(CheckCachePath(t.root, t.root + "/s/1.0.0.json", CacheLeaf::File)),
              "untrusted cache file " + t.root + "/s/1.0.0.json: " + why);
  }
  {
    // A link that another user owns is not followed, even to a directory of ours.
    Tree t;
    // Moves the real directory aside and puts a link in its place; the relative target "real"
    // resolves against "/h", where the link lies.
    fs::rename(t.root + "/h/n", t.root + "/h/real");
    fs::create_directory_symlink("real", t.root + "/h/n");
    // Passing first proves that our own link is followed, so the refusal below can come only from
    // the change of owner.
    EXPECT_EQ(Text(t.Release()), "ok");
    // lchown changes the link itself; chown would follow it and change the target directory
    // instead.
    ASSERT_EQ(::lchown((t.root + "/h/n").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(Text(t.Release()), "untrusted cache path " + t.root + "/h/n: a symbolic link " + why);
  }
}

TEST(CacheTrustTest, PrivateDirIsMadeClosedAndMustStayOurs) {
  TempDir tmp;
  const std::string dir = tmp.Path() + "/own";
  ASSERT_EQ(Text(EnsurePrivateDir(dir)), "ok");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(Text(EnsurePrivateDir(dir)), "ok");  // reused as it is

  // A mode that CheckCachePath would accept but that a private directory must not have.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(Text(EnsurePrivateDir(dir)),
            "untrusted cache directory " + dir + ": open to group or others (mode 0755)");
  fs::remove(dir);
  // The link leads to a directory of our own, so it is refused for being a link and not for its
  // target.
  fs::create_directory_symlink(tmp.Path(), dir);
  EXPECT_EQ(Text(EnsurePrivateDir(dir)), "untrusted cache directory " + dir + ": a symbolic link");
  if (::geteuid() != 0) return;
  fs::remove(dir);
  fs::create_directory(dir);
  // create_directory leaves a mode that depends on the umask; closing it makes the owner the only
  // thing wrong.
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(Text(EnsurePrivateDir(dir)), "untrusted cache directory " + dir +
                                             ": owned by uid 65534, not by the running user (uid " +
                                             std::to_string(::geteuid()) + ")");
}

}  // namespace
}  // namespace ovpolicy::internal::providerschema
