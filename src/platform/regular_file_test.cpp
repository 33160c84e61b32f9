/*
 * Exercises ReadRegularFile and RegularFile on real files, links, a pipe, a device and entries of
 * /proc. The fixture gives each test its own temporary directory, and the helpers build paths in
 * it. The tests look at the bytes on success, and otherwise at the status, the error kind and the
 * exact message. Files under /proc stand for those whose reported size says nothing of their
 * content, which takes the reader through its growing buffer.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/temp_dir.h"

namespace ovpolicy::platform {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& content) const {
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
    // the file closed before the path is handed to a reader.
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
  }

  testsupport::TempDir tmp_{"regular-file-"};
  // Must stay declared after tmp_, since members are initialised in order and this one reads the
  // other.
  const std::string dir_ = tmp_.Path();
};

TEST_F(RegularFileTest, ReadsRegularFilesWholeAndThroughLinks) {
  EXPECT_EQ(ReadRegularFile(Write("a", "abc\n")).Bytes, "abc\n");
  // Emptiness is checked apart from ok(), because a failed read also leaves Bytes empty.
  EXPECT_TRUE(ReadRegularFile(Write("empty", "")).ok());
  EXPECT_EQ(ReadRegularFile(Write("empty", "")).Bytes, "");
  fs::create_symlink(Path("a"), Path("link"));
  EXPECT_EQ(ReadRegularFile(Path("link")).Bytes, "abc\n");
  // A file that reports no size still reads whole.
  const FileContent status = ReadRegularFile("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.Failure.Reason();
  EXPECT_NE(status.Bytes.find("Name:"), std::string::npos);
}

TEST_F(RegularFileTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
  // The pipe has no writer, so an open without O_NONBLOCK would hang the test here.
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0644), 0);
  fs::create_symlink(Path("pipe"), Path("to-pipe"));
  fs::create_symlink("/dev/zero", Path("zero"));
  fs::create_directory(Path("dir"));
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {Path("pipe"), "open " + Path("pipe") + ": not a regular file (a named pipe)"},
      {Path("to-pipe"), "open " + Path("to-pipe") + ": not a regular file (a named pipe)"},
      {Path("zero"), "open " + Path("zero") + ": not a regular file (a character device)"},
      {Path("dir"), "open " + Path("dir") + ": not a regular file (a directory)"},
  };
  for (const auto& c : cases) {
    const FileContent r = ReadRegularFile(c.path);
    EXPECT_EQ(r.Failure.Status, FileStatus::NotRegular) << c.path;
    EXPECT_FALSE(r.Failure.Missing()) << c.path;
    EXPECT_EQ(r.Failure.ToError(c.path).Message(), c.error);
    EXPECT_FALSE(RegularFile(c.path).ok()) << c.path;
  }
}

TEST_F(RegularFileTest, TellsAMissingFileFromOtherOpenFailures) {
  const FileContent missing = ReadRegularFile(Path("none"));
  EXPECT_TRUE(missing.Failure.Missing());
  EXPECT_EQ(missing.Failure.ToError(Path("none")).Message(),
            "open " + Path("none") + ": No such file or directory");
  EXPECT_EQ(missing.Failure.ToError(Path("none")).Kind(), errors::Kind::NotFound);
  // A path below a plain file fails to open with ENOTDIR, not ENOENT, so it is an open failure
  // that does not count as missing.
  const std::string file = Write("f", "x");
  const FileContent below = ReadRegularFile(file + "/below");
  EXPECT_EQ(below.Failure.Status, FileStatus::OpenFailed);
  EXPECT_FALSE(below.Failure.Missing());
  EXPECT_EQ(below.Failure.ToError(file + "/below").Kind(), errors::Kind::Other);
  const FileContent over = ReadRegularFile(file, 0);
  EXPECT_EQ(over.Failure.ToError(file).Kind(), errors::Kind::Other);
}

TEST_F(RegularFileTest, StopsAtTheBound) {
  const std::string ten = Write("ten", "0123456789");
  // A file of exactly the bound is accepted: the buffer has 11 bytes, the reads bring 10, and 10
  // is not more than 10.
  EXPECT_EQ(ReadRegularFile(ten, 10).Bytes, "0123456789");
  const FileContent over = ReadRegularFile(ten, 9);
  EXPECT_EQ(over.Failure.Status, FileStatus::TooLarge);
  EXPECT_EQ(over.Failure.ToError(ten).Message(), "read " + ten + ": larger than 9 bytes");
  EXPECT_TRUE(over.Bytes.empty());
  // A file that reports no size is bounded by what its reads return.
  EXPECT_EQ(ReadRegularFile("/proc/self/status", 16).Failure.Status, FileStatus::TooLarge);
  // A file larger than the default bound is refused by its size, before anything is read.
  const std::string big = Path("big");
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Sets the size to 268435457 bytes, one past the default bound, without writing any data.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxFileBytes) + 1), 0);
  ::close(fd);
  const FileContent huge = ReadRegularFile(big);
  EXPECT_EQ(huge.Failure.ToError(big).Message(), "read " + big + ": larger than 268435456 bytes");
}

}  // namespace
}  // namespace ovpolicy::platform
