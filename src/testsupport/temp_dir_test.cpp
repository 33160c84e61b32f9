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
    kept = a.path();
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(fs::path(a.path()).filename().string().rfind("testsupport-a-", 0), 0u) << a.path();
    struct stat st {};
    ASSERT_EQ(::stat(a.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(a.path()));
    fs::create_directories(a / "x/y");
    std::ofstream(a / "x/y/file") << "data";
    EXPECT_EQ(a / "f", a.path() + "/f");
  }
  EXPECT_FALSE(fs::exists(kept)) << kept;
}

TEST(TempDirTest, BelowTheParentGiven) {
  TempDir parent;
  {
    TempDir child("inner-", parent.path());
    EXPECT_EQ(fs::path(child.path()).parent_path(), fs::path(parent.path()));
  }
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

TEST(ScopedChdirTest, EntersAndReturns) {
  const fs::path before = fs::current_path();
  TempDir dir;
  {
    ScopedChdir in(dir.path());
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(fs::current_path(), fs::canonical(dir.path()));
    EXPECT_EQ(in.cwd(), fs::canonical(dir.path()).string());
  }
  EXPECT_EQ(fs::current_path(), before);
  {
    ScopedChdir missing(dir / "absent");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(fs::current_path(), before);
  }
  EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
}  // namespace ovpolicy::testsupport
