/*
 * Checks how a program path is quoted for shells, and how completion lines are put into and taken
 * out of shell start-up files. The installer tests share a fixture that gives a ShellInstaller a
 * fresh temporary home and a fixed executable path. They write start-up files there, call Install
 * or Uninstall, then compare both the error text and what is left on disk.
 */
#include "cli/shell_installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace ovpolicy::cli {
namespace {

namespace fs = std::filesystem;

// In the `shell` column a single quote cannot be escaped inside single quotes, so the string is
// closed, `\'` is added and the string is opened again. Fish does take `\'` and `\\` inside single
// quotes, so its column keeps one string but doubles a backslash.
TEST(ShellQuote, Forms) {
  struct Case {
    std::string path, shell, fish;
  };
  const Case cases[] = {
      {"/usr/bin/ovpolicy", "/usr/bin/ovpolicy", "/usr/bin/ovpolicy"},
      {"/a_b@c%d+e=f:g,h.i-j/x", "/a_b@c%d+e=f:g,h.i-j/x", "/a_b@c%d+e=f:g,h.i-j/x"},
      {"/my tools/ovpolicy", "'/my tools/ovpolicy'", "'/my tools/ovpolicy'"},
      {"/b$(touch x)/o", "'/b$(touch x)/o'", "'/b$(touch x)/o'"},
      {"/it's", "'/it'\\''s'", "'/it\\'s'"},
      {"/back\\slash", "'/back\\slash'", "'/back\\\\slash'"},
      {"/semi;colon", "'/semi;colon'", "'/semi;colon'"},
      {"", "''", "''"},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(ShellQuote(tc.path), tc.shell) << tc.path;
    EXPECT_EQ(FishQuote(tc.path), tc.fish) << tc.path;
  }
}

class Home : public ::testing::Test {
 protected:
  void SetUp() override {
    in.Home = dir;
    in.Executable = "/opt/ovpolicy";
  }

  void Write(const std::string& rel, const std::string& content) {
    fs::create_directories((fs::path(dir) / rel).parent_path());
    std::ofstream(fs::path(dir) / rel, std::ios::binary) << content;
  }
  std::string Read(const std::string& rel) {
    std::ifstream f(fs::path(dir) / rel, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // Lists directories as well as files, and sorts them because directory iteration has no fixed
  // order.
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      out.push_back(e.path().lexically_relative(dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::TempDir tmp_{"shell_installer_test-"};
  // Initialised from `tmp_`, so it must stay declared after it.
  const std::string dir = tmp_.Path();
  ShellInstaller in;
};

TEST_F(Home, NoHomeLeavesOnlyFishUnderXdg) {
  in.Home.reset();
  auto err = in.Install("ovpolicy");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(), "Did not find any shells to install");
  // Only the fish directory is made here; Install has to add `completions` below it.
  fs::create_directories(fs::path(dir) / "x" / "fish");
  in.XdgConfigHome = dir + "/x";
  EXPECT_FALSE(in.Install("ovpolicy"));
  EXPECT_EQ(Read("x/fish/completions/ovpolicy.fish").substr(0, 26), "\nfunction __complete_ovpol");
}

// With no start-up file the failed search is reported first. Once .bashrc exists the executable
// error shows, and the file must still be untouched.
TEST_F(Home, ExecutableErrorComesAfterTheShellSearch) {
  in.ExecutableError = errors::Error("readlink /proc/self/exe: gone");
  EXPECT_EQ(in.Install("ovpolicy")->Message(), "Did not find any shells to install");
  Write(".bashrc", "");
  EXPECT_EQ(in.Install("ovpolicy")->Message(), "readlink /proc/self/exe: gone");
  EXPECT_EQ(Read(".bashrc"), "");
}

TEST_F(Home, UninstallKeepsModeAndLeavesNoFiles) {
  // The last line has no line feed, and Uninstall is expected to write one back.
  Write(".bashrc", "a\ncomplete -C /opt/ovpolicy ovpolicy\nb");
  ::chmod((dir + "/.bashrc").c_str(), 0604);
  EXPECT_FALSE(in.Uninstall("ovpolicy"));
  EXPECT_EQ(Read(".bashrc"), "a\nb\n");
  struct stat st;
  ASSERT_EQ(::stat((dir + "/.bashrc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(Entries(), std::vector<std::string>{".bashrc"});
}

// The backup has to be opened before .bashrc is changed, so a failed open leaves both files as
// they were.
TEST_F(Home, UninstallNeverWritesThroughABackupSymlink) {
  Write(".bashrc", "complete -C /opt/ovpolicy ovpolicy\n");
  Write("victim", "precious\n");
  fs::create_symlink(dir + "/victim", dir + "/.bashrc.bck");
  auto err = in.Uninstall("ovpolicy");
  ASSERT_TRUE(err);
  EXPECT_NE(err->Message().find("open " + dir + "/.bashrc.bck: "), std::string::npos)
      << err->Message();
  EXPECT_EQ(Read("victim"), "precious\n");
  EXPECT_EQ(Read(".bashrc"), "complete -C /opt/ovpolicy ovpolicy\n");
}

// One shell's failure must not stop the others: bash is still installed.
TEST_F(Home, FishDirectoryFailureJoinsTheList) {
  Write(".bashrc", "");
  Write(".config/fish/completions", "a file where the directory should be");
  auto err = in.Install("ovpolicy");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message().substr(0, 20), "1 error occurred:\n\t*");
  EXPECT_EQ(Read(".bashrc"), "\ncomplete -C /opt/ovpolicy ovpolicy\n");
}

}  // namespace
}  // namespace ovpolicy::cli
