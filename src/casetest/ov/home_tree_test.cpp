/*
 * Exercises tree creation and listing against a real temporary directory. One test writes a tree
 * and lists it back, one inspects special files with stat, and one checks the exact error texts.
 * The fixture gives each test a fresh root and removes it afterwards, so the tests share no files.
 */
#include "casetest/ov/home_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so `root` can be taken from the array only after
    // the call.
    char tmpl[] = "/tmp/home_tree_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }
  std::string root;
};

TEST_F(TreeTest, RoundTrip) {
  // Used in both directions: "<HOME>" becomes the root when the tree is made, and the root becomes
  // "<HOME>" again in the listing.
  const std::vector<Placeholder> ph = {{root, "<HOME>"}};
  const std::string text =
      "=== .bashrc -> dot/rc\n"
      "=== dot/rc (mode 0600)\n"
      "line\n"
      "\n"
      "last<NOEOL>\n"
      "=== empty/\n"
      "=== abs -> <HOME>/dot\n"
      "=== z\n"
      "tail\n"
      "<EMPTY>\n";
  ASSERT_EQ(MakeTree(root, text, ph), std::nullopt);
  EXPECT_EQ(fs::read_symlink(root + "/abs").string(), root + "/dot");
  // The listing differs from the input: entries are sorted, "dot/" appears although it was only
  // implied by "dot/rc", and "z" shows the default mode.
  EXPECT_EQ(ListTree(root, {}, ph),
            (std::vector<std::string>{"=== .bashrc -> dot/rc", "=== abs -> <HOME>/dot", "=== dot/",
                                      "=== dot/rc (mode 0600)", "line", "", "last<NOEOL>",
                                      "=== empty/", "=== z (mode 0644)", "tail", "<EMPTY>"}));
  EXPECT_EQ(ListTree(root, {"dot/rc", "z"}, ph),
            (std::vector<std::string>{"=== .bashrc -> dot/rc", "=== abs -> <HOME>/dot", "=== dot/",
                                      "=== empty/"}));
}

TEST_F(TreeTest, NamedPipesAndFilesOfHoles) {
  // 268435457 is 256 MiB plus one byte. The pipe's parent "d" is created without a header of its
  // own.
  ASSERT_EQ(MakeTree(root, "=== d/pipe (fifo)\n=== big (size 268435457)\n", {}), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat((root + "/d/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::stat((root + "/big").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 268435457);
  // st_blocks counts units of 512 bytes, so below 8 means less than 4096 bytes are allocated.
  EXPECT_LT(st.st_blocks, 8);  // holes only
  // Listing shows the pipe without opening it (which would wait for a writer).
  EXPECT_EQ(ListTree(root, {"big"}, {}), (std::vector<std::string>{"=== d/", "=== d/pipe (fifo)"}));
}

TEST_F(TreeTest, BadNotation) {
  EXPECT_EQ(MakeTree(root, "text first\n", {}), "content line \"text first\" outside a file");
  EXPECT_EQ(MakeTree(root, "=== ../out\n", {}), "path \"../out\" leaves the tree");
  EXPECT_EQ(MakeTree(root, "=== /abs\n", {}), "path \"/abs\" must be relative");
  EXPECT_EQ(MakeTree(root, "=== d/\nx\n", {}), "content line \"x\" outside a file");
  // "0x00" has the four characters the mode suffix needs, so it reaches the octal check and fails
  // there instead of becoming part of the name.
  EXPECT_EQ(MakeTree(root, "=== f (mode 0x00)\n", {}), "bad mode in \"f (mode 0x00)\"");
  EXPECT_EQ(MakeTree(root, "=== f (size -1)\n", {}), "bad size in \"f (size -1)\"");
  EXPECT_EQ(MakeTree(root, "=== p (fifo)\nx\n", {}), "content line \"x\" outside a file");
}

}  // namespace
}  // namespace ovpolicy::casetest
