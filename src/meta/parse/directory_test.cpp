#include "meta/parse/directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace ovpolicy::meta::parse {
namespace {

namespace fs = std::filesystem;

class DirectoryTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"meta_parse_test-"};
  const std::string root = tmp_.Path();
};

// A directory of 10,000 files is read whole and in name order.
TEST_F(DirectoryTest, TenThousandFiles) {
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%05d.policy.vyr", 9999 - i);
    std::ofstream(root + "/" + name) << "x = " << i << "\n";
  }
  std::ofstream(root + "/ignored.txt") << "x";
  vyr::vyrparse::Parser parser;
  PolicyDirectoryResult read = ReadPolicyDirectory(root, parser);
  EXPECT_TRUE(read.Readable);
  EXPECT_TRUE(read.Diags.empty());
  ASSERT_EQ(read.Files.size(), 10000u);
  EXPECT_EQ(read.Files.begin()->first.Name, "p00000.policy.vyr");
  EXPECT_EQ(read.Files.rbegin()->first.Path, root + "/p09999.policy.vyr");
  EXPECT_EQ(parser.Files().size(), 10000u);
}

// The test kind reads only its own suffixes through the shared reader.
TEST_F(DirectoryTest, KindSelectsSuffixes) {
  std::ofstream(root + "/a.policy.vyr") << "x = 1\n";
  std::ofstream(root + "/b.policytest.vyr") << "x = 1\n";
  std::ofstream(root + "/c.policytest.json") << "{}\n";
  vyr::vyrparse::Parser parser;
  DirectoryResult read = ReadDirectory(root, "policytest", parser);
  EXPECT_TRUE(read.Readable);
  ASSERT_EQ(read.Files.size(), 2u);
  EXPECT_EQ(read.Files.begin()->first, root + "/b.policytest.vyr");
  EXPECT_EQ(read.Files.rbegin()->first, root + "/c.policytest.json");
  // A file already in the parser's cache is not read again and adds no diagnostics.
  std::ofstream(root + "/b.policytest.vyr") << "x = = broken\n";
  DirectoryResult again = ReadDirectory(root, "policytest", parser);
  EXPECT_TRUE(again.Diags.empty());
  EXPECT_EQ(again.Files.begin()->second, read.Files.begin()->second);
}

// Without a working directory a relative directory cannot be made absolute.
TEST_F(DirectoryTest, UnresolvablePath) {
  const std::string gone = root + "/gone";
  fs::create_directory(gone);
  auto inGone = std::make_unique<testsupport::ScopedChdir>(gone);
  ASSERT_TRUE(inGone->ok());
  fs::remove(gone);
  vyr::vyrparse::Parser parser;
  PolicyDirectoryResult read = ReadPolicyDirectory("policies", parser);
  const errors::Result<std::string> abs = AbsoluteDir("/a/./b/../c/");
  inGone.reset();

  EXPECT_FALSE(read.Readable);
  EXPECT_TRUE(read.Files.empty());
  ASSERT_EQ(read.Diags.size(), 1u);
  EXPECT_EQ(read.Diags[0]->Summary, "Unable to resolve path");
  EXPECT_EQ(read.Diags[0]->Detail.rfind("Unable to resolve path: getcwd: ", 0), 0u)
      << read.Diags[0]->Detail;
  EXPECT_NE(read.Diags[0]->Detail.find(". This is a bug in `ovpolicy`; please report it."),
            std::string::npos);
  // An absolute directory needs no working directory.
  ASSERT_TRUE(abs.ok());
  EXPECT_EQ(abs.value(), "/a/c");
}

}  // namespace
}  // namespace ovpolicy::meta::parse
