/*
 * Builds a small tree of files with chosen permission bits and checks LookPath against it, first
 * with a table of absolute search paths, then from inside the tree with relative ones.
 */
#include "lookpath/lookpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace ovpolicy::lookpath {
namespace {

namespace fs = std::filesystem;

TEST(LookPathTest, AbsoluteEntriesAndExecutableFilesOnly) {
  const testsupport::TempDir dir("ovpolicy-lookpath-");
  const std::string root = dir.Path();
  auto file = [&](const std::string& rel, mode_t mode) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel) << "#!/bin/sh\n";
    ::chmod((root + "/" + rel).c_str(), mode);
  };
  file("a/tool", 0644);  // not executable
  file("b/tool", 0700);
  file("c/tool", 0755);
  fs::create_directories(root + "/d/tool");  // a directory
  file("e/only-owner-x", 0100);
  file("rel/tool", 0755);
  struct Case {
    std::string name, path;
    std::optional<std::string> want;
  };
  // The first row passes over a/tool for lack of an execute bit and stops at b before reaching c.
  // The second passes over a directory named tool, and the slash that ends its next entry is not
  // doubled in the result.
  const std::vector<Case> cases = {
      {"tool", root + "/a:" + root + "/b:" + root + "/c", root + "/b/tool"},
      {"tool", root + "/d:" + root + "/c/", root + "/c/tool"},
      {"tool", root + "/a", std::nullopt},
      {"only-owner-x", root + "/e", root + "/e/only-owner-x"},
      {"b/tool", root, std::nullopt},  // a name with "/" is never found
      {"tool", "", std::nullopt},
      {"", root + "/c", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LookPath(c.name, c.path), c.want) << c.name << " in " << c.path;

  // Relative and empty entries would search the working directory: skipped.
  const testsupport::ScopedChdir inRoot(root);
  ASSERT_TRUE(inRoot.ok());
  // Seen from root, rel and c both hold an executable tool, so honouring either entry would give a
  // result here.
  EXPECT_EQ(LookPath("tool", "rel::.:c"), std::nullopt);
  EXPECT_EQ(LookPath("tool", "rel:" + root + "/c"), root + "/c/tool");
}

}  // namespace
}  // namespace ovpolicy::lookpath
