/*
 * Tests both helpers against the real file system. Inner blocks end the objects' lifetimes, so the
 * checks after a block see what the destructors did.
 */
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace ovpolicy::testsupport {
namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, AFreshPrivateDirectoryRemovedWithItsContent) {
  std::string kept;
  {
    TempDir a("testsupport-a-");
    TempDir b("testsupport-a-");
    // A copy, because the object and its path are gone when removal is checked.
    kept = a.Path();
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_EQ(fs::path(a.Path()).filename().string().rfind("testsupport-a-", 0), 0u) << a.Path();
    struct stat st {};
    ASSERT_EQ(::stat(a.Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file-type bits; mkdtemp creates the directory for its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(a.Path()));
    // Nested content makes the removal prove that it is recursive.
    fs::create_directories(a / "x/y");
    std::ofstream(a / "x/y/file") << "data";
    EXPECT_EQ(a / "f", a.Path() + "/f");
  }
  EXPECT_FALSE(fs::exists(kept)) << kept;
}

TEST(TempDirTest, BelowTheParentGiven) {
  TempDir parent;
  {
    TempDir child("inner-", parent.Path());
    EXPECT_EQ(fs::path(child.Path()).parent_path(), fs::path(parent.Path()));
  }
  EXPECT_TRUE(fs::is_empty(parent.Path()));
}

TEST(ScopedChdirTest, EntersAndReturns) {
  const fs::path before = fs::current_path();
  TempDir dir;
  {
    ScopedChdir in(dir.Path());
    ASSERT_TRUE(in.ok());
    // The temporary path may run through a symbolic link, while the system reports the resolved
    // one, so the expected side is made canonical.
    EXPECT_EQ(fs::current_path(), fs::canonical(dir.Path()));
    EXPECT_EQ(in.Cwd(), fs::canonical(dir.Path()).string());
  }
  EXPECT_EQ(fs::current_path(), before);
  {
    // Covers the destructor after a failed change too: it must leave the directory as it was.
    ScopedChdir missing(dir / "absent");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(fs::current_path(), before);
  }
  EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
}  // namespace ovpolicy::testsupport
